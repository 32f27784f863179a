#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "call_limits.hpp"
#include "json_values.hpp"
#include "result.hpp"
#include "update_server.hpp"

namespace veyra {

// The release manifest is a few hundred bytes; anything above this is no manifest.
inline constexpr std::size_t UPDATE_MANIFEST_LIMIT = std::size_t{1024} * 1024;

// The answer of `check_update`.
struct UpdateInfo {
  bool available = false;
  std::string current_version;
  std::optional<std::string> version;  // the latest version, only when it is newer
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::optional<std::string> download_url;
};

// The download server that holds the release manifest.
struct UpdateServer {
  std::string scheme{UPDATE_SERVER_SCHEME};
  std::string host{UPDATE_SERVER_HOST};  // may carry a port
};

// Where and how the check asks; the defaults are this build's settings.
struct UpdateCheckOptions {
  std::string_view scheme = UPDATE_SERVER_SCHEME;
  std::string_view host = UPDATE_SERVER_HOST;
  std::string_view release_target = RELEASE_TARGET;
  std::chrono::milliseconds timeout = UPDATE_CHECK_TIMEOUT;
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
};

// scheme://host/releases/latest-<target>.json?t=<milliseconds since the epoch>;
// the time only defeats caches. Fails when the clock stands before the epoch.
Result<std::string> update_manifest_url(std::chrono::system_clock::time_point now, const UpdateCheckOptions& options = {});

// Fetches the release manifest and compares its version with `current_version`
// (the package version).
Result<UpdateInfo> check_update(const std::string& current_version, const UpdateCheckOptions& options = {});

// The six keys in their order, nulls written as null.
OrderedJson update_info_json(const UpdateInfo& info);
std::string write_update_info(const UpdateInfo& info);

}  // namespace veyra
