// The core lookup of a program of this platform, run where the test puts it:
// it names the core it would run (what a missing core's message names) and
// runs it for its version. "tree" gives it the source tree it was built
// with (VEYRA_PROBE_RESOURCES, a stand-in for the build folder's), as a
// development build's program has; "shipped" none, as every other has.
#include <cstdio>
#include <string>

#include "core_process.hpp"
#include "paths.hpp"
#include "windows/windows_platform.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 100;
  const std::string kind = argv[1];
  if (kind != "tree" && kind != "shipped") return 100;
  std::optional<veyra::SourceTree> tree;
  if (kind == "tree") tree = veyra::SourceTree{VEYRA_PROBE_BUILD_FOLDER, VEYRA_PROBE_RESOURCES};
  veyra::platform::WindowsPlatform platform(tree);
  auto& services = platform.services();
  veyra::CoreServices core{*services.paths, *services.processes, *services.proxy_settings, *services.core_executable};
  std::printf("%s\n", veyra::resolve_core_path(core.paths, core.executable).string().c_str());
  const auto version = veyra::mihomo_version(core);
  std::printf("%s\n", version ? version->c_str() : version.error().c_str());
  return 0;
}
