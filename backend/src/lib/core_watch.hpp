#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace veyra {

// How often the watch looks at the held core: a core that ends is noticed
// within this time, and the desktop proxy switched off with it.
inline constexpr std::chrono::milliseconds CORE_WATCH_INTERVAL{500};

// Looks at the held core on its own, at every interval, so a core that dies
// while switched on is noticed even while the window is hidden (where the
// page's timers are throttled and the page may not run at all). The look
// (`check`, which is core_status) is never run on the watch's thread: `post`
// hands it to the lane that runs the core commands, so it is ordered with
// start_proxy, stop_proxy, core_status and the exit. A look not yet run (or
// dropped by a closed lane) is not handed over again.
class CoreWatch {
 public:
  using Post = std::function<void(std::function<void()>)>;

  CoreWatch(Post post, std::function<void()> check, std::chrono::milliseconds interval = CORE_WATCH_INTERVAL);
  // Stops the watch; a look handed over and not yet run does nothing.
  ~CoreWatch();
  CoreWatch(const CoreWatch&) = delete;
  CoreWatch& operator=(const CoreWatch&) = delete;

 private:
  struct Shared {
    std::function<void()> check;
    std::atomic<bool> pending = false;
    std::atomic<bool> live = true;
  };

  void watch();

  Post post_;
  std::shared_ptr<Shared> shared_;
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace veyra
