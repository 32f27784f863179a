/*
 * Collects an HTTP answer's body under a byte limit and, if given a share, also under a shared
 * budget. expect makes room for a declared length and append adds pieces. Once either refuses, the
 * body stays refused and the kept bytes are released.
 */
#include <algorithm>

#include "answer_body.hpp"

namespace veyra {

namespace {

constexpr std::size_t HOLDING_STEP = std::size_t{1024} * 1024;

}  // namespace

bool AnswerBody::hold(std::size_t bytes) {
  if (share_ == nullptr || bytes <= share_->held()) return true;
  // A step ahead, so the budget's lock is not taken for every piece.
  const std::size_t ahead = std::min(limit_, (bytes / HOLDING_STEP + 1) * HOLDING_STEP);
  if (share_->hold(ahead) || share_->hold(bytes)) return true;
  refused_ = true;
  over_budget_ = true;
  std::string().swap(bytes_);
  return false;
}

bool AnswerBody::expect(std::optional<std::uint64_t> declared_length) {
  if (!declared_length) return true;
  if (*declared_length > limit_) {
    refused_ = true;
    return false;
  }
  if (!hold(static_cast<std::size_t>(*declared_length))) return false;
  bytes_.reserve(static_cast<std::size_t>(*declared_length));
  return true;
}

bool AnswerBody::append(std::string_view bytes) {
  // Comparing against limit_ minus size avoids overflowing size plus bytes.
  if (refused_ || bytes.size() > limit_ - bytes_.size()) {
    refused_ = true;
    std::string().swap(bytes_);
    return false;
  }
  if (!hold(bytes_.size() + bytes.size())) return false;
  bytes_.append(bytes);
  return true;
}

std::string AnswerBody::refusal_text() const {
  if (over_budget_) return share_->refusal_text();
  constexpr std::size_t MIB = 1024 * 1024;
  // An 8 MiB limit reads "8 MiB"; a limit of 1000 reads "1000 bytes".
  const std::string limit = limit_ % MIB == 0 ? std::to_string(limit_ / MIB) + " MiB" : std::to_string(limit_) + " bytes";
  return "the answer is larger than " + limit + " and was not read";
}

}  // namespace veyra
