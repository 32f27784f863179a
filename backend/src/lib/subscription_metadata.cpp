/*
 * Counts the nodes of a subscription by scanning its lines, never parsing it, and reports the
 * count as a one-field JSON object. fetch_subscription_metadata sends one HTTP request capped at
 * SUBSCRIPTION_ANSWER_LIMIT bytes and reads the body only for a 2xx status. It decodes that body
 * to UTF-8 text by its byte-order mark or its Content-Type charset, then hands it to count_nodes.
 * count_nodes walks the text with for_each_line once for name lines and, only if it finds none, a
 * second time for share links.
 */
#include "subscription_metadata.hpp"

#include <array>
#include <limits>

#include "http_client.hpp"
#include "status_text.hpp"
#include "text_decoding.hpp"
#include "unicode_text.hpp"

namespace veyra {
namespace {

// Matched after leading blanks are removed, so indented YAML list items count; a line such as
// "-name: a" matches neither prefix.
constexpr std::array<std::string_view, 2> NODE_NAME_PREFIXES = {"- name:", "name:"};
constexpr std::array<std::string_view, 7> SHARE_LINK_SCHEMES = {"ss://",     "ssr://",       "vmess://", "vless://",
                                                                "trojan://", "hysteria2://", "hy2://"};

template <std::size_t N>
bool starts_with_any(std::string_view line, const std::array<std::string_view, N>& prefixes) {
  for (const auto prefix : prefixes)
    if (line.starts_with(prefix)) return true;
  return false;
}

// Calls `visit` with each line: a line ends at a line feed, and a carriage
// return right before it belongs to the line end. A lone carriage return ends
// no line; a final line feed starts no further, empty line.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Clamps the 64-bit tally to the 32-bit field: any count above 4294967295 becomes 4294967295.
std::uint32_t saturate(std::uint64_t count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::uint32_t count_nodes(std::string_view text) {
  std::uint64_t names = 0;
  for_each_line(text, [&](std::string_view line) {
    if (starts_with_any(trim_white_space_start(line), NODE_NAME_PREFIXES)) ++names;
  });
  // A single name line decides the style: a text with one name line and fifty share links yields
  // 1, not 50.
  if (names > 0) return saturate(names);

  std::uint64_t links = 0;
  for_each_line(text, [&](std::string_view line) {
    // Trimmed on both ends, but only the leading blanks change what starts_with sees.
    if (starts_with_any(trim_white_space(line), SHARE_LINK_SCHEMES)) ++links;
  });
  return saturate(links);
}

OrderedJson subscription_metadata_json(const SubscriptionMetadata& metadata) {
  OrderedJson json = OrderedJson::object();
  json["nodeCount"] = metadata.node_count;
  return json;
}

std::string write_subscription_metadata(const SubscriptionMetadata& metadata) {
  return subscription_metadata_json(metadata).dump();
}

Result<SubscriptionMetadata> fetch_subscription_metadata(const std::string& url, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.user_agent = std::string(SUBSCRIPTION_USER_AGENT);
  // An error answer's body is never needed.
  request.read_body = [](int status) { return status >= 200 && status <= 299; };
  request.max_body_bytes = SUBSCRIPTION_ANSWER_LIMIT;

  auto answer = send_http_request(request);
  if (!answer) return fail(answer.error().message);
  // Any status outside 200–299 fails with a fixed prefix and the status text; the body was never
  // read for it.
  if (answer->status < 200 || answer->status > 299) return fail("订阅下载失败：" + status_text(answer->status));
  return SubscriptionMetadata{count_nodes(decode_body_text(std::move(answer->body), answer->content_type))};
}

}  // namespace veyra
