#pragma once

#include <chrono>
#include <string>

#include "result.hpp"

namespace veyra::gtk {

// Before a start hands over to the instance that holds the application's
// name on the session bus: whether that instance answers within `deadline`.
// GApplication would wait 25 s for a stopped or hung one, then fail without
// a word; this fails at once with InstanceLock::NOT_ANSWERING. No bus, no
// owner of the name, or any answer at all (even an error) is success.
Result<void> running_instance_answers(const std::string& app_id, std::chrono::milliseconds deadline);

}  // namespace veyra::gtk
