/*
 * Tests for turning an HTTP status code into its status text and for which codes have a reason
 * phrase. The first test checks the full text, which is the code, one space, then the phrase, or
 * the placeholder for codes without one. The second test sweeps every code from 100 to 999 against
 * an explicit list of ranges and totals the codes that have a phrase.
 */
#include "status_text.hpp"

#include <gtest/gtest.h>

namespace veyra {
namespace {

// Gaps inside known ranges, such as 104, 306, 419 and 509, get the placeholder as well as codes
// above every range.
TEST(StatusText, CodeBlankAndPhrase) {
  const std::pair<int, const char*> cases[] = {
      {100, "100 Continue"},
      {103, "103 Early Hints"},
      {200, "200 OK"},
      {203, "203 Non Authoritative Information"},
      {226, "226 IM Used"},
      {308, "308 Permanent Redirect"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {418, "418 I'm a teapot"},
      {422, "422 Unprocessable Entity"},
      {451, "451 Unavailable For Legal Reasons"},
      {503, "503 Service Unavailable"},
      {510, "510 Not Extended"},
      {511, "511 Network Authentication Required"},
      {104, "104 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {419, "419 <unknown status code>"},
      {499, "499 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {520, "520 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

TEST(StatusText, ExactlyTheListedCodesHaveAPhrase) {
  const auto listed = [](int code) {
    const auto in = [code](int from, int to) { return code >= from && code <= to; };
    // The ranges hold 4+9+1+6+2+19+6+3+1+9+2 codes, which adds up to the 62 checked below.
    return in(100, 103) || in(200, 208) || code == 226 || in(300, 305) || code == 307 || code == 308 || in(400, 418) ||
           in(421, 426) || code == 428 || code == 429 || code == 431 || code == 451 || in(500, 508) || code == 510 || code == 511;
  };
  int with_phrase = 0;
  for (int code = 100; code <= 999; ++code) {
    EXPECT_EQ(reason_phrase(code).has_value(), listed(code)) << code;
    with_phrase += reason_phrase(code).has_value() ? 1 : 0;
  }
  // The total catches a mismatch that the per-code check would also report, and pins the list's
  // size.
  EXPECT_EQ(with_phrase, 62);
}

}  // namespace
}  // namespace veyra
