#pragma once

#include <filesystem>
#include <string_view>

#include "result.hpp"

namespace veyra::platform {

// The folders the system's own programs live in, searched in this order.
// PATH is never asked: whoever sets the environment would choose the program
// that writes the desktop's settings.
inline constexpr std::string_view SYSTEM_PROGRAM_FOLDERS[] = {"/usr/bin", "/bin", "/usr/local/bin"};

// The system's program `name`: the first executable file of that name in
// SYSTEM_PROGRAM_FOLDERS. Where none has it, the text says so and names the
// folders.
Result<std::filesystem::path> find_system_program(std::string_view name);

}  // namespace veyra::platform
