#pragma once

#include "uuid_source.hpp"

namespace veyra::platform {

// libuuid's random UUIDs, drawn from the kernel's getrandom.
class LinuxUuidSource final : public UuidSource {
 public:
  std::string new_uuid_v4() override;
};

}  // namespace veyra::platform
