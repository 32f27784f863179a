#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace veyra::testing {

// Ports that a test hands to another program to bind (the core, the stand-in
// core, WebKitWebDriver, the program's own port search), so it cannot hold
// them open itself. A port merely found free can be taken before that
// program binds it: by the kernel, for any socket bound to port 0 or
// connecting out, and by another test doing the same. So these ports lie
// outside the system's ephemeral range, which the kernel never hands out on
// its own, and each is held by a lock on a file of its own under the
// temporary folder while the object lives: no other test on this machine,
// of any build folder, takes it meanwhile. A test that dies loses its locks
// with its process.
// Whether 127.0.0.1:`port` can be bound now, as the program's own probe
// binds (without the address-reuse option).
bool bindable(int port);

class ReservedPorts {
 public:
  // `count` consecutive ports, each free to bind on 127.0.0.1 when reserved.
  explicit ReservedPorts(int count);
  // Exactly the ports from `first` on (the program's own defaults, say):
  // waits while another test holds one of them; throws when that lasts
  // beyond `timeout`. Whether they are free to bind is left to the test.
  static ReservedPorts from(int first, int count, std::chrono::seconds timeout = std::chrono::seconds(180));
  ~ReservedPorts();
  ReservedPorts(ReservedPorts&& other) noexcept;
  ReservedPorts& operator=(ReservedPorts&& other) noexcept;
  ReservedPorts(const ReservedPorts&) = delete;
  ReservedPorts& operator=(const ReservedPorts&) = delete;

  int operator[](std::size_t index) const { return first_ + static_cast<int>(index); }
  int first() const { return first_; }

 private:
  ReservedPorts() = default;
  void release();

  int first_ = 0;
  std::vector<int> locks_;
};

}  // namespace veyra::testing
