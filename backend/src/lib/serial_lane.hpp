#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace veyra {

// Work that may wait on a child process or a slow file, kept off the main
// thread yet never overlapping: each piece runs after everything posted
// before it, one at a time. The commands that touch the core, the desktop's
// proxy or the state file run here, and so does the exit, so no two of them
// ever interleave.
class Lane {
 public:
  virtual ~Lane() = default;
  // Queues `work` behind what is queued; callable from any thread. False,
  // with `work` dropped unrun, once the lane is closed.
  virtual bool post(std::function<void()> work) = 0;
  // Queues `work` as the last piece: the lane is closed behind it, and every
  // later post is refused.
  virtual bool post_last(std::function<void()> work) = 0;
};

// The lane on a thread of its own. Stopping (or destroying) it lets the piece
// under way finish and drops what is still queued, unrun: the program is
// ending, and nothing may switch the proxy on behind its end.
class SerialLane final : public Lane {
 public:
  SerialLane();
  ~SerialLane() override;
  SerialLane(const SerialLane&) = delete;
  SerialLane& operator=(const SerialLane&) = delete;

  bool post(std::function<void()> work) override { return queue(std::move(work), false); }
  bool post_last(std::function<void()> work) override { return queue(std::move(work), true); }
  // Closes the lane, waits for the piece under way, drops the rest (released
  // on the calling thread) and joins the thread; only the first call waits.
  void stop();

 private:
  bool queue(std::function<void()> work, bool last);
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace veyra
