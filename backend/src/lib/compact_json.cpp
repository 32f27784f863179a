#include "compact_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <vector>

#include "json_values.hpp"
#include "utf8_text.hpp"

namespace veyra {
namespace {

// Room left at the front of the written text: the bridge puts its short
// envelope around it without moving it to a larger buffer.
constexpr std::size_t WRITTEN_HEADROOM = 64;
constexpr std::size_t VALUES_BETWEEN_CHECKS = 4096;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the well-formed UTF-8 sequence at `at`, whose first byte is
// 0x80 or above; 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t at) {
  const auto sequence = utf8_sequence_at(s, at);
  return sequence.well_formed ? sequence.length : 0;
}

// Whether a number of the JSON grammar is below one in magnitude: its first
// significant digit stands after the decimal point once the exponent is
// applied (a number of no significant digit is zero).
bool is_below_one(std::string_view token) {
  if (token.starts_with('-')) token.remove_prefix(1);
  const std::size_t exponent_at = std::min(token.find_first_of("eE"), token.size());
  const std::string_view mantissa = token.substr(0, exponent_at);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first_digit = mantissa.find_first_of("123456789");
  if (first_digit == std::string_view::npos) return true;
  // The power of ten of the first significant digit, before the exponent.
  std::int64_t power = first_digit < point ? static_cast<std::int64_t>(point - first_digit) - 1
                                           : -static_cast<std::int64_t>(first_digit - point);
  if (exponent_at < token.size()) {
    std::string_view exponent = token.substr(exponent_at + 1);
    const bool minus = exponent.starts_with('-');
    if (minus || exponent.starts_with('+')) exponent.remove_prefix(1);
    std::int64_t value = 0;
    for (const char digit : exponent) value = std::min<std::int64_t>(value * 10 + (digit - '0'), 1'000'000'000);
    power += minus ? -value : value;
  }
  return power < 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character of a string, escaped as the library's writer escapes it:
// the two-character escapes where JSON has one, \u00xx for the other
// control characters, everything else as UTF-8.
void write_code_point(std::string& out, std::uint32_t code_point) {
  switch (code_point) {
    case 0x08: out += "\\b"; return;
    case 0x09: out += "\\t"; return;
    case 0x0A: out += "\\n"; return;
    case 0x0C: out += "\\f"; return;
    case 0x0D: out += "\\r"; return;
    case 0x22: out += "\\\""; return;
    case 0x5C: out += "\\\\"; return;
    default: break;
  }
  if (code_point <= 0x1F) {
    constexpr char HEX[] = "0123456789abcdef";
    out += "\\u00";
    out += HEX[code_point >> 4];
    out += HEX[code_point & 0xF];
    return;
  }
  append_utf8(out, code_point);
}

// Reads the bytes of a key back out of the written text, escapes undone.
class WrittenKey {
 public:
  WrittenKey(const std::string& text, std::size_t quote) : text_(text), at_(quote + 1) {}
  // The next byte, or -1 at the closing quote.
  int next() {
    const char c = text_[at_];
    if (c == '"') return -1;
    if (c != '\\') {
      ++at_;
      return static_cast<unsigned char>(c);
    }
    const char escape = text_[at_ + 1];
    at_ += 2;
    switch (escape) {
      case 'b': return 0x08;
      case 't': return 0x09;
      case 'n': return 0x0A;
      case 'f': return 0x0C;
      case 'r': return 0x0D;
      case 'u': {
        // Only control characters are written this way: \u00xx.
        const int value = hex_value(text_[at_ + 2]) * 16 + hex_value(text_[at_ + 3]);
        at_ += 4;
        return value;
      }
      default: return static_cast<unsigned char>(escape);
    }
  }

 private:
  const std::string& text_;
  std::size_t at_;
};

class Rewriter {
 public:
  Rewriter(std::string_view in, const std::function<bool()>& keep_going, const std::function<bool(std::size_t)>& hold_buffers)
      : in_(in), keep_going_(keep_going), hold_buffers_(hold_buffers) {}

  QuickRewriteEnd run() {
    const auto end = rewrite();
    return over_budget_ ? QuickRewriteEnd::OverBudget : end;
  }

  std::string& text() { return out_; }

 private:
  QuickRewriteEnd rewrite() {
    if (!grow(out_, in_.size() + WRITTEN_HEADROOM)) return QuickRewriteEnd::OverBudget;
    bool want_value = true;
    for (;;) {
      skip_space();
      if (want_value) {
        if (at_end()) return QuickRewriteEnd::NotJson;
        const char c = in_[pos_];
        if (c == '{' || c == '[') {
          if (!open(c == '{')) return QuickRewriteEnd::TooDeep;
          ++pos_;
          skip_space();
          if (at_end()) return QuickRewriteEnd::NotJson;
          if (in_[pos_] == (c == '{' ? '}' : ']')) {
            ++pos_;
            if (!close()) return QuickRewriteEnd::OverBudget;
            want_value = false;
          } else if (c == '{' && !member_key()) {
            return QuickRewriteEnd::NotJson;
          }
          continue;
        }
        if (!scalar()) return QuickRewriteEnd::NotJson;
        want_value = false;
        if (!tick()) return QuickRewriteEnd::Stopped;
        continue;
      }
      if (frames_.empty()) return at_end() ? QuickRewriteEnd::Written : QuickRewriteEnd::NotJson;
      if (at_end()) return QuickRewriteEnd::NotJson;
      const char c = in_[pos_++];
      const bool object = frames_.back().object;
      if (c == ',') {
        if (!put(',')) return QuickRewriteEnd::OverBudget;
        want_value = true;
        if (object) {
          skip_space();
          if (!member_key()) return QuickRewriteEnd::NotJson;
        }
      } else if (c == (object ? '}' : ']')) {
        if (!close()) return QuickRewriteEnd::OverBudget;
      } else {
        return QuickRewriteEnd::NotJson;
      }
    }
  }

  struct Frame {
    bool object;
    std::size_t start;  // where its bracket is in the written text
    bool sorted = true;
    bool has_member = false;
    std::string last_key;
  };

  bool at_end() const { return pos_ >= in_.size(); }
  void skip_space() {
    while (pos_ < in_.size() && is_json_space(in_[pos_])) ++pos_;
  }

  bool tick() { return !keep_going_ || ++values_ % VALUES_BETWEEN_CHECKS != 0 || keep_going_(); }

  // What the rewrite's own buffers hold together.
  std::size_t buffers() const { return out_.capacity() + sorted_.capacity() + members_.capacity() * sizeof(std::uint64_t); }

  // Grows `buffer` to `capacity` elements, once the budget holds the old and
  // the new buffer side by side for the copy; then only what is left.
  template <class Buffer>
  bool grow(Buffer& buffer, std::size_t capacity) {
    if (capacity <= buffer.capacity()) return true;
    const std::size_t bytes = capacity * sizeof(typename Buffer::value_type);
    if (hold_buffers_ && !hold_buffers_(buffers() + bytes)) {
      over_budget_ = true;
      return false;
    }
    buffer.reserve(capacity);
    if (hold_buffers_ && !hold_buffers_(buffers())) over_budget_ = true;
    return !over_budget_;
  }

  // Room for `more` bytes at the end of the written text, which grows by
  // half at least (an answer's numbers may be written longer than they came).
  bool room(std::size_t more) {
    if (out_.size() + more <= out_.capacity()) return true;
    return grow(out_, std::max(out_.size() + more, out_.capacity() + out_.capacity() / 2));
  }
  bool put(char c) {
    if (!room(1)) return false;
    out_ += c;
    return true;
  }
  bool put(std::string_view text) {
    if (!room(text.size())) return false;
    out_ += text;
    return true;
  }

  // Where every container opens: the one place that sees how deep the value is.
  bool open(bool object) {
    if (frames_.size() >= MAX_JSON_DEPTH) return false;
    if (!put(object ? '{' : '[')) return false;
    frames_.push_back(Frame{object, out_.size() - 1, true, false, {}});
    return true;
  }

  bool close() {
    Frame& frame = frames_.back();
    const bool object = frame.object;
    if (object && !frame.sorted && !sort_members(frame.start)) return false;
    frames_.pop_back();
    return put(object ? '}' : ']');
  }

  // A member's key and its colon; notes whether the keys still come sorted.
  bool member_key() {
    if (at_end() || in_[pos_] != '"') return false;
    key_.clear();
    if (!string(&key_)) return false;
    Frame& frame = frames_.back();
    if (frame.has_member && !(frame.last_key < key_)) frame.sorted = false;
    frame.has_member = true;
    frame.last_key.swap(key_);
    skip_space();
    if (at_end() || in_[pos_] != ':') return false;
    ++pos_;
    return put(':') && tick();
  }

  bool scalar() {
    const char c = in_[pos_];
    if (c == '"') return string(nullptr);
    if (c == '-' || is_digit(c)) return number();
    for (const std::string_view literal : {"true", "false", "null"}) {
      if (in_.substr(pos_, literal.size()) == literal) {
        pos_ += literal.size();
        return put(literal);
      }
    }
    return false;
  }

  // A string, written escaped; its bytes also go to `raw` when given.
  bool string(std::string* raw) {
    ++pos_;
    if (!put('"')) return false;
    for (;;) {
      // Printable ASCII and well-formed UTF-8 are copied as they stand.
      std::size_t end = pos_;
      while (end < in_.size()) {
        const auto byte = static_cast<unsigned char>(in_[end]);
        if (byte >= 0x80) {
          const std::size_t length = utf8_sequence(in_, end);
          if (length == 0) break;
          end += length;
          continue;
        }
        if (byte < 0x20 || byte == '"' || byte == '\\') break;
        ++end;
      }
      if (end > pos_) {
        const auto run = in_.substr(pos_, end - pos_);
        if (!put(run)) return false;
        if (raw != nullptr) *raw += run;
        pos_ = end;
      }
      if (at_end()) return false;
      const char c = in_[pos_];
      if (c == '"') {
        ++pos_;
        return put('"');
      }
      if (c != '\\') return false;  // a control character or a broken sequence
      if (!escape(raw)) return false;
    }
  }

  std::int32_t hex4(std::size_t at) const {
    if (at + 4 > in_.size()) return -1;
    std::int32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const int digit = hex_value(in_[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  bool escape(std::string* raw) {
    if (pos_ + 1 >= in_.size()) return false;
    const char kind = in_[pos_ + 1];
    std::uint32_t code_point = 0;
    switch (kind) {
      case '"': code_point = '"'; break;
      case '\\': code_point = '\\'; break;
      case '/': code_point = '/'; break;
      case 'b': code_point = 0x08; break;
      case 'f': code_point = 0x0C; break;
      case 'n': code_point = 0x0A; break;
      case 'r': code_point = 0x0D; break;
      case 't': code_point = 0x09; break;
      case 'u': {
        const auto unit = hex4(pos_ + 2);
        if (unit < 0) return false;
        pos_ += 4;
        code_point = static_cast<std::uint32_t>(unit);
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) return false;
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          // Only as the first half of a pair.
          if (pos_ + 3 >= in_.size() || in_[pos_ + 2] != '\\' || in_[pos_ + 3] != 'u') return false;
          const auto low = hex4(pos_ + 4);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          pos_ += 6;
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        }
        break;
      }
      default: return false;
    }
    pos_ += 2;
    if (!room(6)) return false;  // the longest a character is written
    write_code_point(out_, code_point);
    if (raw != nullptr) append_utf8(*raw, code_point);
    return true;
  }

  bool digits() {
    if (at_end() || !is_digit(in_[pos_])) return false;
    while (!at_end() && is_digit(in_[pos_])) ++pos_;
    return true;
  }

  // The number grammar of RFC 8259, then the number written as the library
  // writes what its reader makes of it.
  bool number() {
    const std::size_t start = pos_;
    const bool negative = in_[pos_] == '-';
    if (negative) ++pos_;
    if (at_end()) return false;
    if (in_[pos_] == '0') ++pos_;
    else if (!digits()) return false;
    bool integer = true;
    if (!at_end() && in_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (!digits()) return false;
    }
    if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    return write_number(in_.substr(start, pos_ - start), negative, integer);
  }

  // False for a number no double holds, which the library's reader refuses.
  bool write_number(std::string_view token, bool negative, bool integer) {
    const std::size_t digit_count = token.size() - (negative ? 1 : 0);
    // Integers this short always fit 64 bits and are written as they came,
    // but for the minus of a zero, which the integer does not keep.
    if (integer && digit_count <= 18) return token == "-0" ? put('0') : put(token);
    // As the library's reader: 64-bit integers where they fit, else a double,
    // read the same in every locale.
    const char* const first = token.data();
    const char* const last = token.data() + token.size();
    if (integer && negative) {
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) return put(Json(value).dump());
    } else if (integer) {
      std::uint64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) return put(Json(value).dump());
    }
    double value = 0;
    const auto read = std::from_chars(first, last, value);
    if (read.ec == std::errc::result_out_of_range) {
      // Too small for a double: the library's reader makes it a zero.
      if (!is_below_one(token)) return false;
      value = negative ? -0.0 : 0.0;
    } else if (read.ec != std::errc()) {
      return false;
    }
    if (!std::isfinite(value)) return false;
    return put(Json(value).dump());
  }

  // Positions in the written text (compact, well-formed, ours).
  std::size_t skip_written_string(std::size_t at) const {
    ++at;
    while (out_[at] != '"') at += out_[at] == '\\' ? 2 : 1;
    return at + 1;
  }
  std::size_t skip_written_value(std::size_t at) const {
    const char c = out_[at];
    if (c == '"') return skip_written_string(at);
    if (c == '{' || c == '[') {
      int depth = 0;
      for (;;) {
        const char here = out_[at];
        if (here == '"') {
          at = skip_written_string(at);
          continue;
        }
        if (here == '{' || here == '[') ++depth;
        else if ((here == '}' || here == ']') && --depth == 0) return at + 1;
        ++at;
      }
    }
    while (at < out_.size() && out_[at] != ',' && out_[at] != '}' && out_[at] != ']') ++at;
    return at;
  }
  std::size_t member_end(std::size_t key) const { return skip_written_value(skip_written_string(key) + 1); }

  // The keys at `a` and `b` compared by their bytes: below, equal or above 0.
  int compare_keys(std::size_t a, std::size_t b) const {
    WrittenKey left(out_, a);
    WrittenKey right(out_, b);
    for (;;) {
      const int x = left.next();
      const int y = right.next();
      if (x != y) return x < y ? -1 : 1;
      if (x < 0) return 0;
    }
  }

  // The first four bytes of the key at `at`, big-endian, zeros after a
  // shorter key: ordered as the keys are, but for keys that share them.
  std::uint64_t key_prefix(std::size_t at) const {
    WrittenKey key(out_, at);
    std::uint64_t prefix = 0;
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
      const int byte = ended ? -1 : key.next();
      ended = byte < 0;
      prefix = (prefix << 8) | static_cast<std::uint64_t>(ended ? 0 : byte);
    }
    return prefix;
  }

  // The open object at `start` (its members written, its brace not yet)
  // rewritten with its members sorted by key; of a repeated key the last
  // one stays. Each member is its key's first bytes and its offset from the
  // brace in one number (an answer is far below 4 GiB): sorting those keeps
  // most comparisons in one small array, and the offset, breaking ties
  // between equal keys, keeps repeated keys in the order they came.
  bool sort_members(std::size_t start) {
    // Counted first, so the budget holds the list before it is made.
    std::size_t count = 0;
    for (std::size_t at = start + 1; at < out_.size(); ++count) {
      at = member_end(at);
      if (at < out_.size()) ++at;  // the comma
    }
    if (!grow(members_, count) || !grow(sorted_, out_.size() - start)) return false;
    members_.clear();
    for (std::size_t at = start + 1; at < out_.size();) {
      members_.push_back(key_prefix(at) << 32 | static_cast<std::uint32_t>(at - start));
      at = member_end(at);
      if (at < out_.size()) ++at;  // the comma
    }
    const auto offset = [start](std::uint64_t member) { return start + static_cast<std::uint32_t>(member); };
    std::sort(members_.begin(), members_.end(), [&](std::uint64_t a, std::uint64_t b) {
      if ((a ^ b) >> 32 != 0) return a < b;
      const int order = compare_keys(offset(a), offset(b));
      return order < 0 || (order == 0 && a < b);
    });
    sorted_.clear();
    sorted_ += '{';
    bool first = true;
    for (std::size_t i = 0; i < members_.size(); ++i) {
      const std::size_t member = offset(members_[i]);
      const bool repeated = i + 1 < members_.size() && (members_[i] ^ members_[i + 1]) >> 32 == 0 &&
                            compare_keys(member, offset(members_[i + 1])) == 0;
      if (repeated) continue;  // a later one has this key
      if (!first) sorted_ += ',';
      first = false;
      sorted_.append(out_, member, member_end(member) - member);
    }
    out_.resize(start);
    out_ += sorted_;  // never longer than the members it replaces
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  const std::function<bool()>& keep_going_;
  const std::function<bool(std::size_t)>& hold_buffers_;
  bool over_budget_ = false;
  std::size_t values_ = 0;
  std::string out_;
  std::vector<Frame> frames_;
  std::string key_;
  // Reused by every object that must be reordered.
  std::vector<std::uint64_t> members_;
  std::string sorted_;
};

}  // namespace

QuickRewrite quick_rewrite_compact_json(std::string_view text, const std::function<bool()>& keep_going,
                                        const std::function<bool(std::size_t)>& hold_buffers) {
  Rewriter rewriter(text, keep_going, hold_buffers);
  const auto end = rewriter.run();
  if (end != QuickRewriteEnd::Written) return {end, {}};
  return {end, std::move(rewriter.text())};
}

}  // namespace veyra
