#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veyra {

// The final answer's body as it arrives, held to a limit. Every HTTP layer
// collects through it, so all refuse the same answers with the same text.
class AnswerBody {
 public:
  explicit AnswerBody(std::size_t limit) : limit_(limit) {}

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
  std::size_t limit_;
  bool refused_ = false;
  std::string bytes_;
};

}  // namespace veyra
