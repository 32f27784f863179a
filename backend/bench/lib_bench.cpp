// Costs of two pieces of the program's logic on large inputs, each beside a
// baseline measured in the same run, turn by turn:
//  - load_state with 1,000 subscriptions, up to the command's answer text,
//    against reading the same file and parsing and writing it with plain
//    nlohmann::json;
//  - count_nodes over a 10 MB node list, against counting its line feeds.
//
//   veyra_lib_bench [--runs 5]
//
// Prints one line per figure: "<name> <median ms> <baseline median ms>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "json_values.hpp"
#include "paths.hpp"
#include "records.hpp"
#include "state_file.hpp"
#include "subscription_metadata.hpp"
#include "uuid_source.hpp"

namespace {

namespace fs = std::filesystem;

class FolderPaths final : public veyra::PathResolver {
 public:
  explicit FolderPaths(fs::path folder) : folder_(std::move(folder)) {}
  veyra::Result<fs::path> app_data_dir() override { return folder_; }
  veyra::Result<fs::path> resource_dir() override { return folder_; }

 private:
  fs::path folder_;
};

class FixedUuids final : public veyra::UuidSource {
 public:
  std::string new_uuid_v4() override { return "00000000-0000-4000-8000-000000000000"; }
};

veyra::PersistedState thousand_subscriptions() {
  veyra::PersistedState state;
  for (int i = 0; i < 1000; ++i) {
    veyra::Subscription s;
    s.id = "sub-" + std::to_string(1700000000000LL + i);
    s.name = "机场订阅 " + std::to_string(i);
    s.url = "https://subscription-" + std::to_string(i) +
            ".example/api/v1/client/subscribe?token=" + std::string(32, static_cast<char>('a' + i % 26));
    s.remark = i % 3 == 0 ? "备用线路，月付" : "";
    s.enabled = i % 2 == 0;
    s.status = "active";
    s.node_count = static_cast<std::uint32_t>(i % 200);
    s.last_updated_at = "2026-12-16T10:00:00.000Z";
    state.subscriptions.push_back(std::move(s));
  }
  state.settings.active_subscription_id = state.subscriptions.front().id;
  state.settings.controller_secret = "00000000-0000-4000-8000-000000000000";
  return state;
}

// A provider file of about 10 MB: YAML proxies with a few fields each; `nodes`
// is how many it holds.
std::string ten_megabyte_node_list(std::uint32_t& nodes) {
  std::string text = "proxies:\n";
  nodes = 0;
  for (int i = 0; text.size() < 10 * 1024 * 1024; ++i, ++nodes) {
    text += "  - name: \"香港 " + std::to_string(i) + " | 专线\"\n";
    text += "    type: ss\n    server: node-" + std::to_string(i) + ".example.net\n    port: " + std::to_string(10000 + i % 50000) +
            "\n    cipher: aes-128-gcm\n    password: " + std::string(24, 'p') + "\n    udp: true\n";
  }
  return text;
}

template <class Work>
double time_ms(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

volatile std::size_t sink = 0;

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));

  const fs::path folder = fs::temp_directory_path() / ("veyra-lib-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  FolderPaths paths(folder);
  FixedUuids uuids;
  if (auto saved = veyra::save_state(paths, thousand_subscriptions()); !saved) {
    std::fprintf(stderr, "cannot write the state: %s\n", saved.error().c_str());
    return 1;
  }
  const fs::path file = folder / "state.json";
  std::uint32_t nodes = 0;
  const std::string list = ten_megabyte_node_list(nodes);
  // A figure is printed only for the work it names: every subscription
  // loaded, every node counted.
  bool done = true;

  std::vector<double> load, load_base, count, count_base;
  for (int run = 0; run < runs; ++run) {
    // Interleaved, the order alternating from run to run.
    for (int turn = 0; turn < 2; ++turn) {
      if ((run + turn) % 2 == 0) {
        load.push_back(time_ms([&] {
          auto state = veyra::load_state(paths, uuids);
          if (!state) std::abort();
          done = done && state->subscriptions.size() == 1000;
          sink = sink + veyra::persisted_state_json(*state).dump().size();
        }));
      } else {
        load_base.push_back(time_ms([&] {
          std::ifstream in(file, std::ios::binary);
          const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
          sink = sink + nlohmann::ordered_json::parse(text).dump().size();
        }));
      }
    }
    for (int turn = 0; turn < 2; ++turn) {
      if ((run + turn) % 2 == 0) {
        count.push_back(time_ms([&] {
          const std::uint32_t counted = veyra::count_nodes(list);
          done = done && counted == nodes;
          sink = sink + counted;
        }));
      } else {
        count_base.push_back(time_ms([&] { sink = sink + static_cast<std::size_t>(std::ranges::count(list, '\n')); }));
      }
    }
  }
  fs::remove_all(folder);
  if (!done) {
    std::fprintf(stderr, "load_state lost subscriptions or count_nodes missed nodes: no figure\n");
    return 1;
  }
  std::printf("load_state %.3f %.3f\n", median(load), median(load_base));
  std::printf("count_nodes %.3f %.3f\n", median(count), median(count_base));
  return 0;
}
