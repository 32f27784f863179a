#include "windows/windows_text.hpp"

#include <cstdio>

#include "unicode_text.hpp"
#include "utf8_text.hpp"

namespace veyra::platform {

std::wstring to_wide(std::string_view text) {
  const std::u16string units = to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string from_wide(std::wstring_view text) {
  return to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string decode_console_output(std::string_view bytes, UINT code_page) {
  if (code_page == CP_UTF8 || is_valid_utf8(bytes)) return decode_utf8_lossy(bytes);
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  // A code page this system does not have: UTF-8 with replacements is the
  // best that is left.
  if (length <= 0) return decode_utf8_lossy(bytes);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), length);
  return from_wide(wide);
}

namespace {

// The system's own words for a message number, without the line break
// FormatMessageW ends them with; empty when it has none.
std::string message_text(DWORD number) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, number, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = from_wide(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string system_message(DWORD error) {
  std::string text = message_text(error);
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(error) + ")";
}

std::string hresult_message(HRESULT result) {
  const auto number = static_cast<DWORD>(result);
  std::string text = message_text(number);
  // The system keeps the words of a wrapped Win32 error under its own number.
  if (text.empty() && HRESULT_FACILITY(result) == FACILITY_WIN32) text = message_text(HRESULT_CODE(result));
  if (text.empty()) text = "Unknown error";
  char hex[11];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(number));
  return text + " (" + hex + ")";
}

std::string last_error_message() { return system_message(GetLastError()); }

}  // namespace veyra::platform
