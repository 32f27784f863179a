#include "linux/linux_port_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "linux/linux_descriptor.hpp"

namespace veyra::platform {

bool LinuxPortProbe::can_listen(std::uint16_t port) {
  const Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  // A port whose only sockets wait out TIME_WAIT (what a core that was just
  // stopped leaves behind) is free for the next core, which allows address
  // reuse as every Go listener does. Without this option Linux refuses such
  // a port, and every quick off and on would move the port up by one. With
  // it, a port that anything listens on, or that a socket without the option
  // holds, is still refused.
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd.get(), 1) == 0;
}

}  // namespace veyra::platform
