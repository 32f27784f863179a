/*
 * Tests for the state file: where it lives, and how load, save and the system-proxy flag update
 * treat it on disk. The fixture gives each test an empty temporary root with the data folder two
 * levels below it, and a uuid source that counts how many secrets were made. Load makes and saves
 * a fresh state when no file exists. It rewrites a file only when it repairs it, by replacing an
 * empty secret or dropping a retired subscription, and refuses unreadable, oversized or
 * non-regular files without touching them. Save replaces the file through a temporary and leaves
 * only the user's rights on it.
 */
#include "state_file.hpp"

#include <algorithm>
#include <chrono>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "temp_folder.hpp"
#ifdef _WIN32
#include "windows/windows_text.hpp"
#endif

namespace veyra {
namespace {

using testing::CountingUuids;
using testing::FakePaths;
using testing::mode_of;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

// The system's text for the failure a test provokes: errno's text on Linux,
// the Windows error code's text (as this system words it) on Windows.
std::string system_text([[maybe_unused]] const char* linux_text, [[maybe_unused]] unsigned long windows_code) {
#ifdef _WIN32
  // The expected text is the system's own message for the code, so the test matches whatever
  // wording the running system uses.
  return platform::system_message(windows_code);
#else
  return linux_text;
#endif
}

// Windows files have no mode bits: the rights of the user's profile folder
// apply to what the program writes there.
void expect_mode([[maybe_unused]] const fs::path& path, [[maybe_unused]] fs::perms mode) {
#ifndef _WIN32
  EXPECT_EQ(mode_of(path), mode) << path;
#endif
}

// The URL ends in "on" or "off" after the enabled flag, so two subscriptions built with the same
// id and flag compare equal, which the expected lists below rely on.
Subscription subscription(std::string id, bool enabled, std::string name = "n") {
  return Subscription{
      std::move(id), std::move(name), "https://sub.test/" + std::string(enabled ? "on" : "off"), "", enabled, "idle", 1, "", ""};
}

// The name and URL here give RETIRED_SUBSCRIPTION_FINGERPRINT, as checked at the end, so any id
// and either flag still count as retired.
Subscription retired(std::string id, bool enabled = true) {
  return Subscription{std::move(id), "Veyra 示例订阅", "https://example.invalid/veyra-sample", "", enabled, "active", 7, "", ""};
}

// The data folder sits two levels under the temporary root, so a test can see both levels being
// created and check their modes; tests may point paths.data elsewhere.
struct StateFile : ::testing::Test {
  TempFolder temp;
  FakePaths paths;
  CountingUuids uuids;
  fs::path folder = temp.path() / "data" / "com.veyra.desktop";
  fs::path file = folder / "state.json";

  StateFile() { paths.data = folder; }

