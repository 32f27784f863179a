#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veyra {

// The reason phrase of an HTTP status code, or nullopt for a code that has none.
std::optional<std::string_view> reason_phrase(int code);

// How every message names a status: the three-digit code, a blank and the
// reason phrase ("404 Not Found"), or "<unknown status code>" in its place.
std::string status_text(int code);

}  // namespace veyra
