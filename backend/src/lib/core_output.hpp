#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace veyra {

// The longest last line kept of the core's output, in bytes; a longer one is
// cut at a character's boundary and ends in "…".
inline constexpr std::size_t CORE_OUTPUT_LINE_LIMIT = 300;

// What the program keeps of the core's output while it runs: the last line
// that is not blank, and whether the core's runtime said it ran out of memory.
// Everything else it writes is read and dropped, so the core never stalls on
// a full pipe and the program never holds more than one bounded line. The
// platform's reader feeds it from a thread of its own.
class CoreOutput {
 public:
  void feed(std::string_view bytes);
  // The stream has ended: the core and whatever inherited its output closed it.
  void close();
  // Waits at most `limit` for the end of the stream; answers whether it came.
  bool wait_closed(std::chrono::milliseconds limit);

  // The last line that is not blank, trimmed, decoded as UTF-8 with invalid
  // sequences replaced; a line cut off by the end of the stream counts.
  std::string last_line() const;
  // The runtime's own fatal message about exhausted memory was seen.
  bool out_of_memory() const;

 private:
  void end_line();

  mutable std::mutex mutex_;
  std::condition_variable closed_changed_;
  bool closed_ = false;
  // The line being read, cut at the limit, and whether it was cut.
  std::string current_;
  bool current_cut_ = false;
  std::string last_;
  bool last_cut_ = false;
  bool out_of_memory_ = false;
};

}  // namespace veyra
