/*
 * Linux probe for whether a loopback TCP port can be listened on.
 */
#pragma once

#include "ports.hpp"

namespace veyra::platform {

class LinuxPortProbe final : public PortProbe {
 public:
  bool can_listen(std::uint16_t port) override;
};

}  // namespace veyra::platform
