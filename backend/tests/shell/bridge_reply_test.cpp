/*
 * Checks call_id, which reads a call's id from parsed JSON, and bridge_reply, which writes the
 * reply object. An id must be an integer within ±9007199254740991. One step past that, huge
 * values, fractions and even 7.0 fail with one message; a string id, a missing id or a non-object
 * fail with another.
 */
#include <gtest/gtest.h>

#include "bridge.hpp"

namespace veyra::gtk {
namespace {

// The page's ids are JavaScript numbers: a safe integer is the call's id;
// anything else is an invalid call, never a cast that the number overflows.
TEST(BridgeCallId, OnlyASafeIntegerIsACallsId) {
  const std::pair<const char*, Result<std::int64_t>> cases[] = {
      {R"({"id":7})", 7},
      {R"({"id":-3})", -3},
      {R"({"id":0})", 0},
      {R"({"id":9007199254740991})", MAX_SAFE_INTEGER},
      {R"({"id":-9007199254740991})", -MAX_SAFE_INTEGER},
      {R"({"id":9007199254740992})", fail(std::string("the call's id is not a safe integer"))},
      {R"({"id":-9007199254740992})", fail(std::string("the call's id is not a safe integer"))},
      {R"({"id":18446744073709551615})", fail(std::string("the call's id is not a safe integer"))},
      {R"({"id":1e300})", fail(std::string("the call's id is not a safe integer"))},
      {R"({"id":-1e300})", fail(std::string("the call's id is not a safe integer"))},
      {R"({"id":1.5})", fail(std::string("the call's id is not a safe integer"))},
      {R"({"id":7.0})", fail(std::string("the call's id is not a safe integer"))},
      {R"({"id":"7"})", fail(std::string("the call has no numeric id"))},
      {R"({"cmd":"app_version"})", fail(std::string("the call has no numeric id"))},
      {R"([7])", fail(std::string("the call has no numeric id"))},
  };
  // Each expected Result is compared whole, so a failure must match its exact message, not just
  // fail.
  for (const auto& [text, id] : cases) EXPECT_EQ(call_id(Json::parse(text)), id) << text;
}

TEST(BridgeCallId, TheReplyCarriesTheIdAsAnInteger) {
  // The id is written as a plain integer even at the limit. A failure becomes "ok":false with its
  // message as a JSON string in which the quotes are escaped.
  EXPECT_EQ(bridge_reply(MAX_SAFE_INTEGER, std::string("[1]")), R"({"id":9007199254740991,"ok":true,"value":[1]})");
  EXPECT_EQ(bridge_reply(-4, fail(std::string("no \"such\""))), R"({"id":-4,"ok":false,"value":"no \"such\""})");
}

}  // namespace
}  // namespace veyra::gtk
