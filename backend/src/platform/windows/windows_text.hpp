#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace veyra::platform {

// UTF-8 to UTF-16 for the wide Windows calls; bytes that are no UTF-8 become
// U+FFFD.
std::wstring to_wide(std::string_view text);

// UTF-16 from the system to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string from_wide(std::wstring_view text);

// The system's text for an error code, in the form
// "The system cannot find the file specified. (os error 2)".
std::string system_message(DWORD error);

// system_message of GetLastError().
std::string last_error_message();

}  // namespace veyra::platform
