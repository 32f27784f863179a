// Replays the fuzzer's committed corpus through the fuzzer's own check, so
// every build exercises it, fuzzer or not.
#include <filesystem>

#include <gtest/gtest.h>

#include "records_text_check.hpp"
#include "temp_folder.hpp"

namespace veyra {
namespace {

TEST(RecordsFuzzCorpus, EveryInputKeepsTheReaderProperties) {
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VEYRA_RECORDS_FUZZ_CORPUS)) {
    ++inputs;
    EXPECT_EQ(fuzz::check_records_text(testing::read_file(entry.path())), "") << entry.path();
  }
  EXPECT_GE(inputs, 10);
}

}  // namespace
}  // namespace veyra
