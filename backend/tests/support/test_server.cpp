#include "test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace veyra::testing {
namespace {

// A socket bound to 127.0.0.1 on a port the system picks.
int bind_loopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
  port_ = routes.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server could not bind");
  thread_ = std::thread([this] { routes.listen_after_bind(); });
  // `stop` only reaches a server whose accept loop is running.
  while (!routes.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  if (!thread_.joinable()) return;
  routes.stop();
  thread_.join();
}

std::string TestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

SilentServer::SilentServer() {
  socket_ = bind_loopback(&port_);
  if (::listen(socket_, 16) != 0) {
    ::close(socket_);
    throw std::runtime_error("listen failed");
  }
}

SilentServer::~SilentServer() { ::close(socket_); }

int closed_port() {
  int port = 0;
  ::close(bind_loopback(&port));
  return port;
}

}  // namespace veyra::testing
