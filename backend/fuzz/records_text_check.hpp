#pragma once

#include <string>
#include <string_view>

namespace veyra::fuzz {

// The properties the text reader must keep for any input: a refusal carries a
// message that ends with its position; an accepted text is valid JSON, reads
// the same through the JSON-value reader, and both written forms read back as
// the same record and write again byte for byte. Answers what broke, or
// nothing. The fuzzer and the corpus test share it.
std::string check_records_text(std::string_view text);

}  // namespace veyra::fuzz
