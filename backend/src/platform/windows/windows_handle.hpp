#pragma once

#include <windows.h>

#include <utility>

namespace veyra::platform {

// A kernel handle (file, pipe, process, thread), closed on every path out.
// Both null and INVALID_HANDLE_VALUE count as no handle, since the calls that
// make handles answer one or the other on failure.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }
  // Closes now, so that a failure to close (a write that did not reach the
  // file) is seen. Closing no handle fails.
  bool close() {
    if (!valid()) return false;
    return CloseHandle(release()) != 0;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace veyra::platform
