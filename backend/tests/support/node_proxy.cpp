#include "node_proxy.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace veyra::testing {
namespace {

// The poll timeout bounds how long the acceptor and each relay take to notice stopping_.
constexpr int POLL_MS = 100;

// Reads exactly `size` bytes; false when the peer closes first.
bool read_exact(int socket, void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // recv may return fewer bytes than asked, so the loop advances until all arrive; an error
    // counts as a close.
    const ssize_t got = ::recv(socket, bytes, size, 0);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int socket, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE.
    const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool write_all(int socket, const std::string& text) { return write_all(socket, text.data(), text.size()); }

// Relays both ways until either side closes or the proxy stops.
void relay(int a, int b, const std::atomic<bool>& stopping) {
  std::array<char, 16384> buffer{};
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (!stopping) {
    const int ready = ::poll(fds, 2, POLL_MS);
    if (ready < 0) return;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are read too, so a closed side gives recv 0 or an error and the relay
      // ends.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) return;
      // Data read from one side goes to the other: fds[1 - i] is the client when i is 1 and the
      // upstream when i is 0.
      if (!write_all(fds[1 - i].fd, buffer.data(), static_cast<std::size_t>(got))) return;
    }
  }
}

}  // namespace

// Port 0 lets the system pick; the delay holds back each upstream connect.
NodeProxy::NodeProxy(Kind kind, std::chrono::milliseconds delay) : kind_(kind), delay_(delay) { listen_on(0); }

NodeProxy::NodeProxy(Kind kind, int port, Connector connector) : kind_(kind), connector_(std::move(connector)), delay_(0) {
  listen_on(port);
}

void NodeProxy::listen_on(int port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  // SO_REUSEADDR lets a fixed port be bound again while earlier connections on it linger in
  // TIME_WAIT.
  if (listener_ >= 0) ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error(std::string("node proxy: cannot listen: ") + std::strerror(errno));
  // Reads back the port actually bound, which is needed when 0 was given.
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

NodeProxy::~NodeProxy() {
  stopping_ = true;
  // The acceptor is joined first, because it is the only thread that adds to connections_, so the
  // list is stable afterwards.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // shutdown, not close: the serving threads still own these descriptors and close them in
    // serve.
    for (const int socket : open_sockets_) ::shutdown(socket, SHUT_RDWR);
  }
  for (auto& connection : connections_) connection.join();
  ::close(listener_);
}

std::vector<std::string> NodeProxy::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void NodeProxy::accept_loop() {
  pollfd listening{listener_, POLLIN, 0};
  while (!stopping_) {
    if (::poll(&listening, 1, POLL_MS) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    open_sockets_.push_back(client);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void NodeProxy::serve(int client) {
  int upstream = -1;
  bool socks = kind_ == Kind::socks5;
  if (kind_ == Kind::mixed) {
    unsigned char first = 0;
    // A SOCKS5 client opens with byte 5. MSG_PEEK leaves that byte for open_socks5, and a failed
    // peek falls back to HTTP.
    socks = ::recv(client, &first, 1, MSG_PEEK) == 1 && first == 5;
  }
  const bool opened = socks ? open_socks5(client, upstream) : open_http(client, upstream);
  if (opened) relay(client, upstream, stopping_);
  // Erasing and closing under the lock keeps the destructor from shutting down a descriptor this
  // thread has already closed.
  std::lock_guard lock(mutex_);
  for (const int socket : {client, upstream}) {
    if (socket < 0) continue;
    std::erase(open_sockets_, socket);
    ::close(socket);
  }
}

int NodeProxy::connect_to(const std::string& target) {
  {
    std::lock_guard lock(mutex_);
    // The target is recorded before the delay and the connect, so failed attempts show up in
    // targets() too.
    targets_.push_back(target);
  }
  std::this_thread::sleep_for(delay_);
  if (connector_) {
    const int socket = connector_(target);
    if (socket >= 0) {
      std::lock_guard lock(mutex_);
      open_sockets_.push_back(socket);
    }
    return socket;
  }
  // rfind splits "[::1]:443" at its last colon, and the brackets are then stripped, leaving "::1".
  const auto colon = target.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = target.substr(0, colon);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), target.substr(colon + 1).c_str(), &hints, &found) != 0) return -1;
  int socket = -1;
  // Each resolved address is tried in turn until one connects.
  for (addrinfo* entry = found; entry != nullptr && socket < 0; entry = entry->ai_next) {
    socket = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (socket >= 0 && ::connect(socket, entry->ai_addr, entry->ai_addrlen) != 0) {
      ::close(socket);
      socket = -1;
    }
  }
  ::freeaddrinfo(found);
  if (socket >= 0) {
    std::lock_guard lock(mutex_);
    open_sockets_.push_back(socket);
  }
  return socket;
}

