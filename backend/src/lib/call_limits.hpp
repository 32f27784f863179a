#pragma once

#include <chrono>

namespace veyra {

// Total time of one relayed request, connecting included, until the whole
// answer body is read.
inline constexpr std::chrono::milliseconds CONTROLLER_REQUEST_TIMEOUT{30'000};
// Total time of a subscription's download, connecting included, until the
// whole body is read.
inline constexpr std::chrono::milliseconds SUBSCRIPTION_FETCH_TIMEOUT{30'000};
// Total time of the manifest request, connecting included, until the whole
// body is read.
inline constexpr std::chrono::milliseconds UPDATE_CHECK_TIMEOUT{20'000};

// The time limits of the task commands that wait on the network, each
// counted from the call's arrival. The program keeps these; a test of the
// dispatcher passes shorter ones, so it sees a limit end in its own time.
struct CallLimits {
  std::chrono::milliseconds controller_request = CONTROLLER_REQUEST_TIMEOUT;
  std::chrono::milliseconds subscription_fetch = SUBSCRIPTION_FETCH_TIMEOUT;
  std::chrono::milliseconds update_check = UPDATE_CHECK_TIMEOUT;
};

}  // namespace veyra