  // A fresh temporary root holds neither folder level, so both are made before the bytes are
  // written.
  void put(const std::string& bytes) {
    fs::create_directories(folder);
    write_file(file, bytes);
  }
  void put(const PersistedState& state) { put(write_persisted_state_pretty(state)); }
};

PersistedState with_secret(std::string secret) {
  PersistedState state;
  state.settings.controller_secret = std::move(secret);
  return state;
}

// The resolver is asked on every call rather than once, and asking creates nothing on disk.
TEST_F(StateFile, PathIsStateJsonInTheDataFolderAskedAnew) {
  EXPECT_EQ(*state_file_path(paths), file);
  paths.data = temp.path() / "elsewhere";
  EXPECT_EQ(*state_file_path(paths), temp.path() / "elsewhere" / "state.json");
  EXPECT_FALSE(fs::exists(temp.path() / "elsewhere"));
}

// With no file, load draws one secret (nth(1)), saves the fresh state in pretty form and answers
// it; the second load has nothing to repair, so uuids.made stays 1.
TEST_F(StateFile, NoFileMakesSavesAndAnswersAFreshState) {
  const auto state = load_state(paths, uuids);
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(*state, with_secret(CountingUuids::nth(1)));
  EXPECT_EQ(state->settings.mode, "global");
  EXPECT_EQ(state->settings.mixed_port, 7890);
  EXPECT_EQ(state->settings.controller_port, 9090);

  const std::string bytes = read_file(file);
  // Eleven line breaks pin the pretty layout of the default state.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 11);
  EXPECT_EQ(bytes, write_persisted_state_pretty(*state));
  EXPECT_EQ(names_in(folder), std::set<std::string>{"state.json"});
  // The file holds the controller secret: the user's alone.
  expect_mode(file, fs::perms::owner_read | fs::perms::owner_write);
  expect_mode(folder, fs::perms::owner_all);
  expect_mode(folder.parent_path(), fs::perms::owner_all);

  // The next start reads it back as it is, and writes nothing.
  EXPECT_EQ(load_state(paths, uuids), state);
  EXPECT_EQ(uuids.made, 1);
}

// A plain file named "data" blocks creating the folder, so load fails with the system's text
// instead of answering an unsaved state, and it leaves the blocking file as it was.
TEST_F(StateFile, FreshStateThatCannotBeSavedIsNotAnswered) {
  write_file(temp.path() / "data", "a file where the folder should be");
  const auto first = load_state(paths, uuids);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), system_text("File exists (os error 17)", 183 /* ERROR_ALREADY_EXISTS */));
  const auto second = load_state(paths, uuids);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(uuids.made, 2);  // each try makes its own secret
  EXPECT_EQ(read_file(temp.path() / "data"), "a file where the folder should be");
}

// Each operation hands back the resolver's text unchanged, and fails before any secret is drawn.
TEST_F(StateFile, ResolverFailureIsPassedOn) {
  paths.failure = "unknown path";
  EXPECT_EQ(state_file_path(paths).error(), "unknown path");
  EXPECT_EQ(load_state(paths, uuids).error(), "unknown path");
  EXPECT_EQ(save_state(paths, with_secret("s")).error(), "unknown path");
  EXPECT_EQ(persist_system_proxy_enabled(paths, true).error(), "unknown path");
  EXPECT_EQ(uuids.made, 0);
}

// save_state writes the empty secret as given; only load repairs it, drawing nth(1) and rewriting
// the file in pretty form.
TEST_F(StateFile, EmptySecretIsReplacedAndSaved) {
  PersistedState saved = with_secret("");
  saved.subscriptions = {subscription("a", true)};
  ASSERT_TRUE(save_state(paths, saved).has_value());
  EXPECT_EQ(read_persisted_state(read_file(file))->settings.controller_secret, "");  // written as it came

  const auto state = load_state(paths, uuids);
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->settings.controller_secret, CountingUuids::nth(1));
  EXPECT_EQ(state->subscriptions, saved.subscriptions);
  EXPECT_EQ(read_file(file), write_persisted_state_pretty(*state));
}

// Compact arrays and an unknown member still load; with nothing to repair the bytes stay
// identical, which shows load writes only after a change.
TEST_F(StateFile, NothingToRepairWritesNothing) {
  // Not the pretty form, and with members the records do not know.
  const std::string bytes = R"({"extra":1,"subscriptions":[["a","n","u","",true,"idle",1,"",""]],"settings":)"
                            R"([true,"rule",1,2,"a","node","secret"]})";
  put(bytes);
  const auto state = load_state(paths, uuids);
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->settings.controller_secret, "secret");
  EXPECT_EQ(read_file(file), bytes);
  EXPECT_EQ(uuids.made, 0);
}