// CONNECT host:port, or a request in absolute form (sent on in origin form).
bool NodeProxy::open_http(int client, int& upstream) {
  std::string head;
  char byte = 0;
  // The head is read one byte at a time, so no byte past the blank line is taken; for CONNECT
  // those bytes belong to the tunnel.
  while (head.size() < 16384 && !head.ends_with("\r\n\r\n")) {
    if (::recv(client, &byte, 1, 0) != 1) return false;
    head += byte;
  }
  const auto line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const auto first_space = line.find(' ');
  const auto second_space = line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return false;
  const std::string method = line.substr(0, first_space);
  const std::string target = line.substr(first_space + 1, second_space - first_space - 1);
  if (method == "CONNECT") {
    upstream = connect_to(target);
    if (upstream < 0) {
      write_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return false;
    }
    return write_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  }
  if (!target.starts_with("http://")) {
    write_all(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return false;
  }
  const auto path_start = target.find('/', 7);
  const std::string authority = target.substr(7, path_start == std::string::npos ? std::string::npos : path_start - 7);
  const std::string path = path_start == std::string::npos ? "/" : target.substr(path_start);
  upstream = connect_to(authority.find(':') == std::string::npos ? authority + ":80" : authority);
  if (upstream < 0) {
    write_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return false;
  }
  // The request line is rewritten to origin form, keeping the version and the remaining headers;
  // any body is carried later by relay.
  return write_all(upstream, method + " " + path + line.substr(second_space) + head.substr(line_end));
}

// SOCKS5 without authentication, CONNECT only (RFC 1928).
bool NodeProxy::open_socks5(int client, int& upstream) {
  unsigned char greeting[2];
  if (!read_exact(client, greeting, 2) || greeting[0] != 5) return false;
  // greeting[1] is the number of offered methods; only method 0 (no authentication) is accepted.
  std::vector<unsigned char> methods(greeting[1]);
  if (!read_exact(client, methods.data(), methods.size())) return false;
  if (std::find(methods.begin(), methods.end(), 0) == methods.end()) {
    write_all(client, "\x05\xff", 2);
    return false;
  }
  if (!write_all(client, "\x05\x00", 2)) return false;
  unsigned char request[4];
  // request[1] is the command and request[3] the address type: 1 is four IPv4 bytes, 4 is sixteen
  // IPv6 bytes, 3 is a name with a length byte.
  if (!read_exact(client, request, 4) || request[0] != 5) return false;
  std::string host;
  if (request[3] == 1 || request[3] == 4) {
    const int family = request[3] == 1 ? AF_INET : AF_INET6;
    unsigned char raw[16];
    if (!read_exact(client, raw, family == AF_INET ? 4 : 16)) return false;
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(family, raw, text, sizeof text);
    // IPv6 hosts are bracketed so connect_to splits host and port correctly.
    host = family == AF_INET ? std::string(text) : "[" + std::string(text) + "]";
  } else if (request[3] == 3) {
    unsigned char size = 0;
    if (!read_exact(client, &size, 1)) return false;
    host.resize(size);
    if (!read_exact(client, host.data(), size)) return false;
  } else {
    return false;
  }
  unsigned char port_bytes[2];
  if (!read_exact(client, port_bytes, 2)) return false;
  // The port is big-endian: bytes 0x1F 0x90 give 8080.
  const int port = port_bytes[0] << 8 | port_bytes[1];
  // Only CONNECT: anything else is "command not supported".
  if (request[1] != 1) {
    write_all(client, "\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    return false;
  }
  // The whole request, port included, is read before replying, so the client sees a reply only
  // after its request has been fully consumed.
  upstream = connect_to(host + ":" + std::to_string(port));
  if (upstream < 0) {
    write_all(client, "\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    return false;
  }
  return write_all(client, "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
}

}  // namespace veyra::testing
