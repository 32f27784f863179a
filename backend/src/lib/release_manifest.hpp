#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json_values.hpp"
#include "result.hpp"

namespace veyra {

// One platform's entry of the release manifest.
struct ReleasePlatform {
  std::optional<std::string> url;
};

// The release manifest on the download server, with the server's keys.
struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, ReleasePlatform> platforms;  // by platform key
};

// Reads the answer body as a manifest, object or array shape: only `version`
// is required; other keys are skipped; a field given twice is an error, a
// platform key given twice keeps its later entry.
Result<ReleaseManifest> read_release_manifest(std::string_view body);

// One value of `platforms`.
Result<ReleasePlatform> read_release_platform(const Json& value);

}  // namespace veyra
