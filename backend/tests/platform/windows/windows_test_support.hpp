#pragma once

#include <windows.h>

#include <cstdlib>

#include <filesystem>
#include <string>

namespace veyra::testing {

// The child program of the process tests (programs/test_child.cpp).
inline std::filesystem::path test_child() { return VEYRA_TEST_CHILD; }

// Starts a sleeping test child as the program starts its core and ends
// (programs/job_parent.cpp).
inline std::filesystem::path job_parent() { return VEYRA_JOB_PARENT; }

// A wide text as UTF-8, for messages.
inline std::string narrow(const std::wstring& text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

// Whether the tests run in the Chinese locale (LC_ALL=zh_CN.UTF-8 under
// Wine), where the system's code pages are 936.
inline bool chinese_locale_asked() {
  const char* all = std::getenv("LC_ALL");
  return all != nullptr && std::string(all).starts_with("zh_CN");
}

// Whether this runs under Wine: only there may a test change the current
// user's settings, which belong to the build's own Wine prefix.
inline bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace veyra::testing
