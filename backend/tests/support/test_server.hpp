#pragma once

#include <chrono>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
  // Whether a client has connected within `timeout` (its connection waits,
  // never accepted): the client's request is under way.
  bool connected_within(std::chrono::milliseconds timeout) const;
  // Accepts connections until `count` have been accepted in all, or `timeout`
  // has passed; whether they were. Each stays open and unanswered while the
  // server lives: that many requests are under way.
  bool accepted(std::size_t count, std::chrono::milliseconds timeout);

 private:
  int socket_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

// A port on 127.0.0.1 where nothing listens, reserved for the rest of the
// process's life (reserved_ports.hpp): no other test's server lands on it, so
// a connection to it is refused until the test hands it to a program of its own.
int closed_port();

// A port on 127.0.0.1 held bound without listening while the object lives:
// a connection is refused, and no other server can take the port meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace veyra::testing

namespace veyra::testing {

// A server on 127.0.0.1 that keeps each request's head exactly as the bytes
// arrived (header values untrimmed) and answers every one with `response`.
class RawHttpServer {
 public:
  explicit RawHttpServer(std::string response);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::vector<std::string> heads() const;

 private:
  void serve();

  std::string response_;
  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace veyra::testing

namespace veyra::testing {

// An https server on 127.0.0.1 whose certificate, made for the test, is signed
// by no authority the client trusts: a verifying client must refuse it.
class UntrustedTlsServer {
 public:
  UntrustedTlsServer();
  ~UntrustedTlsServer();
  UntrustedTlsServer(const UntrustedTlsServer&) = delete;
  UntrustedTlsServer& operator=(const UntrustedTlsServer&) = delete;

  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  struct Credentials;
  std::unique_ptr<Credentials> credentials_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::atomic<int> requests_ = 0;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace veyra::testing
