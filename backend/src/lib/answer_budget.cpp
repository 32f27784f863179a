/*
 * Keeps a running total of bytes, guarded by a mutex, against a fixed capacity, and lets each
 * Share grow, shrink and return its part of that total. A Share reaches the total only through
 * take and give_back, so in_use_ changes only under the lock. Moving a Share moves its bytes and
 * leaves the source holding nothing, and destroying a Share gives back what it held.
 */
#include "answer_budget.hpp"

#include <utility>

namespace veyra {

std::size_t AnswerBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

bool AnswerBudget::take(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Comparing against the room left, rather than in_use_ + bytes, keeps a huge request from
  // wrapping around: with 2 MiB left, a request for 4 MiB is refused.
  if (bytes > capacity_ - in_use_) return false;
  in_use_ += bytes;
  return true;
}

void AnswerBudget::give_back(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  in_use_ -= bytes;
}

AnswerBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), held_(std::exchange(other.held_, 0)) {}

AnswerBudget::Share& AnswerBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    // What this share held goes back before it takes over the other's.
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

AnswerBudget::Share::~Share() { release(); }

bool AnswerBudget::Share::hold(std::size_t bytes) {
  if (budget_ == nullptr || bytes <= held_) return true;
  // Only the growth is taken: holding 10, hold(25) takes 15, and on refusal it still holds 10.
  if (!budget_->take(bytes - held_)) return false;
  held_ = bytes;
  return true;
}

bool AnswerBudget::Share::hold_exactly(std::size_t bytes) {
  // Growing may be refused; shrinking returns the surplus and always succeeds.
  if (budget_ == nullptr || bytes >= held_) return hold(bytes);
  budget_->give_back(held_ - bytes);
  held_ = bytes;
  return true;
}

void AnswerBudget::Share::release() {
  if (budget_ != nullptr && held_ > 0) budget_->give_back(held_);
  held_ = 0;
}

std::string AnswerBudget::Share::refusal_text() const {
  constexpr std::size_t MIB = 1024 * 1024;
  const std::size_t capacity = budget_ != nullptr ? budget_->capacity() : 0;
  return "the answers being read at the same time would hold more than " + std::to_string(capacity / MIB) +
         " MiB; this answer was not read";
}

AnswerBudget& relay_answer_budget() {
  static AnswerBudget budget(RELAY_ANSWERS_BUDGET);
  return budget;
}

}  // namespace veyra
