// Upper-casing of the Windows build: the system's invariant-locale mapping,
// with the one-to-many mappings of Unicode's SpecialCasing (ß to SS, the
// Latin and Armenian ligatures) that the system's one-to-one mapping lacks.
#include <windows.h>

#include <array>

#include "unicode_text.hpp"
#include "utf8_text.hpp"
#include "windows/windows_text.hpp"

namespace veyra {
namespace {

struct Expansion {
  char16_t from;
  std::u16string_view to;
};

// Each listed UTF-16 unit is replaced by its target exactly as written, and the target is never
// passed through the system mapping.
constexpr auto EXPANSIONS = std::to_array<Expansion>({
    {0x00DF, u"SS"},
    {0x0149, u"\u02BCN"},
    {0x01F0, u"J\u030C"},
    {0x0390, u"\u0399\u0308\u0301"},
    {0x03B0, u"\u03A5\u0308\u0301"},
    {0x0587, u"\u0535\u0552"},
    {0x1E96, u"H\u0331"},
    {0x1E97, u"T\u0308"},
    {0x1E98, u"W\u030A"},
    {0x1E99, u"Y\u030A"},
    {0x1E9A, u"A\u02BE"},
    {0xFB00, u"FF"},
    {0xFB01, u"FI"},
    {0xFB02, u"FL"},
    {0xFB03, u"FFI"},
    {0xFB04, u"FFL"},
    {0xFB05, u"ST"},
    {0xFB06, u"ST"},
    {0xFB13, u"\u0544\u0546"},
    {0xFB14, u"\u0544\u0535"},
    {0xFB15, u"\u0544\u053B"},
    {0xFB16, u"\u054E\u0546"},
    {0xFB17, u"\u0544\u053D"},
});

// Maps one run through the invariant locale in two calls, the first asking for the length and the
// second filling the buffer; if either fails, the run is copied unchanged.
void append_upper(std::u16string& out, std::wstring_view run) {
  if (run.empty()) return;
  const int size = static_cast<int>(run.size());
  const int count = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, run.data(), size, nullptr, 0, nullptr, nullptr, 0);
  std::wstring upper(static_cast<std::size_t>(count > 0 ? count : 0), L'\0');
  if (count <= 0 ||
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, run.data(), size, upper.data(), count, nullptr, nullptr, 0) != count) {
    upper.assign(run);  // left as it is
  }
  out.append(reinterpret_cast<const char16_t*>(upper.data()), upper.size());
}

}  // namespace

std::string to_unicode_upper(std::string_view text) {
  const std::wstring source = platform::to_wide(text);
  std::u16string out;
  out.reserve(source.size());
  std::size_t run_start = 0;
  // Splits the text into runs between expansion characters: for "aßb", "a" is mapped to "A" and
  // "SS" appended, then "b" becomes "B" after the loop, giving "ASSB".
  for (std::size_t i = 0; i < source.size(); ++i) {
    for (const auto& [from, to] : EXPANSIONS) {
      // Only single UTF-16 units are compared, so a surrogate pair never matches an entry.
      if (static_cast<char16_t>(source[i]) != from) continue;
      append_upper(out, std::wstring_view(source).substr(run_start, i - run_start));
      out += to;
      run_start = i + 1;
      break;
    }
  }
  // The tail after the last expansion, or the whole text when none occurred.
  append_upper(out, std::wstring_view(source).substr(run_start));
  return to_utf8(out);
}

}  // namespace veyra
