#pragma once

#include <cstdint>

#include "json_values.hpp"
#include "result.hpp"

namespace veyra {

// How many consecutive ports one search may try.
inline constexpr std::uint32_t PORT_SEARCH_SPAN = 100;

// Probes a local TCP port: a listener bound to 127.0.0.1 and the port, closed
// at once. A port that something listens on or holds is taken; one whose
// only connections wait out TIME_WAIT is free, as a plain bind on Windows
// finds it. Nothing is reserved.
class PortProbe {
 public:
  virtual ~PortProbe() = default;
  virtual bool can_listen(std::uint16_t port) = 0;
};

struct AvailablePorts {
  std::uint16_t mixed_port = 0;
  std::uint16_t controller_port = 0;
};

// The first port from `start` upwards that can be bound, trying at most
// PORT_SEARCH_SPAN ports and never 0 or 65535.
Result<std::uint16_t> find_available_port(PortProbe& probe, std::uint16_t start);

// Two independent searches: the controller's does not avoid the mixed port.
// A preferred port of 0 is no preference: that search starts from the
// default port (DEFAULT_MIXED_PORT, DEFAULT_CONTROLLER_PORT).
Result<AvailablePorts> find_available_ports(PortProbe& probe, std::uint16_t preferred_mixed_port,
                                            std::uint16_t preferred_controller_port);

// {"mixedPort":…,"controllerPort":…}, keys in this order.
OrderedJson available_ports_json(const AvailablePorts& ports);

}  // namespace veyra
