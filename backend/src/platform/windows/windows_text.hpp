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

// What a console program wrote into a pipe, as UTF-8. Such programs (`reg`
// among them) write in the console's OEM code page when their output is not
// a console: 936 on a Chinese Windows, 437 on an English one. Bytes that are
// valid UTF-8 are taken as they are, so a program that writes UTF-8 (the
// core) reads the same in every locale; others are read in `code_page`.
std::string decode_console_output(std::string_view bytes, UINT code_page = GetOEMCP());

// The system's text for an error code, in the form
// "The system cannot find the file specified. (os error 2)".
std::string system_message(DWORD error);

// The system's text for an HRESULT, as Windows tools print it:
// "The system cannot find the path specified. (0x80070003)".
std::string hresult_message(HRESULT result);

// system_message of GetLastError().
std::string last_error_message();

}  // namespace veyra::platform
