#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>

#include "unicode_text.hpp"
#include "utf8_text.hpp"

namespace veyra {
namespace {

// ICU's UTF-8 to UTF-16, each broken sequence replaced by U+FFFD.
std::u16string icu_utf16(const std::string& bytes) {
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &error);
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, nullptr, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &error);
  return out;
}

// Every text read as UTF-8, on every system, goes through the program's own
// decoder; ICU's, the reference, replaces broken bytes the same way.
TEST(IcuCharsetConverter, Utf8AgreesWithTheProgramsOwnDecoderOnBrokenBytes) {
  std::mt19937 random(1216);
  const std::string pieces[] = {"a",    "\x80", "\xBF", "\xC0", "\xC2", "\xDF", "\xE0", "\xE1", "\xED",         "\xEF",
                                "\xF0", "\xF4", "\xF5", "\xFF", "\xA0", "\x9F", "\x90", "\x8F", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  for (int i = 0; i < 5'000; ++i) {
    std::string bytes;
    const auto count = random() % 12;
    for (unsigned p = 0; p < count; ++p) bytes += pieces[random() % std::size(pieces)];
    const std::u16string reference = icu_utf16(bytes);
    ASSERT_EQ(to_utf16(bytes), reference) << ::testing::PrintToString(bytes);
    ASSERT_EQ(decode_utf8_lossy(bytes), to_utf8(reference)) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace veyra
