#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "call_limits.hpp"
#include "json_values.hpp"
#include "result.hpp"

namespace veyra {

// The largest subscription text that is downloaded and counted.
inline constexpr std::size_t SUBSCRIPTION_ANSWER_LIMIT = std::size_t{64} * 1024 * 1024;
// Servers shape their node lists by the client; they are asked as the core asks.
inline constexpr std::string_view SUBSCRIPTION_USER_AGENT = "mihomo";

// What the page learns of a subscription's node list.
struct SubscriptionMetadata {
  std::uint32_t node_count = 0;
};

// The number of nodes in a node list: a count of lines, never a parse. Lines
// that start (after blanks) with "- name:" or "name:" count; only when there is
// none, lines that start with a share link ("ss://", "vmess://", ...) do.
std::uint32_t count_nodes(std::string_view text);

// {"nodeCount":N}
OrderedJson subscription_metadata_json(const SubscriptionMetadata& metadata);
std::string write_subscription_metadata(const SubscriptionMetadata& metadata);

// Downloads the subscription at `url` (http or https only) and counts its nodes.
Result<SubscriptionMetadata> fetch_subscription_metadata(const std::string& url,
                                                         std::chrono::milliseconds timeout = SUBSCRIPTION_FETCH_TIMEOUT);

}  // namespace veyra
