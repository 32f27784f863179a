/*
 * Runs every text reader on the same input and checks the properties each must keep, stopping at
 * the first broken one and returning its description, or an empty string when all hold. The state
 * reader goes first. A refusal must end with a position. An accepted state must also be valid JSON
 * and read the same through the JSON-value reader. Both written forms must read back as the same
 * record and write again byte for byte, and the bridge's compact answer must equal the compact
 * form. The settings and subscription readers then get the same text, and each accepted record
 * must read back equal after writing.
 */
#include "records_text_check.hpp"

#include <cctype>

#include "records.hpp"

namespace veyra::fuzz {
namespace {

// " at line L column C" with L at least 1 closes every message of the text reader.
bool ends_with_position(const std::string& message) {
  const auto at = message.rfind(" at line ");
  if (at == std::string::npos || at == 0) return false;
  std::string_view rest = std::string_view(message).substr(at + 9);
  auto number = [&rest] {
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    const bool found = digits > 0;
    rest.remove_prefix(digits);
    return found;
  };
  if (!number() || rest.substr(0, 8) != " column ") return false;
  rest.remove_prefix(8);
  return number() && rest.empty() && message.substr(at, 11) != " at line 0 ";
}

template <class Record>
std::string check_refusal(const Result<Record>& read, const char* what) {
  // Only a refusal is checked here; an accepted result always passes.
  if (!read && !ends_with_position(read.error())) return std::string(what) + " refused without a position: " + read.error();
  return {};
}

std::string check_state(std::string_view text, const PersistedState& state) {
  // The third argument false makes a parse failure give a discarded value instead of throwing.
  const Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return "accepted a text that is not JSON";
  const auto from_value = read_persisted_state(parsed);
  if (!from_value) return "the JSON-value reader refused an accepted text: " + from_value.error();
  if (*from_value != state) return "the JSON-value reader read another record";

  const std::string compact = write_persisted_state(state);
  const std::string pretty = write_persisted_state_pretty(state);
  for (const std::string* written : {&compact, &pretty}) {
    const auto again = read_persisted_state(std::string_view(*written));
    if (!again) return "a written form does not read: " + again.error();
    if (*again != state) return "a written form reads as another record";
  }
  // Reading the written text and writing it again must give the same bytes. The dereference relies
  // on the loop above having shown that both forms read.
  if (write_persisted_state(*read_persisted_state(std::string_view(compact))) != compact) return "the compact form is not stable";
  if (write_persisted_state_pretty(*read_persisted_state(std::string_view(pretty))) != pretty)
    return "the pretty form is not stable";
  const auto answer = write_compact_json(persisted_state_json(state));
  // A failed write or different bytes are both faults.
  if (!answer || *answer != compact) return "the bridge's answer differs from the compact form";
  return {};
}

}  // namespace

std::string check_records_text(std::string_view text) {
  const auto state = read_persisted_state(text);
  if (auto fault = check_refusal(state, "state"); !fault.empty()) return fault;
  if (state) {
    if (auto fault = check_state(text, *state); !fault.empty()) return fault;
  }

  // The nested records' own readers: refusals placed, acceptances stable.
  const auto settings = read_app_settings(text);
  if (auto fault = check_refusal(settings, "settings"); !fault.empty()) return fault;
  if (settings) {
    std::string written;
    write_app_settings(written, *settings, 0);
    if (read_app_settings(std::string_view(written)) != settings) return "written settings read as another record";
  }
  const auto subscription = read_subscription(text);
  if (auto fault = check_refusal(subscription, "subscription"); !fault.empty()) return fault;
  if (subscription) {
    std::string written;
    write_subscription(written, *subscription);
    if (read_subscription(std::string_view(written)) != subscription) return "a written subscription reads as another record";
  }
  return {};
}

}  // namespace veyra::fuzz
