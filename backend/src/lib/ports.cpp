#include "ports.hpp"

#include <algorithm>
#include <string>

#include "records.hpp"

namespace veyra {

Result<std::uint16_t> find_available_port(PortProbe& probe, std::uint16_t start) {
  const std::uint32_t end = std::min<std::uint32_t>(std::uint32_t{start} + PORT_SEARCH_SPAN, 65535);
  // Port 0 binds whenever anything does (the system picks a port for it),
  // but nothing can be pointed at it.
  for (std::uint32_t port = std::max<std::uint32_t>(start, 1); port < end; ++port)
    if (probe.can_listen(static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
  return fail("未找到可用端口，起始端口：" + std::to_string(start));
}

Result<AvailablePorts> find_available_ports(PortProbe& probe, std::uint16_t preferred_mixed_port,
                                            std::uint16_t preferred_controller_port) {
  // A preference of 0 is none: the search starts from the default port.
  const auto mixed = find_available_port(probe, preferred_mixed_port == 0 ? DEFAULT_MIXED_PORT : preferred_mixed_port);
  if (!mixed) return fail(mixed.error());
  const auto controller =
      find_available_port(probe, preferred_controller_port == 0 ? DEFAULT_CONTROLLER_PORT : preferred_controller_port);
  if (!controller) return fail(controller.error());
  return AvailablePorts{*mixed, *controller};
}

OrderedJson available_ports_json(const AvailablePorts& ports) {
  OrderedJson record = OrderedJson::object();
  record["mixedPort"] = ports.mixed_port;
  record["controllerPort"] = ports.controller_port;
  return record;
}

}  // namespace veyra
