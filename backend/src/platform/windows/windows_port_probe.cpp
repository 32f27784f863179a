/*
 * Reports whether a TCP listener could be opened on a loopback port by binding and listening on a
 * fresh socket that is closed at once; a failed Winsock start or socket creation also reads as not
 * free.
 */
#include "windows/windows_port_probe.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace veyra::platform {
namespace {

// Winsock is started once for the life of the program.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

bool WindowsPortProbe::can_listen(std::uint16_t port) {
  if (!winsock_ready()) return false;
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Both bind and listen must succeed, and the socket is closed whatever the outcome.
  const bool bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(listener, 1) == 0;
  ::closesocket(listener);
  return bound;
}

}  // namespace veyra::platform
