#pragma once

#include "uuid_source.hpp"

namespace veyra::platform {

// Random UUIDs from the system's preferred cryptographic random source
// (BCryptGenRandom).
class WindowsUuidSource final : public UuidSource {
 public:
  std::string new_uuid_v4() override;
};

}  // namespace veyra::platform
