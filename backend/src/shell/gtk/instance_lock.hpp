#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace veyra::gtk {

using HandOver = std::function<void(std::vector<std::string> args, std::string cwd)>;

// The single-instance guard that needs no session bus: a per-user lock file
// held by the running instance for its whole life, with a socket beside it
// through which a later start hands over its arguments and working folder.
// Both live in the user's runtime folder, which only the user can enter.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  enum class Outcome { Primary, HandedOver };

  // Takes the lock, or, when another instance holds it, hands `args` and
  // `cwd` to that instance and answers HandedOver. A second lock in
  // `data_folder` (when given) keeps one instance per data folder too: a
  // start of another session (another runtime folder and bus) hands over to
  // the instance that holds it, through the socket that instance names there.
  Result<Outcome> acquire(const std::string& app_id, const std::vector<std::string>& args, const std::string& cwd,
                          const std::optional<std::filesystem::path>& data_folder = std::nullopt);

  // In the primary: starts answering later starts on the main loop.
  Result<void> listen(HandOver on_hand_over);

  // Lets the next start be the running instance.
  void release();

  // How long a later start waits for the running instance to take its
  // hand-over (a stopped or hung instance never does), and what it then says.
  static constexpr std::chrono::milliseconds ANSWER_DEADLINE{5'000};
  static constexpr std::string_view NOT_ANSWERING =
      "Veyra is already running but does not answer (it may be stopped or hung): end it and start Veyra again";

  // The time a later start has for its whole message, and how many such
  // connections are read at once.
  static constexpr std::chrono::milliseconds HAND_OVER_DEADLINE{2'000};
  static constexpr std::size_t MAX_WAITING_CONNECTIONS = 32;

  // For the socket service: reads one connection of a later start.
  void take_connection(GSocketConnection* connection);

 private:
  struct Incoming;

  // Of the data folder's lock: held, it names the socket of its holder.
  Result<Outcome> acquire_data_folder(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                      const std::string& cwd);

  int lock_fd_ = -1;
  int data_lock_fd_ = -1;
  std::string socket_path_;
  GSocketService* service_ = nullptr;
  HandOver on_hand_over_;
  std::vector<Incoming*> incoming_;  // oldest first
};

}  // namespace veyra::gtk