// The retired subscription was active, so the active id moves to the first enabled one left ("on",
// past the disabled "off") and the selected node is cleared; the compact input coming back pretty
// shows the file was saved.
TEST_F(StateFile, RetiredSubscriptionIsRemovedAndTheFileRewritten) {
  PersistedState state = with_secret("s");
  state.subscriptions = {retired("old"), subscription("off", false), subscription("on", true)};
  state.settings.active_subscription_id = "old";
  state.settings.selected_node_name = "node";
  put(write_persisted_state(state));  // compact, so a rewrite shows

  const auto loaded = load_state(paths, uuids);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  PersistedState expected = with_secret("s");
  expected.subscriptions = {subscription("off", false), subscription("on", true)};
  expected.settings.active_subscription_id = "on";
  EXPECT_EQ(*loaded, expected);
  EXPECT_EQ(read_file(file), write_persisted_state_pretty(expected));
}

// For each unreadable file, load and the flag update both answer the parser's message, leave the
// bytes as they were, create no temporary file and draw no secret; a byte-order mark counts as
// unreadable.
TEST_F(StateFile, FileThatDoesNotReadIsLeftUntouched) {
  const std::pair<const char*, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"subscriptions":[],"settings":{"mode":"global"}})", "missing field `systemProxyEnabled` at line 1 column 48"},
      {"{\"subscriptions\":[],\"settings\":\"\xff\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& [bytes, message] : cases) {
    put(bytes);
    const auto loaded = load_state(paths, uuids);
    ASSERT_FALSE(loaded.has_value()) << bytes;
    EXPECT_EQ(loaded.error(), message);
    const auto persisted = persist_system_proxy_enabled(paths, true);
    ASSERT_FALSE(persisted.has_value()) << bytes;
    EXPECT_EQ(persisted.error(), message);
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_EQ(names_in(folder), std::set<std::string>{"state.json"});
  }
  EXPECT_EQ(uuids.made, 0);

  // A folder in the file's place is refused by its type, not by a parse error, and is left
  // standing.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(load_state(paths, uuids).error(), "not a regular file: " + file.string());
  EXPECT_EQ(persist_system_proxy_enabled(paths, true).error(), "not a regular file: " + file.string());
  EXPECT_TRUE(fs::is_directory(file));
}

// A runaway state file is refused before it is read whole; one at the limit
// is read. The program never writes one that it would refuse.
TEST_F(StateFile, AFileAboveTheLimitIsRefusedUnreadAndNoneIsWritten) {
  const std::string valid = write_persisted_state_pretty(with_secret("s"));
  // Trailing spaces pad valid JSON to exactly STATE_FILE_LIMIT bytes, so a file at the limit is
  // accepted.
  put(valid + std::string(STATE_FILE_LIMIT - valid.size(), ' '));
  const auto at_limit = load_state(paths, uuids);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(at_limit->settings.controller_secret, "s");

  put("");
  // One byte over the limit is refused by its size; the unchanged size afterwards shows neither
  // operation truncated or rewrote it.
  fs::resize_file(file, STATE_FILE_LIMIT + 1);  // sparse: nothing of it is on disk
  const std::string too_large = "file too large: " + file.string() + " holds more than 16777216 bytes";
  EXPECT_EQ(load_state(paths, uuids).error(), too_large);
  EXPECT_EQ(persist_system_proxy_enabled(paths, true).error(), too_large);
  EXPECT_EQ(fs::file_size(file), STATE_FILE_LIMIT + 1);

  put(with_secret("old"));
  PersistedState huge = with_secret("new");
  // A name STATE_FILE_LIMIT characters long pushes the serialized state past the limit, so save
  // refuses it with the same message before writing, and the old file and folder stay as they
  // were.
  huge.subscriptions.push_back(subscription("big", true, std::string(STATE_FILE_LIMIT, 'n')));
  EXPECT_EQ(save_state(paths, huge).error(), too_large);
  EXPECT_EQ(read_file(file), write_persisted_state_pretty(with_secret("old")));
  EXPECT_EQ(names_in(folder), std::set<std::string>{"state.json"});
}

