/*
 * A thread wakes at each interval and posts one check to the command lane. The shared pending flag
 * holds back a second post while one has not run yet. The live flag, held by the posted tasks,
 * lets the destructor disarm the ones still waiting.
 */
#include "core_watch.hpp"

namespace veyra {

CoreWatch::CoreWatch(Post post, std::function<void()> check, std::chrono::milliseconds interval)
    : post_(std::move(post)), shared_(std::make_shared<Shared>()), interval_(interval) {
  shared_->check = std::move(check);
  thread_ = std::thread([this] { watch(); });
}

CoreWatch::~CoreWatch() {
  shared_->live = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CoreWatch::watch() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
    if (shared_->pending.exchange(true)) continue;
    post_([shared = shared_] {
      if (shared->live) shared->check();
      shared->pending = false;
    });
  }
}

}  // namespace veyra
