#include "test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "reserved_ports.hpp"

namespace veyra::testing {
namespace {

// A socket bound to 127.0.0.1 on a port the system picks.
int bind_loopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back the one it chose.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

void TestServer::start() {
  // bind_to_any_port returns the chosen port, or a value of zero or less when binding fails.
  port_ = routes.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server could not bind");
  // Serving runs on its own thread so `start` can return; the destructor stops the server and
  // joins this thread.
  thread_ = std::thread([this] { routes.listen_after_bind(); });
  // `stop` only reaches a server whose accept loop is running.
  while (!routes.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  // A server whose `start` was never called has no thread, so there is nothing to stop or join.
  if (!thread_.joinable()) return;
  routes.stop();
  thread_.join();
}

std::string TestServer::url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

SilentServer::SilentServer() {
  socket_ = bind_loopback(&port_);
  if (::listen(socket_, 128) != 0) {
    ::close(socket_);
    throw std::runtime_error("listen failed");
  }
}

SilentServer::~SilentServer() {
  // Accepted connections stay open for the server's whole life so their requests remain
  // unanswered; closing them here ends those requests.
  for (const int connection : accepted_) ::close(connection);
  ::close(socket_);
}

bool SilentServer::connected_within(std::chrono::milliseconds timeout) const {
  // A connection waiting in the backlog makes the listener readable.
  pollfd listener{socket_, POLLIN, 0};
  // Only a result of 1 counts: 0 is a timeout and -1 is an error.
  return ::poll(&listener, 1, static_cast<int>(timeout.count())) == 1;
}

bool SilentServer::accepted(std::size_t count, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (accepted_.size() < count) {
    // The time left is recomputed each round, so several accepts share one budget: with a 500 ms
    // timeout and 200 ms spent on the first, the next wait is at most 300 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !connected_within(left)) return false;
    const int connection = ::accept(socket_, nullptr, nullptr);
    // A failed accept adds nothing, and the loop polls again within the time left.
    if (connection >= 0) accepted_.push_back(connection);
  }
  return true;
}

int closed_port() {
  static std::mutex mutex;
  // Every reservation is kept for the process's life so its port stays held after return; the
  // mutex guards callers on different threads.
  static std::vector<ReservedPorts> kept;
  ReservedPorts reserved(1);
  const int port = reserved.first();
  std::lock_guard lock(mutex);
  kept.push_back(std::move(reserved));
  return port;
}

// The socket is bound but never listens, so connections are refused while the port stays taken.
RefusingPort::RefusingPort() { socket_ = bind_loopback(&port_); }

RefusingPort::~RefusingPort() { ::close(socket_); }

}  // namespace veyra::testing

namespace veyra::testing {

RawHttpServer::RawHttpServer(std::string response) : response_(std::move(response)) {
  socket_ = bind_loopback(&port_);
  if (::listen(socket_, 128) != 0) {
    ::close(socket_);
    throw std::runtime_error("listen failed");
  }
  thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
  // `serve` polls every 20 ms and checks this flag, so the join waits at most one poll plus any
  // connection in progress.
  stopping_ = true;
  thread_.join();
  ::close(socket_);
}

std::vector<std::string> RawHttpServer::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void RawHttpServer::serve() {
  while (!stopping_) {
    pollfd waiting{socket_, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const int connection = ::accept(socket_, nullptr, nullptr);
    if (connection < 0) continue;
    std::string head;
    char buffer[4096];
    // Reads until the blank line that ends a head; two seconds of silence or a closed peer stops
    // the read with whatever has arrived.
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd readable{connection, POLLIN, 0};
      if (::poll(&readable, 1, 2000) <= 0) break;
      const auto got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    {
      std::lock_guard lock(mutex_);
      // When no blank line arrived, find gives npos and substr keeps the whole text.
      heads_.push_back(head.substr(0, head.find("\r\n\r\n")));
    }
    (void)::send(connection, response_.data(), response_.size(), MSG_NOSIGNAL);
    ::close(connection);
  }
}

}  // namespace veyra::testing

namespace veyra::testing {

// A fresh P-256 key and a self-signed certificate for 127.0.0.1.
struct UntrustedTlsServer::Credentials {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;

  Credentials() {
    key = EVP_EC_gen("P-256");
    certificate = X509_new();
    if (key == nullptr || certificate == nullptr) throw std::runtime_error("no test credentials");
    // The value 2 selects X.509 version 3, because the field counts from zero.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from an hour ago until an hour ahead, so small clock differences cannot make it
    // invalid.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject, which makes the certificate self-signed.
    X509_set_issuer_name(certificate, name);
    if (X509_sign(certificate, key, EVP_sha256()) == 0) throw std::runtime_error("could not sign the test certificate");
  }
  ~Credentials() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

UntrustedTlsServer::UntrustedTlsServer()
    : credentials_(std::make_unique<Credentials>()),
      server_(std::make_unique<httplib::SSLServer>(credentials_->certificate, credentials_->key)) {
  // Every GET path gets the same JSON and is counted, so a test can tell whether any request got
  // past the handshake.
  server_->Get(".*", [this](const httplib::Request&, httplib::Response& response) {
    ++requests_;
    response.set_content(R"({"version":"9.9.9"})", "application/json");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("tls test server could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UntrustedTlsServer::~UntrustedTlsServer() {
  // Stopping first ends listen_after_bind, so the join can finish.
  server_->stop();
  thread_.join();
}

}  // namespace veyra::testing
