#include "reserved_ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace veyra::testing {
namespace {

// The ports the kernel picks by itself, from /proc; Linux's default when unreadable.
std::pair<int, int> ephemeral_range() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768, high = 60999;
  if (!(in >> low >> high)) return {32768, 60999};
  return {low, high};
}

// Where the tests reserve from: below the ephemeral range (and above the
// fixed ports the tests and the program's defaults use), else above it.
std::pair<int, int> pool() {
  constexpr int start = 20000, end = 27800;
  const auto [low, high] = ephemeral_range();
  if (low >= start + 2000) return {start, std::min(end, low)};
  return {high + 1, 65536};
}

std::filesystem::path lock_folder() {
  const auto folder = std::filesystem::temp_directory_path() / "veyra-test-ports";
  std::error_code error;
  if (std::filesystem::create_directory(folder, error))
    // Shared by every user's tests, like /tmp itself.
    ::chmod(folder.c_str(), 01777);
  return folder;
}

// The lock of one port, or -1 while another process holds it.
int lock_port(int port) {
  static const std::filesystem::path folder = lock_folder();
  const std::string path = (folder / std::to_string(port)).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot open the port lock " + path);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The locks of `count` ports from `first` (each also free to bind, when
// `free` says so); empty when one of them is held or taken.
std::vector<int> try_reserve(int first, int count, bool free) {
  std::vector<int> locks;
  for (int port = first; port < first + count; ++port) {
    const int lock = lock_port(port);
    if (lock < 0 || (free && !bindable(port))) {
      if (lock >= 0) ::close(lock);
      for (const int held : locks) ::close(held);
      return {};
    }
    locks.push_back(lock);
  }
  return locks;
}

}  // namespace

bool bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

ReservedPorts::ReservedPorts(int count) {
  const auto [start, end] = pool();
  const int span = end - start - count;
  if (count < 1 || span < 1) throw std::runtime_error("no room to reserve ports");
  // A random place to begin, so tests starting together rarely meet.
  std::mt19937 random(std::random_device{}());
  const int offset = std::uniform_int_distribution<int>(0, span - 1)(random);
  for (int tried = 0; tried < span; tried += count) {
    const int first = start + (offset + tried) % span;
    locks_ = try_reserve(first, count, true);
    if (!locks_.empty()) {
      first_ = first;
      return;
    }
  }
  throw std::runtime_error("no free ports to reserve");
}

ReservedPorts ReservedPorts::from(int first, int count, std::chrono::seconds timeout) {
  ReservedPorts ports;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while ((ports.locks_ = try_reserve(first, count, false)).empty()) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("ports from " + std::to_string(first) + " stayed taken");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ports.first_ = first;
  return ports;
}

ReservedPorts::~ReservedPorts() { release(); }

ReservedPorts::ReservedPorts(ReservedPorts&& other) noexcept : first_(other.first_), locks_(std::exchange(other.locks_, {})) {}

ReservedPorts& ReservedPorts::operator=(ReservedPorts&& other) noexcept {
  if (this != &other) {
    release();
    first_ = other.first_;
    locks_ = std::exchange(other.locks_, {});
  }
  return *this;
}

void ReservedPorts::release() {
  for (const int lock : locks_) ::close(lock);
  locks_.clear();
}

}  // namespace veyra::testing
