#pragma once

// A small HTTP/1.1 client on 127.0.0.1 over Winsock, for the tests of the
// Windows build, beside the server they share with the Linux tests.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.hpp"

namespace veyra::testing {

// The status of a GET on 127.0.0.1:`port`, with the bearer secret when one is
// given; nullopt when nothing answers.
inline std::optional<int> get_status(int port, const std::string& target, const std::string& secret = "") {
  start_sockets();
  const SOCKET peer = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  DWORD timeout = 5000;
  ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  if (::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(peer);
    return std::nullopt;
  }
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
  if (!secret.empty()) request += "Authorization: Bearer " + secret + "\r\n";
  send_all(peer, request + "\r\n");
  std::string answer;
  char buffer[4096];
  while (answer.find("\r\n") == std::string::npos) {
    const int got = ::recv(peer, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::closesocket(peer);
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return std::nullopt;
  return std::stoi(answer.substr(9, 3));
}

}  // namespace veyra::testing
