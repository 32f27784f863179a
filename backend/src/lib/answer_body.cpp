#include <algorithm>

#include "answer_body.hpp"

namespace veyra {

bool AnswerBody::expect(std::optional<std::uint64_t> declared_length) {
  if (!declared_length) return true;
  if (*declared_length > limit_) {
    refused_ = true;
    return false;
  }
  bytes_.reserve(static_cast<std::size_t>(*declared_length));
  return true;
}

bool AnswerBody::append(std::string_view bytes) {
  if (refused_ || bytes.size() > limit_ - bytes_.size()) {
    refused_ = true;
    std::string().swap(bytes_);
    return false;
  }
  bytes_.append(bytes);
  return true;
}

std::string AnswerBody::refusal_text() const {
  constexpr std::size_t MIB = 1024 * 1024;
  const std::string limit = limit_ % MIB == 0 ? std::to_string(limit_ / MIB) + " MiB" : std::to_string(limit_) + " bytes";
  return "the answer is larger than " + limit + " and was not read";
}

}  // namespace veyra
