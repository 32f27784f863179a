#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "paths.hpp"
#include "records.hpp"
#include "result.hpp"
#include "uuid_source.hpp"

namespace veyra {

// A subscription whose fingerprint equals this is retired: load_state removes
// it. It is the fingerprint of the sample entry named "Veyra 示例订阅", with no
// remark and the address "https://example.invalid/veyra-sample".
inline constexpr std::uint64_t RETIRED_SUBSCRIPTION_FINGERPRINT = 0x5b5fe596c7ff881fULL;

// The largest state file that is read (and written): far above any real one
// (a few kilobytes), so a runaway file is refused before it is read whole.
inline constexpr std::size_t STATE_FILE_LIMIT = std::size_t{16} * 1024 * 1024;

// `state.json` in the application-data folder, worked out anew at every call;
// nothing is created or tested.
Result<std::filesystem::path> state_file_path(PathResolver& paths);

// The saved state. Without a state file it is a fresh state with a new
// controller secret, saved at once. A file that does not read is left as it
// is and its message returned. An empty secret is replaced and retired
// subscriptions removed; only then is the file rewritten.
Result<PersistedState> load_state(PathResolver& paths, UuidSource& uuids);

// Writes the state whole, in the pretty form, as it comes (nothing repaired),
// creating the application-data folder when it is missing.
Result<void> save_state(PathResolver& paths, const PersistedState& state);

// Records whether the system proxy is on, for the backend's own switches.
// Writes only when the file exists and holds the other value; never creates it.
Result<void> persist_system_proxy_enabled(PathResolver& paths, bool enabled);

// Whether the state file records the system proxy as on; false when there
// is no file or it does not read. Nothing is written.
bool saved_proxy_flag(PathResolver& paths);

// Removes retired subscriptions; when the active one goes, the first
// remaining enabled subscription becomes active (or none) and the chosen node
// is cleared. Answers whether anything was removed.
bool remove_legacy_subscriptions(PersistedState& state);

// 64-bit FNV-1a over the name, a zero byte, the remark, a zero byte, the
// address and a zero byte, exactly as stored.
std::uint64_t subscription_fingerprint(const Subscription& subscription);

}  // namespace veyra
