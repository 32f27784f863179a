#pragma once

// A proxy on 127.0.0.1 for the tests that run in both the Linux and the
// Windows test programs: it tells by a connection's first byte how the
// client speaks to it and records each visit. An HTTP request (absolute
// form) is answered "via http"; a SOCKS5 greeting is answered as a SOCKS5
// proxy does (no authentication, or user and password when the client
// offers them), and the HTTP request that then comes through the tunnel is
// answered "via socks5"; anything else (a TLS greeting) is recorded by its
// first byte and the connection closed. The destructor stops the listener
// and joins every connection.

#include "loopback_server.hpp"

namespace veyra::testing {

struct ProxyVisit {
  std::string protocol;  // "http", "socks5", or the first byte in hexadecimal ("0x16")
  std::string target;    // the request's target (http) or the "host:port" asked for (socks5)
  std::string head;      // the HTTP head received, through the tunnel for socks5
  std::string user;      // SOCKS5's user and password, when the client gave them
  std::string password;
};

class ProxyStandIn {
 public:
  // `asks_for_credentials`: an HTTP request (or CONNECT) without a
  // Proxy-Authorization line is answered 407 with a Basic challenge, as a
  // proxy that wants a login does.
  explicit ProxyStandIn(bool asks_for_credentials = false) : asks_for_credentials_(asks_for_credentials) {
    const auto [listener, port] = bind_loopback();
    listener_ = listener;
    port_ = port;
    if (::listen(listener_, 16) != 0) throw std::runtime_error("proxy stand-in could not listen");
    thread_ = std::thread([this] { accept_loop(); });
  }
  ProxyStandIn(const ProxyStandIn&) = delete;
  ProxyStandIn& operator=(const ProxyStandIn&) = delete;
  ~ProxyStandIn() {
    stopping_ = true;
    thread_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
    close_socket(listener_);
  }

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<ProxyVisit> visits() {
    std::lock_guard lock(mutex_);
    return visits_;
  }

 private:
  bool readable(Socket socket) {
    return readable_unless(socket, [this] { return stopping_.load(); });
  }

  bool read_exactly(Socket peer, std::string& into, std::size_t count) {
    char buffer[512];
    while (count > 0) {
      if (!readable(peer)) return false;
      const auto got = ::recv(peer, buffer, static_cast<int>(count < sizeof buffer ? count : sizeof buffer), 0);
      if (got <= 0) return false;
      into.append(buffer, static_cast<std::size_t>(got));
      count -= static_cast<std::size_t>(got);
    }
    return true;
  }

  bool read_head(Socket peer, std::string& head) {
    while (head.find("\r\n\r\n") == std::string::npos)
      if (!read_exactly(peer, head, 1)) return false;
    return true;
  }

  static std::string target_of(const std::string& head) {
    const auto first = head.find(' ');
    return head.substr(first + 1, head.find(' ', first + 1) - first - 1);
  }

  static bool names_authorization(std::string head) {
    for (auto& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return head.find("\r\nproxy-authorization:") != std::string::npos;
  }

  static bool answer(Socket peer, const std::string& body) {
    return send_all(peer, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body);
  }

  // The SOCKS5 handshake up to the tunnel's opening; false when the client
  // breaks off.
  bool open_socks5(Socket peer, ProxyVisit& visit) {
    // The version byte is read; the count of methods and the methods follow.
    std::string methods;
    if (!read_exactly(peer, methods, 1) || !read_exactly(peer, methods, static_cast<unsigned char>(methods[0]))) return false;
    const bool offers_password = methods.find('\x02', 1) != std::string::npos;
    if (!send_all(peer, offers_password ? std::string("\x05\x02", 2) : std::string("\x05\x00", 2))) return false;
    if (offers_password) {
      std::string login;
      if (!read_exactly(peer, login, 2) || !read_exactly(peer, login, static_cast<unsigned char>(login[1]))) return false;
      visit.user = login.substr(2);
      std::string length;
      if (!read_exactly(peer, length, 1) || !read_exactly(peer, visit.password, static_cast<unsigned char>(length[0])))
        return false;
      if (!send_all(peer, std::string("\x01\x00", 2))) return false;
    }
    std::string request;
    if (!read_exactly(peer, request, 4)) return false;
    if (request[3] == '\x01') {
      std::string ip;
      if (!read_exactly(peer, ip, 4)) return false;
      for (int i = 0; i < 4; ++i) visit.target += (i > 0 ? "." : "") + std::to_string(static_cast<unsigned char>(ip[i]));
    } else if (request[3] == '\x03') {
      std::string length;
      if (!read_exactly(peer, length, 1) || !read_exactly(peer, visit.target, static_cast<unsigned char>(length[0]))) return false;
    } else {
      return false;
    }
    std::string port;
    if (!read_exactly(peer, port, 2)) return false;
    visit.target += ":" + std::to_string(static_cast<unsigned char>(port[0]) * 256 + static_cast<unsigned char>(port[1]));
    return send_all(peer, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  }

  // Each visit is recorded before it is answered, so a client that has its
  // answer finds its visit there.
  void serve(Socket peer) {
    ProxyVisit visit;
    std::string first;
    if (read_exactly(peer, first, 1)) {
      std::string body;
      bool challenge = false;
      if (first[0] == '\x05') {
        visit.protocol = "socks5";
        if (open_socks5(peer, visit) && read_head(peer, visit.head)) body = "via socks5";
      } else if (first[0] >= 'A' && first[0] <= 'Z') {
        visit.protocol = "http";
        visit.head = first;
        if (read_head(peer, visit.head)) {
          visit.target = target_of(visit.head);
          body = "via http";
          challenge = asks_for_credentials_ && !names_authorization(visit.head);
        }
      } else {
        static const char digits[] = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(first[0]);
        visit.protocol = std::string("0x") + digits[byte >> 4] + digits[byte & 15];
      }
      {
        std::lock_guard lock(mutex_);
        visits_.push_back(visit);
      }
      if (challenge) {
        send_all(peer,
                 "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"stand-in\"\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
      } else if (!body.empty()) {
        answer(peer, body);
      }
    }
    hang_up(peer);
  }

  void accept_loop() {
    while (readable(listener_)) {
      const Socket peer = ::accept(listener_, nullptr, nullptr);
      if (peer == NO_SOCKET) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, peer] { serve(peer); });
    }
  }

  bool asks_for_credentials_ = false;
  Socket listener_ = NO_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<ProxyVisit> visits_;
  std::vector<std::thread> connections_;
};

}  // namespace veyra::testing
