/*
 * Gives a fresh random version-4 UUID as libuuid's lowercase text.
 */
#include "linux_uuid.hpp"

#include <uuid/uuid.h>

namespace veyra::platform {

std::string LinuxUuidSource::new_uuid_v4() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // 36 characters plus the terminating null.
  char text[37];
  uuid_unparse_lower(uuid, text);
  return std::string(text, 36);
}

}  // namespace veyra::platform
