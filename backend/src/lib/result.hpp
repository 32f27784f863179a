#pragma once

#include <expected>
#include <string>

namespace veyra {

// Every operation that can fail answers its value or one message text; the
// text is built where the failure is named and passed up unchanged.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected<std::string>(std::move(message)); }

}  // namespace veyra