#ifndef _WIN32
// A FIFO or a device in the state file's place is refused at once, named,
// never opened for a wait or read from; saving replaces it as it replaces a
// link.
TEST_F(StateFile, AFifoOrADeviceInItsPlaceIsRefusedAtOnce) {
  // Opening a FIFO for reading would block until a writer appeared; answering within five seconds
  // shows the type is checked first.
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(load_state(paths, uuids).error(), "not a regular file: " + file.string());
  EXPECT_EQ(persist_system_proxy_enabled(paths, true).error(), "not a regular file: " + file.string());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(fs::is_fifo(file));
  ASSERT_TRUE(save_state(paths, with_secret("saved")).has_value());
  // symlink_status checks the name itself, so this passes only if save put a regular file in place
  // of the FIFO.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_EQ(load_state(paths, uuids)->settings.controller_secret, "saved");

  fs::remove(file);
  // A link to an endless device is refused by its target's type rather than read.
  fs::create_symlink("/dev/zero", file);
  EXPECT_EQ(load_state(paths, uuids).error(), "not a regular file: " + file.string());
  EXPECT_EQ(persist_system_proxy_enabled(paths, false).error(), "not a regular file: " + file.string());
  EXPECT_EQ(uuids.made, 0);
}
#endif

// The flag update never creates a file. With the same flag it writes nothing, so the unknown
// member survives; with a different flag it rewrites the file in pretty form, dropping that member
// and keeping the empty secret.
TEST_F(StateFile, PersistWritesOnlyWhenTheFlagDiffers) {
  // No file: nothing is created, not even the folder.
  EXPECT_TRUE(persist_system_proxy_enabled(paths, true).has_value());
  EXPECT_FALSE(fs::exists(temp.path() / "data"));

  const std::string bytes =
      R"({"subscriptions":[],"unknown":[1],"settings":{"systemProxyEnabled":true,"mode":"global","mixedPort":1,)"
      R"("controllerPort":2,"activeSubscriptionId":"","selectedNodeName":"","controllerSecret":""}})";
  put(bytes);
  EXPECT_TRUE(persist_system_proxy_enabled(paths, true).has_value());
  EXPECT_EQ(read_file(file), bytes);

  EXPECT_TRUE(persist_system_proxy_enabled(paths, false).has_value());
  PersistedState expected = with_secret("");  // the empty secret is not this operation's to repair
  expected.settings.mixed_port = 1;
  expected.settings.controller_port = 2;
  EXPECT_EQ(read_file(file), write_persisted_state_pretty(expected));
  expect_mode(file, fs::perms::owner_read | fs::perms::owner_write);
}

// Save narrows modes found wider: the file to owner read and write, the folder to owner only.
TEST_F(StateFile, SaveReplacesTheFileWithTheUsersModeOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no mode bits";
#endif
  put("old");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(save_state(paths, with_secret("s")).has_value());
  EXPECT_EQ(read_file(file), write_persisted_state_pretty(with_secret("s")));
  expect_mode(file, fs::perms::owner_read | fs::perms::owner_write);
  // The program's own folder, found open to the group, is closed to it.
  expect_mode(folder, fs::perms::owner_all);
  EXPECT_EQ(names_in(folder), std::set<std::string>{"state.json"});
}

// A non-empty folder holding the temporary name cannot be opened for writing or removed, so save
// fails with the system's text and the old file stays whole.
TEST_F(StateFile, FailedSaveLeavesTheOldFileWhole) {
  put(with_secret("old"));
  // The temporary file's name is taken by a folder that cannot be removed.
  fs::create_directories(folder / "state.json.tmp" / "inside");
  const auto saved = save_state(paths, with_secret("new"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), system_text("Is a directory (os error 21)", 5 /* ERROR_ACCESS_DENIED */));
  EXPECT_EQ(read_file(file), write_persisted_state_pretty(with_secret("old")));
}

