#pragma once

#include <windows.h>

#include <filesystem>

namespace veyra::testing {

// The child program of the process tests (programs/test_child.cpp).
inline std::filesystem::path test_child() { return VEYRA_TEST_CHILD; }

// Starts a sleeping test child as the program starts its core and ends
// (programs/job_parent.cpp).
inline std::filesystem::path job_parent() { return VEYRA_JOB_PARENT; }

// Whether this runs under Wine: only there may a test change the current
// user's settings, which belong to the build's own Wine prefix.
inline bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace veyra::testing
