#include "web_view_tuning.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace veyra::gtk {
namespace {

namespace fs = std::filesystem;

// Only a render node counts as a GPU: a display card node alone (card0) is a
// display controller, and software rasterisers come with no node at all.
TEST(GpuRenderNode, FoundOnlyWhereARenderNodeExists) {
  struct Case {
    std::vector<std::string> nodes;
    bool expected;
  };
  const Case cases[] = {
      {{}, false},
      {{"card0"}, false},
      {{"card0", "renderD128"}, true},
      {{"renderD129"}, true},
  };
  for (const auto& c : cases) {
    veyra::testing::TempFolder root;
    for (const auto& node : c.nodes) std::ofstream(root.path() / node).put('\0');
    EXPECT_EQ(has_gpu_render_node(root.path()), c.expected) << ::testing::PrintToString(c.nodes);
  }
  EXPECT_FALSE(has_gpu_render_node(fs::path("/nonexistent/dri")));
}

}  // namespace
}  // namespace veyra::gtk
