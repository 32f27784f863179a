// Full Unicode upper-casing through ICU, where the system has it.
#include <unicode/ustring.h>

#include "unicode_text.hpp"

namespace veyra {

std::string to_unicode_upper(std::string_view text) {
  const auto source = to_utf16(text);
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length = u_strToUpper(nullptr, 0, source.data(), static_cast<int32_t>(source.size()), "", &error);
  std::u16string upper(static_cast<std::size_t>(length), u'\0');
  error = U_ZERO_ERROR;
  u_strToUpper(upper.data(), length, source.data(), static_cast<int32_t>(source.size()), "", &error);
  return to_utf8(upper);
}

}  // namespace veyra
