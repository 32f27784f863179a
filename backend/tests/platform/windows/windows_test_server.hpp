#pragma once

// A small HTTP/1.1 server and client on 127.0.0.1 over Winsock, for the tests
// of the Windows build (Debian's cpp-httplib is built for Linux only). One
// request per connection; the server answers and closes.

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

namespace veyra::testing {

inline void start_winsock() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

struct HttpRequest {
  std::string method;
  std::string target;
  std::string head;  // every header line, as received
  std::string body;
};

struct HttpAnswer {
  int status = 200;
  std::string content_type = "text/plain";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Reads until the head is complete and the body of its Content-Length is in.
inline std::optional<HttpRequest> read_request(SOCKET peer) {
  std::string data;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const int got = ::recv(peer, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  HttpRequest request;
  request.head = data.substr(0, head_end + 2);
  const auto first_blank = request.head.find(' ');
  const auto second_blank = request.head.find(' ', first_blank + 1);
  request.method = request.head.substr(0, first_blank);
  request.target = request.head.substr(first_blank + 1, second_blank - first_blank - 1);
  std::size_t length = 0;
  for (const std::string name : {"Content-Length: ", "content-length: "}) {
    if (const auto at = request.head.find(name); at != std::string::npos)
      length = std::stoul(request.head.substr(at + name.size()));
  }
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    const int got = ::recv(peer, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.body.append(buffer, static_cast<std::size_t>(got));
  }
  return request;
}

inline void send_all(SOCKET peer, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int now = ::send(peer, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (now <= 0) return;
    sent += static_cast<std::size_t>(now);
  }
}

class LoopbackServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;

  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    stopping_ = true;
    if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
    if (thread_.joinable()) thread_.join();
  }

  // Handlers by path (the target without its query); register before start.
  std::map<std::string, Handler> routes;
  // Every request received, in order.
  std::vector<HttpRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  void start() {
    start_winsock();
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
      throw std::runtime_error("test server could not listen");
    int length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  int port() const { return port_; }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void serve() {
    while (!stopping_) {
      const SOCKET peer = ::accept(listener_, nullptr, nullptr);
      if (peer == INVALID_SOCKET) return;
      if (auto request = read_request(peer)) {
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(*request);
        }
        const std::string path = request->target.substr(0, request->target.find('?'));
        HttpAnswer answer{404, "text/plain", "not found", {}};
        if (const auto route = routes.find(path); route != routes.end()) answer = route->second(*request);
        std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Type: " + answer.content_type +
                           "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n";
        for (const auto& [name, value] : answer.headers) text += name + ": " + value + "\r\n";
        send_all(peer, text + "\r\n" + answer.body);
      }
      ::shutdown(peer, SD_BOTH);
      ::closesocket(peer);
    }
  }

  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<HttpRequest> requests_;
};

// The status of a GET on 127.0.0.1:`port`, with the bearer secret when one is
// given; nullopt when nothing answers.
inline std::optional<int> get_status(int port, const std::string& target, const std::string& secret = "") {
  start_winsock();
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
