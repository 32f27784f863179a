#pragma once

#include <httplib.h>

#include <string>
#include <string_view>
#include <thread>

namespace veyra::testing {

// An HTTP server on 127.0.0.1 and a free port, for one test. Register the
// handlers on `routes` before `start`; the destructor stops the server and
// joins its thread, so a test leaves nothing running.
class TestServer {
 public:
  TestServer() = default;
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  httplib::Server routes;

  void start();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "") const;

 private:
  int port_ = 0;
  std::thread thread_;
};

// A listener on 127.0.0.1 that takes connections into its backlog and never
// answers: a peer that accepts the connection and then stays silent.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
int closed_port();

}  // namespace veyra::testing
