#include <gtest/gtest.h>

#include <random>

#include "charset_converter.hpp"
#include "utf8_text.hpp"

namespace veyra {
namespace {

// Answers read as UTF-8 go through the program's own decoder; ICU's UTF-8
// converter, which read them before, replaces broken bytes the same way.
TEST(IcuCharsetConverter, Utf8AgreesWithTheProgramsOwnDecoderOnBrokenBytes) {
  std::mt19937 random(1216);
  const std::string pieces[] = {"a",    "\x80", "\xBF", "\xC0", "\xC2", "\xDF", "\xE0", "\xE1", "\xED",         "\xEF",
                                "\xF0", "\xF4", "\xF5", "\xFF", "\xA0", "\x9F", "\x90", "\x8F", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  for (int i = 0; i < 5'000; ++i) {
    std::string bytes;
    const auto count = random() % 12;
    for (unsigned p = 0; p < count; ++p) bytes += pieces[random() % std::size(pieces)];
    ASSERT_EQ(decode_with_converter(bytes, "UTF-8"), decode_utf8_lossy(bytes)) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace veyra
