#pragma once

// A small HTTP/1.1 server on 127.0.0.1 over plain sockets (POSIX or Winsock),
// for the tests that run in both the Linux and the Windows test programs
// (Debian's cpp-httplib is built for Linux only). One request per
// connection, each served on a thread of its own; the server answers and
// closes. The destructor stops the server and joins every thread, so a test
// leaves nothing running.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace veyra::testing {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket NO_SOCKET = INVALID_SOCKET;
inline void close_socket(Socket socket) { ::closesocket(socket); }
inline int poll_sockets(pollfd* sockets, unsigned long count, int milliseconds) { return ::WSAPoll(sockets, count, milliseconds); }
inline constexpr int SEND_FLAGS = 0;
#else
using Socket = int;
inline constexpr Socket NO_SOCKET = -1;
inline void close_socket(Socket socket) { ::close(socket); }
inline int poll_sockets(pollfd* sockets, nfds_t count, int milliseconds) { return ::poll(sockets, count, milliseconds); }
inline constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#endif

inline void start_sockets() {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
#endif
}

// A TCP socket bound to 127.0.0.1 on a port the system picks, and that port.
inline std::pair<Socket, int> bind_loopback() {
  start_sockets();
  const Socket socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == NO_SOCKET) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close_socket(socket);
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return {socket, ntohs(address.sin_port)};
}

inline bool send_all(Socket peer, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto now = ::send(peer, bytes.data() + sent, static_cast<int>(bytes.size() - sent), SEND_FLAGS);
    if (now <= 0) return false;
    sent += static_cast<std::size_t>(now);
  }
  return true;
}

// Waits in short steps until `socket` has something to read (true), so that
// a stop (`stopping()` true) is seen while a peer is silent (false, as is a
// failure).
template <typename Stopping>
bool readable_unless(Socket socket, Stopping stopping) {
  while (!stopping()) {
    pollfd waiting{};
    waiting.fd = socket;
    waiting.events = POLLIN;
    const int ready = poll_sockets(&waiting, 1, 20);
    if (ready < 0) return false;
    if (ready > 0) return true;
  }
  return false;
}

// Ends a connection both ways and closes its socket.
inline void hang_up(Socket peer) {
#ifdef _WIN32
  ::shutdown(peer, SD_BOTH);
#else
  ::shutdown(peer, SHUT_RDWR);
#endif
  close_socket(peer);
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

class LoopbackServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;
  // Writes the whole answer itself, at its own pace; `send` returns false
  // once the peer has gone.
  using Send = std::function<bool(std::string_view bytes)>;
  using RawHandler = std::function<void(const HttpRequest&, const Send& send)>;

  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
    if (listener_ != NO_SOCKET) close_socket(listener_);
  }

  // Handlers by path (the target without its query); register before start.
  std::map<std::string, Handler> routes;
  std::map<std::string, RawHandler> raw_routes;

  // Every request received, in order.
  std::vector<HttpRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Whether `count` requests have arrived within `limit`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(10'000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }

  // For a handler that keeps its peer waiting: returns once the server stops
  // (true) or after `limit` (false).
  bool hold(std::chrono::milliseconds limit = std::chrono::milliseconds(60'000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return stopping_; });
  }

  void start() {
    const auto [listener, port] = bind_loopback();
    listener_ = listener;
    port_ = port;
    if (::listen(listener_, 16) != 0) throw std::runtime_error("test server could not listen");
    thread_ = std::thread([this] { serve(); });
  }
  int port() const { return port_; }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  bool readable(Socket socket) {
    return readable_unless(socket, [this] { return stopping(); });
  }

  void serve() {
    while (readable(listener_)) {
      const Socket peer = ::accept(listener_, nullptr, nullptr);
      if (peer == NO_SOCKET) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, peer] { answer(peer); });
    }
  }

  // Reads until the head is complete and the body of its Content-Length is in.
  std::optional<HttpRequest> read_request(Socket peer) {
    std::string data;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!readable(peer)) return std::nullopt;
      const auto got = ::recv(peer, buffer, sizeof buffer, 0);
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
    while (request.body.size() < length && readable(peer)) {
      const auto got = ::recv(peer, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.body.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
  }

  void answer(Socket peer) {
    if (auto request = read_request(peer)) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(*request);
      }
      changed_.notify_all();
      const std::string path = request->target.substr(0, request->target.find('?'));
      if (const auto raw = raw_routes.find(path); raw != raw_routes.end()) {
        raw->second(*request, [peer](std::string_view bytes) { return send_all(peer, bytes); });
      } else {
        HttpAnswer answer{404, "text/plain", "not found", {}};
        if (const auto route = routes.find(path); route != routes.end()) answer = route->second(*request);
        std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Type: " + answer.content_type +
                           "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n";
        for (const auto& [name, value] : answer.headers) text += name + ": " + value + "\r\n";
        send_all(peer, text + "\r\n" + answer.body);
      }
    }
    hang_up(peer);
  }

  Socket listener_ = NO_SOCKET;
  int port_ = 0;
  bool stopping_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> connections_;
};

// A port on 127.0.0.1 held bound without listening while the object lives:
// a connection is refused, and no other server can take the port meanwhile.
class UnlistenedPort {
 public:
  UnlistenedPort() { std::tie(socket_, port_) = bind_loopback(); }
  ~UnlistenedPort() { close_socket(socket_); }
  UnlistenedPort(const UnlistenedPort&) = delete;
  UnlistenedPort& operator=(const UnlistenedPort&) = delete;
  int port() const { return port_; }

 private:
  Socket socket_ = NO_SOCKET;
  int port_ = 0;
};

}  // namespace veyra::testing
