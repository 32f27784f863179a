#pragma once

#include "ports.hpp"

namespace veyra::platform {

// A Winsock listener on 127.0.0.1, without SO_REUSEADDR: on Windows that
// option would let the probe share a port that another socket holds.
class WindowsPortProbe final : public PortProbe {
 public:
  bool can_listen(std::uint16_t port) override;
};

}  // namespace veyra::platform
