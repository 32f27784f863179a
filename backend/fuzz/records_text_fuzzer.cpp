// libFuzzer entry for the records' text reader: any input, no crash, and no
// accepted text that then writes differently.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "records_text_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fault = veyra::fuzz::check_records_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!fault.empty()) {
    std::fprintf(stderr, "records text check: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