// The link left at the temporary name is replaced rather than followed, so its target keeps "keep"
// and no link remains afterwards.
TEST_F(StateFile, LeftoverTemporaryFileIsReplacedNotWrittenThrough) {
#ifdef _WIN32
  GTEST_SKIP() << "making a symbolic link needs a privilege on Windows";
#endif
  put(with_secret("old"));
  write_file(temp.path() / "target", "keep");
  fs::create_symlink(temp.path() / "target", folder / "state.json.tmp");
  ASSERT_TRUE(save_state(paths, with_secret("new")).has_value());
  EXPECT_EQ(read_file(temp.path() / "target"), "keep");
  EXPECT_EQ(read_file(file), write_persisted_state_pretty(with_secret("new")));
  EXPECT_EQ(names_in(folder), std::set<std::string>{"state.json"});
}

// One row: the subscriptions and active id going in, whether removal reports a change, and the
// list, active id and selected node expected afterwards.
struct LegacyCase {
  const char* what;
  std::vector<Subscription> before;
  std::string active;
  bool changed;
  std::vector<Subscription> after;
  std::string active_after;
  std::string node_after;
};

// From these rows: a retired subscription that was active gives way to the first enabled one left,
// or to "" if none, and the node is cleared; a surviving active id keeps the node; without a
// retired one nothing changes, a dangling id included.
TEST(RemoveLegacySubscriptions, ActiveSubscriptionRule) {
  const auto on = subscription("on", true);
  const auto on2 = subscription("on2", true);
  const auto off = subscription("off", false);
  const LegacyCase cases[] = {
      {"retired active, then a disabled and an enabled one", {retired("old"), off, on}, "old", true, {off, on}, "on", ""},
      {"retired active, no enabled one remains", {off, retired("old")}, "old", true, {off}, "", ""},
      {"nothing remains", {retired("old")}, "old", true, {}, "", ""},
      {"the active one remains", {on, retired("old"), on2}, "on2", true, {on, on2}, "on2", "node"},
      {"two retired anywhere, the rest keep their order",
       {retired("x"), on2, off, retired("y", false), on},
       "x",
       true,
       {on2, off, on},
       "on2",
       ""},
      {"none retired: a dangling active id stays", {off, on}, "gone", false, {off, on}, "gone", "node"},
      {"a near miss is no retired subscription", {subscription("near", true, "Veyra 示例订阅 ")}, "", false, {}, "", "node"},
  };
  for (const auto& c : cases) {
    PersistedState state = with_secret("s");
    state.subscriptions = c.before;
    state.settings.active_subscription_id = c.active;
    state.settings.selected_node_name = "node";
    // Unchanged rows leave after empty, so before serves as the expected list.
    const auto expected_after = c.changed ? c.after : c.before;
    EXPECT_EQ(remove_legacy_subscriptions(state), c.changed) << c.what;
    EXPECT_EQ(state.subscriptions, expected_after) << c.what;
    EXPECT_EQ(state.settings.active_subscription_id, c.active_after) << c.what;
    EXPECT_EQ(state.settings.selected_node_name, c.node_after) << c.what;
  }
}

TEST(SubscriptionFingerprint, FnvOneAOverNameRemarkAndUrl) {
  // Values from an independent FNV-1a implementation.
  EXPECT_EQ(subscription_fingerprint(Subscription{"id", "x", "z", "y", true, "idle", 1, "t", "e"}), 0x78bed5bd9fd95376ULL);
  EXPECT_EQ(subscription_fingerprint(retired("any")), RETIRED_SUBSCRIPTION_FINGERPRINT);

  // a and b differ in id, enabled flag, status, count and the last two fields, yet their
  // fingerprints match.
  Subscription a{"", "x", "z", "y", true, "idle", 1, "t", "e"};
  Subscription b{"other", "x", "z", "y", false, "error", 9, "", "boom"};
  EXPECT_EQ(subscription_fingerprint(a), subscription_fingerprint(b));  // no other field takes part
  // The zero bytes keep the fields apart.
  Subscription moved{"", "xy", "z", "", true, "idle", 1, "", ""};
  EXPECT_NE(subscription_fingerprint(moved), subscription_fingerprint(a));
}

}  // namespace
}  // namespace veyra
