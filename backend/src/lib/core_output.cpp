/*
 * Keeps the last non-blank line of the core's output and whether an out-of-memory message
 * appeared. feed splits incoming bytes at newlines into a line capped at CORE_OUTPUT_LINE_LIMIT.
 * end_line makes each finished non-blank line the new last line. close ends any partial line and
 * wakes wait_closed. All state sits under one mutex, so the reader's thread and the callers of
 * last_line and out_of_memory can interleave, and last_line repairs a cut line outside the lock.
 */
#include "core_output.hpp"

#include <array>

#include "unicode_text.hpp"
#include "utf8_text.hpp"

namespace veyra {
namespace {

// How the core's Go runtime ends when memory runs out: on Linux when the
// resource limit refuses a mapping (its heap's or its arena metadata's), on
// Windows when the job refuses a commit.
constexpr std::array OUT_OF_MEMORY_LINES = {std::string_view("fatal error: runtime: out of memory"),
                                            std::string_view("fatal error: runtime: cannot allocate memory"),
                                            std::string_view("fatal error: out of memory")};

// Matches by prefix on the trimmed line, so a message that goes on after one of these texts still
// counts.
bool says_out_of_memory(std::string_view line) {
  for (const auto marker : OUT_OF_MEMORY_LINES)
    if (line.starts_with(marker)) return true;
  return false;
}

// Drops a character the cut left incomplete at the end.
void drop_partial_character(std::string& text) {
  // Walks back over at most three trailing continuation bytes (10xxxxxx) to reach a lead byte.
  // Example: a text ending in E4 B8 stops with E4 as lead, length 3, and only 2 bytes present, so
  // both are dropped.
  std::size_t start = text.size();
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 && text.size() - start < 3) --start;
  // Either the text is empty, or it holds nothing but continuation bytes, so there is no lead byte
  // to judge.
  if (start == 0) return;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  // An ASCII byte, or a continuation byte reached after three steps back, counts as length 1, so
  // nothing is dropped.
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (text.size() - (start - 1) < length) text.resize(start - 1);
}

}  // namespace

void CoreOutput::feed(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const auto piece = bytes.substr(0, end);
    // This never underflows, because the append below keeps current_ at or under the limit.
    const std::size_t room = CORE_OUTPUT_LINE_LIMIT - current_.size();
    current_.append(piece.substr(0, room));
    if (piece.size() > room) current_cut_ = true;
    // Without a newline the piece stays in current_ and is continued by the next feed.
    if (end == std::string_view::npos) return;
    // Bytes past the limit were dropped, but the reading still runs to the newline, so the next
    // line starts fresh.
    end_line();
    bytes.remove_prefix(end + 1);
  }
}

void CoreOutput::end_line() {
  // Trimming before the blank test means that whitespace alone, or a lone "\r" from a CRLF ending,
  // leaves the previous last line and its cut flag in place.
  const auto text = trim_white_space(current_);
  if (!text.empty()) {
    if (says_out_of_memory(text)) out_of_memory_ = true;
    last_ = std::string(text);
    last_cut_ = current_cut_;
  }
  current_.clear();
  current_cut_ = false;
}

void CoreOutput::close() {
  {
    std::lock_guard lock(mutex_);
    // A second close returns here, so the partial line is ended only once and waiters are notified
    // only once.
    if (closed_) return;
    end_line();
    closed_ = true;
  }
  closed_changed_.notify_all();
}

bool CoreOutput::wait_closed(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return closed_changed_.wait_for(lock, limit, [this] { return closed_; });
}

std::string CoreOutput::last_line() const {
  std::string line;
  bool cut = false;
  {
    std::lock_guard lock(mutex_);
    line = last_;
    cut = last_cut_;
  }
  // The cut was made at a byte count and may split a character; dropping the split bytes first
  // keeps them from turning into a replacement character.
  if (cut) drop_partial_character(line);
  line = decode_utf8_lossy(line);
  if (cut) line += "…";
  return line;
}

bool CoreOutput::out_of_memory() const {
  std::lock_guard lock(mutex_);
  return out_of_memory_;
}

}  // namespace veyra
