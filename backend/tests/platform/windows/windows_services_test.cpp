// The small Windows services (the port probe, the folders and the UUIDs), and
// the platform that gathers every service for the program's logic.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>

#include "core_process.hpp"
#include "fake_platform.hpp"
#include "temp_folder.hpp"
#include "windows/windows_core_executable.hpp"
#include "windows/windows_paths.hpp"
#include "windows/windows_platform.hpp"
#include "windows/windows_port_probe.hpp"
#include "windows/windows_processes.hpp"
#include "windows/windows_text.hpp"
#include "windows/windows_uuid.hpp"
#include "windows_test_support.hpp"

namespace veyra::platform {
namespace {

namespace fs = std::filesystem;

// A listener that holds a port on 127.0.0.1 (or every address) while it lives.
class HeldPort {
 public:
  // `port` 0 lets the system choose one; port() is 0 when it could not be held.
  explicit HeldPort(std::uint32_t address, std::uint16_t port = 0) {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(address);
    bound.sin_port = htons(port);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 || ::listen(socket_, 1) != 0) {
      release();
      return;
    }
    int length = sizeof bound;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  ~HeldPort() { release(); }
  void release() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  std::uint16_t port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

TEST(WindowsPortProbe, ATakenPortIsSeenAndFreedAgain) {
  for (const std::uint32_t address : {std::uint32_t{INADDR_LOOPBACK}, std::uint32_t{INADDR_ANY}}) {
    HeldPort held(address);
    ASSERT_NE(held.port(), 0);
    WindowsPortProbe probe;
    EXPECT_FALSE(probe.can_listen(held.port())) << held.port();
    held.release();
    EXPECT_TRUE(probe.can_listen(held.port())) << held.port();
  }
}

TEST(WindowsPortProbe, TheSearchStepsOverTakenPorts) {
  // Two neighbouring ports, held by the test from the start: a port next to
  // one the system gave is no free port (another test's connection may keep
  // it in TIME_WAIT), so the second is taken only where it can be held.
  std::optional<HeldPort> first;
  std::optional<HeldPort> second;
  for (int attempt = 0; attempt < 50 && !second; ++attempt) {
    first.emplace(INADDR_LOOPBACK);
    ASSERT_NE(first->port(), 0);
    if (first->port() > 65000) continue;
    second.emplace(INADDR_LOOPBACK, static_cast<std::uint16_t>(first->port() + 1));
    if (second->port() == 0) second.reset();
  }
  ASSERT_TRUE(second) << "no two neighbouring ports could be held";
  WindowsPortProbe probe;
  const auto found = find_available_port(probe, first->port());
  ASSERT_TRUE(found) << found.error();
  // Past both held ports, within the search's span.
  EXPECT_GT(*found, second->port());
  EXPECT_LT(*found, first->port() + 100);
  // The probe's own listener is closed at once: it never keeps the port.
  EXPECT_TRUE(probe.can_listen(*found));
  EXPECT_FALSE(probe.can_listen(first->port()));
  EXPECT_FALSE(probe.can_listen(second->port()));
}

TEST(WindowsPaths, ApplicationDataIsInTheRoamingFolder) {
  WindowsPaths paths;
  const auto data = paths.app_data_dir();
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->filename(), "com.veyra.desktop");
  // The system gives the same folder to every program in APPDATA.
  const char* appdata = std::getenv("APPDATA");
  ASSERT_NE(appdata, nullptr);
  EXPECT_TRUE(fs::equivalent(data->parent_path(), appdata)) << data->string() << " vs " << appdata;
  EXPECT_TRUE(data->is_absolute());
}

TEST(WindowsPaths, ResourcesAreBesideTheRunningProgram) {
  WindowsPaths paths;
  const auto resources = paths.resource_dir();
  ASSERT_TRUE(resources) << resources.error();
  // The test child is built into the same folder as this test program.
  EXPECT_TRUE(fs::equivalent(*resources, testing::test_child().parent_path())) << resources->string();
}

TEST(WindowsUuid, RandomVersionFourInItsTextForm) {
  WindowsUuidSource uuids;
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string uuid = uuids.new_uuid_v4();
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (std::size_t at = 0; at < uuid.size(); ++at) {
      const char c = uuid[at];
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        ASSERT_EQ(c, '-') << uuid;
      } else {
        ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << uuid;
      }
    }
    EXPECT_EQ(uuid[14], '4') << uuid;
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(WindowsCoreExecutable, NamesAndPlacesInOrder) {
  const auto executable = windows_core_executable();
  ASSERT_EQ(executable.names, (std::vector<std::string>{"mihomo.exe", "mihomo-windows-amd64-compatible.exe"}));
  const struct {
    std::vector<std::string> present;
    std::string chosen;
  } cases[] = {
      {{"bundle-resources/mihomo.exe", "resources/mihomo.exe", "mihomo.exe"}, "bundle-resources/mihomo.exe"},
      {{"resources/mihomo.exe", "mihomo.exe"}, "resources/mihomo.exe"},
      {{"mihomo.exe", "bundle-resources/mihomo-windows-amd64-compatible.exe"}, "mihomo.exe"},
      {{"resources/mihomo-windows-amd64-compatible.exe", "mihomo-windows-amd64-compatible.exe"},
       "resources/mihomo-windows-amd64-compatible.exe"},
      {{"mihomo-windows-amd64-compatible.exe"}, "mihomo-windows-amd64-compatible.exe"},
  };
  for (const auto& [present, chosen] : cases) {
    testing::TempFolder temp;
    testing::FakePaths paths;
    paths.data = temp.path();
    const auto resources = temp / "resources";  // FakePaths' resource folder
    for (const auto& file : present) {
      fs::create_directories((resources / file).parent_path());
      testing::write_file(resources / file, "");
    }
    EXPECT_TRUE(fs::equivalent(resolve_core_path(paths, executable), resources / chosen)) << chosen;
  }
}

// What the core probe (programs/core_probe.cpp) names and what running it
// did, run from `program` with the source tree or as shipped.
struct ProbeRun {
  fs::path core;
  std::string version;
};

ProbeRun run_core_probe(const fs::path& program, const std::string& kind) {
  WindowsProcessLauncher launcher;
  const auto run = launcher.run_captured(program, {kind}, std::chrono::seconds(30));
  if (!run) return {{}, "the probe did not run: " + run.error()};
  std::istringstream lines(run->standard_output);
  std::string core;
  std::string version;
  std::getline(lines, core);
  std::getline(lines, version);
  // Its standard output is in text mode: each line ends in CR LF.
  for (std::string* line : {&core, &version})
    if (line->ends_with('\r')) line->pop_back();
  return {fs::path(core), version + (run->exit_code == 0 ? "" : " (exit code " + std::to_string(run->exit_code) + ")")};
}

// A program copied away from its build folder never runs, nor names, the
// core of the source tree it was built with, even when one lies there; in
// its build folder it does, and a shipped program does in neither place.
TEST(WindowsCoreExecutable, OnlyAProgramInItsBuildFolderFallsBackToTheSourceTree) {
  const fs::path probe = VEYRA_CORE_PROBE;
  const fs::path resources = VEYRA_CORE_PROBE_RESOURCES;
  const fs::path planted = resources / "mihomo.exe";
  const fs::path mark = resources / "fake-mihomo-ran";
  fs::create_directories(resources);
  fs::remove(mark);
  // Never the core: the test child leaves its mark when run by that name.
  fs::copy_file(testing::test_child(), planted, fs::copy_options::overwrite_existing);

  const ProbeRun at_home = run_core_probe(probe, "tree");
  EXPECT_TRUE(fs::equivalent(at_home.core, planted)) << at_home.core.string() << ": " << at_home.version;
  EXPECT_TRUE(fs::exists(mark)) << "the probe in its build folder did not run the source tree's core";
  fs::remove(mark);

  const testing::TempFolder elsewhere;
  const fs::path copied = elsewhere / "veyra.exe";
  fs::copy_file(probe, copied);
  for (const char* kind : {"tree", "shipped"}) {
    SCOPED_TRACE(kind);
    const ProbeRun away = run_core_probe(copied, kind);
    EXPECT_EQ(away.core.filename(), fs::path("mihomo.exe")) << away.core.string();
    EXPECT_TRUE(fs::equivalent(away.core.parent_path(), elsewhere.path())) << away.core.string();
    EXPECT_EQ(away.version, system_message(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(fs::exists(mark)) << "a copied program ran the core at its build path";
    fs::remove(mark);
  }
  const ProbeRun shipped = run_core_probe(probe, "shipped");
  EXPECT_EQ(shipped.core.filename(), fs::path("mihomo.exe")) << shipped.core.string();
  EXPECT_TRUE(fs::equivalent(shipped.core.parent_path(), probe.parent_path())) << shipped.core.string();
  EXPECT_FALSE(fs::exists(mark)) << "a shipped program ran the core of the source tree";
  fs::remove(mark);
  fs::remove(planted);
}

// Every service that core control reaches is filled, each with this
// system's own.
TEST(WindowsPlatform, FillsEveryServiceOfCoreControl) {
  WindowsPlatform windows_platform;
  const Platform& platform = windows_platform.services();
  EXPECT_NE(dynamic_cast<WindowsPaths*>(platform.paths), nullptr);
  EXPECT_NE(dynamic_cast<WindowsProcessLauncher*>(platform.processes), nullptr);
  EXPECT_NE(dynamic_cast<WindowsPortProbe*>(platform.port_probe), nullptr);
  EXPECT_NE(dynamic_cast<RegProxySettings*>(platform.proxy_settings), nullptr);
  EXPECT_NE(dynamic_cast<WindowsUuidSource*>(platform.uuids), nullptr);
  ASSERT_NE(platform.core_executable, nullptr);
  // A shipped program knows no source tree to fall back to.
  EXPECT_TRUE(platform.core_executable->development_fallback.empty()) << platform.core_executable->development_fallback;
  EXPECT_EQ(platform.core_executable->names, (std::vector<std::string>{"mihomo.exe", "mihomo-windows-amd64-compatible.exe"}));
}

}  // namespace
}  // namespace veyra::platform
