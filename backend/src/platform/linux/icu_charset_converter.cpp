#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <memory>

#include "charset_converter.hpp"
#include "unicode_text.hpp"
#include "utf8_text.hpp"

namespace veyra {
namespace {

// The ICU converter that decodes each encoding as the standard describes it:
// GBK decodes as gb18030, Big5 with the HKSCS extensions, Shift_JIS and EUC-KR
// as the Windows code pages that browsers use for them. nullptr for those the
// program decodes itself.
const char* icu_converter(Encoding encoding) {
  switch (encoding) {
    case Encoding::ibm866: return "IBM866";
    case Encoding::iso_8859_2: return "ISO-8859-2";
    case Encoding::iso_8859_3: return "ISO-8859-3";
    case Encoding::iso_8859_4: return "ISO-8859-4";
    case Encoding::iso_8859_5: return "ISO-8859-5";
    case Encoding::iso_8859_6: return "ISO-8859-6";
    case Encoding::iso_8859_7: return "ISO-8859-7";
    case Encoding::iso_8859_8: return "ISO-8859-8";
    case Encoding::iso_8859_8_i: return "ISO-8859-8";
    case Encoding::iso_8859_10: return "ISO-8859-10";
    case Encoding::iso_8859_13: return "ISO-8859-13";
    case Encoding::iso_8859_14: return "ISO-8859-14";
    case Encoding::iso_8859_15: return "ISO-8859-15";
    case Encoding::koi8_r: return "KOI8-R";
    case Encoding::koi8_u: return "KOI8-U";
    case Encoding::macintosh: return "macintosh";
    case Encoding::windows_874: return "windows-874";
    case Encoding::windows_1250: return "windows-1250";
    case Encoding::windows_1251: return "windows-1251";
    case Encoding::windows_1252: return "windows-1252";
    case Encoding::windows_1253: return "windows-1253";
    case Encoding::windows_1254: return "windows-1254";
    case Encoding::windows_1255: return "windows-1255";
    case Encoding::windows_1256: return "windows-1256";
    case Encoding::windows_1257: return "windows-1257";
    case Encoding::windows_1258: return "windows-1258";
    case Encoding::x_mac_cyrillic: return "x-mac-cyrillic";
    case Encoding::gbk: return "GB18030";
    case Encoding::gb18030: return "GB18030";
    case Encoding::big5: return "Big5-HKSCS";
    case Encoding::euc_jp: return "EUC-JP";
    case Encoding::iso_2022_jp: return "ISO-2022-JP";
    case Encoding::shift_jis: return "windows-31j";
    case Encoding::euc_kr: return "windows-949";
    case Encoding::utf_16be: return "UTF-16BE";
    case Encoding::utf_16le: return "UTF-16LE";
    case Encoding::utf_8:
    case Encoding::iso_8859_16:
    case Encoding::replacement:
    case Encoding::x_user_defined: return nullptr;
  }
  return nullptr;
}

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

std::string decode_with_converter(std::string_view bytes, Encoding encoding) {
  const char* const converter = icu_converter(encoding);
  return converter != nullptr ? decode_with_icu(bytes, converter) : decode_utf8_lossy(bytes);
}

}  // namespace veyra
