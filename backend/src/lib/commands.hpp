#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "application.hpp"
#include "json_values.hpp"
#include "result.hpp"

namespace veyra {

// The answer to one call: compact JSON text on success, the message text of
// the rejection otherwise.
using Reply = std::function<void(Result<std::string>)>;

// One call from the page, as the shell hands it over.
struct Invocation {
  std::string name;
  Json args;  // the page's argument object
  Reply reply;
};

// Reads the page's arguments of one command, in the order the body asks for
// them. The first failure is the rejection text of the call.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const Json& args) : command_(command), args_(args) {}

  Result<std::uint16_t> u16(std::string_view key) const;
  Result<std::string> text(std::string_view key) const;
  // An absent key and null both mean none.
  Result<std::optional<Json>> optional_value(std::string_view key) const;
  // A required value read by `reader`, whose failure is an invalid argument.
  template <class T>
  Result<T> read(std::string_view key, const std::function<Result<T>(const Json&)>& reader) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    auto read_value = reader(**value);
    if (!read_value) return fail(invalid(key, read_value.error()));
    return read_value;
  }

  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view message) const;

 private:
  Result<const Json*> required(std::string_view key) const;

  std::string_view command_;
  const Json& args_;
};

// The command dispatcher: answers whether the name is one of the program's
// commands. A handled call is always answered through its reply, by the
// dispatcher (the commands that never wait, before it returns) or by the work
// it started on the lane or a worker, whose reply is handed back to the main
// thread.
bool invoke_handler(Application& app, Invocation call);

// The answer to a call that would run behind the exit already under way.
inline constexpr std::string_view PROGRAM_EXITING = "程序正在退出";

// The shell's own rejection for a name that is no command.
std::string command_not_found(std::string_view name);

// The rejection of a call whose body ended with an exception.
std::string command_failed(std::string_view name, std::string_view what);

// The command boundary, on whichever thread the body runs: its answer, or,
// should an exception leave it (a failed allocation reading a large answer),
// `command_failed` with the exception's text, so the call is answered and the
// program lives on.
Result<std::string> guard_command(std::string_view name, const std::function<Result<std::string>()>& body);

}  // namespace veyra
