#include "windows/winhttp_abort.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace veyra {
namespace {

constexpr const char* ABORTED = "Operation was aborted by an application callback";

struct Requests {
  std::mutex mutex;
  std::condition_variable changed;
  bool aborted = false;
};

// Never destroyed: an exchange abandoned at the exit may still finish while
// the program's statics are torn down.
Requests& requests() {
  static Requests& all = *new Requests;
  return all;
}

// What the caller and the exchange's thread share; it outlives whichever ends first.
struct Exchange {
  std::optional<HttpResult> result;  // guarded by the requests' mutex
  std::mutex callback;
  bool abandoned = false;  // guarded by `callback`
};

}  // namespace

namespace platform {

HttpResult send_abortably(const HttpRequest& request, const std::function<HttpResult(const HttpRequest&)>& exchange) {
  auto& all = requests();
  auto shared = std::make_shared<Exchange>();
  HttpRequest copy = request;
  if (request.read_body)
    copy.read_body = [shared, read_body = request.read_body](int status) {
      // Held while the caller's callback runs, so the caller cannot return meanwhile.
      std::lock_guard lock(shared->callback);
      return !shared->abandoned && read_body(status);
    };
  {
    std::lock_guard lock(all.mutex);
    if (all.aborted) return std::unexpected(HttpFailure{HttpFailure::Stage::BeforeHead, ABORTED});
  }
  std::thread worker;
  try {
    worker = std::thread([shared, copy = std::move(copy), exchange] {
      HttpResult result = exchange(copy);
      std::lock_guard lock(requests().mutex);
      shared->result = std::move(result);
      requests().changed.notify_all();
    });
  } catch (const std::system_error& error) {
    return std::unexpected(HttpFailure{HttpFailure::Stage::Client, error.what()});
  }
  std::unique_lock lock(all.mutex);
  all.changed.wait(lock, [&] { return shared->result.has_value() || all.aborted; });
  const bool answered = shared->result.has_value();
  lock.unlock();
  if (answered) {
    worker.join();
    return std::move(*shared->result);
  }
  {
    std::lock_guard callback(shared->callback);
    shared->abandoned = true;
  }
  // Left to end by its own timeout; it touches only what it shares.
  worker.detach();
  return std::unexpected(HttpFailure{HttpFailure::Stage::BeforeHead, ABORTED});
}

}  // namespace platform

void abort_http_requests() {
  auto& all = requests();
  {
    std::lock_guard lock(all.mutex);
    all.aborted = true;
  }
  all.changed.notify_all();
}

void allow_http_requests() {
  std::lock_guard lock(requests().mutex);
  requests().aborted = false;
}

}  // namespace veyra
