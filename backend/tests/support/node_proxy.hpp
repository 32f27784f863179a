#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veyra::testing {

// A proxy on 127.0.0.1 and a free port that stands for one node of a test
// subscription: HTTP (CONNECT, and requests in absolute form) or SOCKS5
// without authentication. It connects each request to its target and relays
// the bytes both ways, recording every target ("host:port") it was asked for.
//
// `delay` holds every connection that long before it is connected, so nodes
// measure differently.
// The destructor stops the listener and every open connection, and joins them.
//
// The stand-in core's mixed port is one too: both kinds on one port, on the
// port its configuration names, reaching each target through a connector of
// its own (the chosen node).
class NodeProxy {
 public:
  enum class Kind { http, socks5, mixed };
  // Opens a connection to "host:port"; a socket, or -1 when it fails.
  using Connector = std::function<int(const std::string& target)>;

  explicit NodeProxy(Kind kind, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Listens on `port` (0: a free one); throws when it cannot.
  NodeProxy(Kind kind, int port, Connector connector);
  ~NodeProxy();
  NodeProxy(const NodeProxy&) = delete;
  NodeProxy& operator=(const NodeProxy&) = delete;

  int port() const { return port_; }
  // The targets asked for so far, in order, as the client named them.
  std::vector<std::string> targets() const;

 private:
  void accept_loop();
  void serve(int client);
  bool open_http(int client, int& upstream);
  bool open_socks5(int client, int& upstream);
  int connect_to(const std::string& target);
  void listen_on(int port);

  Kind kind_;
  Connector connector_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<int> open_sockets_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace veyra::testing
