/*
 * Loads, saves and patches the state file in the application-data folder. Every read goes through
 * the size limit, a UTF-8 check and read_persisted_state. Every write goes through the pretty
 * writer, the same limit, private folder creation and a private replace. load_state and
 * persist_system_proxy_enabled reread the file and write it back only when something changed.
 */
#include "state_file.hpp"

#include <algorithm>
#include <cstddef>

#include "files.hpp"
#include "utf8_text.hpp"

namespace veyra {
namespace {

// The standard 64-bit FNV-1a offset basis and prime.
constexpr std::uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ULL;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;

void fnv1a(std::uint64_t& hash, std::string_view bytes) {
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= FNV_PRIME;
  }
  // This trailing step keeps the fields apart: name "ab" with remark "c" and name "a" with remark
  // "bc" hash different byte sequences.
  hash *= FNV_PRIME;  // the zero byte that ends each text: xor with 0 changes nothing
}

Result<PersistedState> read_state_file(const std::filesystem::path& file) {
  auto text = read_whole_file(file, STATE_FILE_LIMIT);
  if (!text) return fail(text.error());
  // Checked before parsing, so bad bytes fail with this message rather than with a parse error.
  if (!is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return read_persisted_state(std::string_view(*text));
}

PersistedState fresh_state(UuidSource& uuids) {
  PersistedState state;
  state.settings.controller_secret = uuids.new_uuid_v4();
  return state;
}

}  // namespace

Result<std::filesystem::path> state_file_path(PathResolver& paths) {
  auto folder = paths.app_data_dir();
  if (!folder) return fail(folder.error());
  return *folder / "state.json";
}

Result<PersistedState> load_state(PathResolver& paths, UuidSource& uuids) {
  const auto file = state_file_path(paths);
  if (!file) return fail(file.error());

  // When the metadata check fails, a fresh state is saved at once; a failed save fails the load,
  // and that state is not returned.
  if (!file_metadata_readable(*file)) {
    PersistedState state = fresh_state(uuids);
    if (auto saved = save_state(paths, state); !saved) return fail(saved.error());
    return state;
  }

  auto state = read_state_file(*file);
  if (!state) return fail(state.error());
  bool changed = false;
  if (state->settings.controller_secret.empty()) {
    state->settings.controller_secret = uuids.new_uuid_v4();
    changed = true;
  }
  // Both repairs run before a single save, so a file that needs both is written once.
  if (remove_legacy_subscriptions(*state)) changed = true;
  if (changed) {
    if (auto saved = save_state(paths, *state); !saved) return fail(saved.error());
  }
  return state;
}

bool saved_proxy_flag(PathResolver& paths) {
  const auto file = state_file_path(paths);
  if (!file) return false;
  const auto state = read_state_file(*file);
  // A read failure counts as off.
  return state && state->settings.system_proxy_enabled;
}

Result<void> save_state(PathResolver& paths, const PersistedState& state) {
  const auto file = state_file_path(paths);
  if (!file) return fail(file.error());
  // Never a file that the next start would refuse to read.
  const std::string text = write_persisted_state_pretty(state);
  // Checked before any folder is created, so an oversized state leaves the disk untouched.
  if (text.size() > STATE_FILE_LIMIT) return fail(file_too_large_message(*file, STATE_FILE_LIMIT));
  if (auto folder = create_private_folders(file->parent_path()); !folder) return fail(folder.error());
  return replace_file_privately(*file, text);
}

Result<void> persist_system_proxy_enabled(PathResolver& paths, bool enabled) {
  const auto file = state_file_path(paths);
  if (!file) return fail(file.error());
  // With no file, nothing is recorded and the call succeeds.
  if (!file_metadata_readable(*file)) return {};
  auto state = read_state_file(*file);
  if (!state) return fail(state.error());
  if (state->settings.system_proxy_enabled == enabled) return {};
  state->settings.system_proxy_enabled = enabled;
  return save_state(paths, *state);
}

bool remove_legacy_subscriptions(PersistedState& state) {
  auto& list = state.subscriptions;
  const auto removed = std::erase_if(list, [](const Subscription& subscription) {
    return subscription_fingerprint(subscription) == RETIRED_SUBSCRIPTION_FINGERPRINT;
  });
  if (removed == 0) return false;

  auto& settings = state.settings;
  // If the active subscription survives, only the removal is reported. Otherwise the first enabled
  // one in list order takes over, or the id is emptied when none is enabled.
  const bool active_remains =
      std::ranges::any_of(list, [&](const Subscription& s) { return s.id == settings.active_subscription_id; });
  if (active_remains) return true;
  const auto enabled = std::ranges::find_if(list, [](const Subscription& s) { return s.enabled; });
  settings.active_subscription_id = enabled == list.end() ? std::string() : enabled->id;
  settings.selected_node_name.clear();
  return true;
}

std::uint64_t subscription_fingerprint(const Subscription& subscription) {
  std::uint64_t hash = FNV_OFFSET_BASIS;
  fnv1a(hash, subscription.name);
  fnv1a(hash, subscription.remark);
  fnv1a(hash, subscription.url);
  return hash;
}

}  // namespace veyra
