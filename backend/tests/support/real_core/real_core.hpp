#pragma once

// The real mihomo core, for the tests that must meet it rather than the
// stand-in. Where the build found none, such a test skips with a plain
// message; under CI (CI=true) a missing core is a failure, never a skip.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#ifndef VEYRA_REAL_CORE
#error "link the test with veyra_use_real_core()"
#endif

namespace veyra::testing {

inline std::optional<std::filesystem::path> real_core_path() {
  const std::filesystem::path path{VEYRA_REAL_CORE};
  if (path.empty() || !std::filesystem::exists(path)) return std::nullopt;
  return path;
}

inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace veyra::testing

// Puts the real core's path into `variable`, or ends the test: skipped where no
// core was found, failed under CI.
#define VEYRA_REQUIRE_REAL_CORE(variable)                                                             \
  const auto variable##_found = ::veyra::testing::real_core_path();                                   \
  if (!variable##_found) {                                                                            \
    if (::veyra::testing::running_in_ci()) FAIL() << "the real mihomo core is missing under CI";      \
    GTEST_SKIP() << "skipped: the build found no real mihomo core (VEYRA_REAL_CORE_SOURCE names it, " \
                    "VEYRA_REAL_WINDOWS_CORE_SOURCE in the Windows build)";                           \
  }                                                                                                   \
  const std::filesystem::path variable = *variable##_found
