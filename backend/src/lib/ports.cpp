#include "ports.hpp"

#include <string>

namespace veyra {

Result<std::uint16_t> find_available_port(PortProbe& probe, std::uint16_t start) {
  const std::uint32_t end = std::min<std::uint32_t>(std::uint32_t{start} + PORT_SEARCH_SPAN, 65535);
  for (std::uint32_t port = start; port < end; ++port)
    if (probe.can_listen(static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
  return fail("未找到可用端口，起始端口：" + std::to_string(start));
}

Result<AvailablePorts> find_available_ports(PortProbe& probe, std::uint16_t preferred_mixed_port,
                                            std::uint16_t preferred_controller_port) {
  const auto mixed = find_available_port(probe, preferred_mixed_port);
  if (!mixed) return fail(mixed.error());
  const auto controller = find_available_port(probe, preferred_controller_port);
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
