#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "answer_budget.hpp"

namespace veyra {

// The final answer's body as it arrives, held to a limit. Every HTTP layer
// collects through it, so all refuse the same answers with the same text.
class AnswerBody {
 public:
  // With a share, every byte kept is held in it first; a body the share's
  // budget cannot hold is refused like one above the limit.
  explicit AnswerBody(std::size_t limit, AnswerBudget::Share* share = nullptr) : limit_(limit), share_(share) {}

  // At the end of the head, with the length the answer declares, if any:
  // false refuses a length above the limit; one within it is made room for.
  bool expect(std::optional<std::uint64_t> declared_length);
  // False once the body would grow past the limit; nothing more is kept then.
  bool append(std::string_view bytes);

  bool refused() const { return refused_; }
  std::size_t size() const { return bytes_.size(); }
  std::string refusal_text() const;
  std::string take() { return std::move(bytes_); }

 private:
  bool hold(std::size_t bytes);

  std::size_t limit_;
  AnswerBudget::Share* share_;
  bool refused_ = false;
  bool over_budget_ = false;
  std::string bytes_;
};

}  // namespace veyra
