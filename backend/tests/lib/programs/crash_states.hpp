#pragma once

#include <string>

#include "records.hpp"

namespace veyra::testing {

// The two states the crash test's writer saves by turns: large enough that a
// save takes a while, of different lengths so that a torn file matches neither.
inline PersistedState crash_state(int which) {
  PersistedState state;
  state.settings.controller_secret = which == 0 ? "secret-a" : "secret-b";
  state.settings.system_proxy_enabled = which != 0;
  const int count = which == 0 ? 400 : 520;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    state.subscriptions.push_back(Subscription{"id-" + n, "订阅 " + n, "https://sub.test/" + n + "?token=" + std::string(40, 'x'),
                                               "remark", i % 2 == 0, "idle", static_cast<std::uint32_t>(i), "", ""});
  }
  return state;
}

}  // namespace veyra::testing
