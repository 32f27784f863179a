#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <memory>

#include "charset_converter.hpp"
#include "unicode_text.hpp"

namespace veyra {
namespace {

// The ICU converter that decodes each encoding as the standard describes it:
// GBK decodes as gb18030, Big5 with the HKSCS extensions, Shift_JIS and EUC-KR
// as the Windows code pages that browsers use for them.
constexpr auto ICU_CONVERTERS = std::to_array<std::pair<std::string_view, const char*>>({
    {"UTF-8", "UTF-8"},
    {"IBM866", "IBM866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "macintosh"},
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"GBK", "GB18030"},
    {"gb18030", "GB18030"},
    {"Big5", "Big5-HKSCS"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "windows-31j"},
    {"EUC-KR", "windows-949"},
    {"UTF-16BE", "UTF-16BE"},
    {"UTF-16LE", "UTF-16LE"},
});

// Every byte that is not valid in the encoding becomes one U+FFFD, whatever
// substitute the code page itself would name.
void substitute_replacement_character(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                      UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

// Appends UTF-16 `units` to `out` as UTF-8, holding back a high surrogate at
// the end until the next piece brings its partner.
void append_utf16(std::string& out, std::u16string& held, const char16_t* units, std::size_t count) {
  std::u16string piece = std::move(held);
  piece.append(units, count);
  held.clear();
  if (!piece.empty() && piece.back() >= 0xD800 && piece.back() <= 0xDBFF) {
    held.push_back(piece.back());
    piece.pop_back();
  }
  out += to_utf8(piece);
}

// Decodes piece by piece, so a body of any size stays within ICU's 32-bit lengths.
std::string decode_with_icu(std::string_view bytes, const char* converter_name) {
  UErrorCode error = U_ZERO_ERROR;
  const std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(converter_name, &error), ucnv_close);
  if (U_FAILURE(error)) return std::string(bytes.empty() ? "" : "\xEF\xBF\xBD");
  ucnv_setToUCallBack(converter.get(), substitute_replacement_character, nullptr, nullptr, nullptr, &error);

  constexpr std::size_t PIECE = 64 * 1024;
  std::string out;
  out.reserve(bytes.size());
  std::u16string units(PIECE, u'\0');
  std::u16string held;
  const char* source = bytes.data();
  const char* const end = bytes.data() + bytes.size();
  for (;;) {
    const char* const limit = source + std::min<std::size_t>(PIECE, static_cast<std::size_t>(end - source));
    const bool last = limit == end;
    UChar* target = units.data();
    error = U_ZERO_ERROR;
    ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, limit, nullptr, last, &error);
    append_utf16(out, held, units.data(), static_cast<std::size_t>(target - units.data()));
    if (error == U_BUFFER_OVERFLOW_ERROR) continue;  // more output of the same input
    if (U_FAILURE(error) || last) break;
  }
  out += to_utf8(held);
  return out;
}

}  // namespace

std::string decode_with_converter(std::string_view bytes, std::string_view encoding) {
  for (const auto& [name, converter] : ICU_CONVERTERS)
    if (name == encoding) return decode_with_icu(bytes, converter);
  return decode_with_icu(bytes, "UTF-8");
}

}  // namespace veyra
