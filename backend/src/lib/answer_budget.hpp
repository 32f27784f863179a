#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace veyra {

// Memory that answers being read and handed on may hold together. Each answer
// holds a share that grows with it and goes back when the answer is gone, so
// however many calls are open, their answers never hold more than the budget.
class AnswerBudget {
 public:
  explicit AnswerBudget(std::size_t capacity) : capacity_(capacity) {}
  AnswerBudget(const AnswerBudget&) = delete;
  AnswerBudget& operator=(const AnswerBudget&) = delete;

  std::size_t capacity() const { return capacity_; }
  std::size_t in_use() const;

  // One answer's part of the budget; moving it moves the part.
  class Share {
   public:
    Share() = default;
    explicit Share(AnswerBudget& budget) : budget_(&budget) {}
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share();

    // Holds `bytes` in all, never less than it holds already; false (still
    // holding what it held) when the budget has not that much left.
    bool hold(std::size_t bytes);
    // Holds exactly `bytes` in all: what it held above that goes back, and
    // more is taken as `hold` takes it.
    bool hold_exactly(std::size_t bytes);
    void release();
    std::size_t held() const { return held_; }
    // The message for an answer the budget could not hold.
    std::string refusal_text() const;

   private:
    AnswerBudget* budget_ = nullptr;
    std::size_t held_ = 0;
  };

 private:
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes);

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t in_use_ = 0;
};

// What all relayed controller answers under way may hold together: three of
// the largest answers the relay reads.
inline constexpr std::size_t RELAY_ANSWERS_BUDGET = std::size_t{192} * 1024 * 1024;
AnswerBudget& relay_answer_budget();

}  // namespace veyra
