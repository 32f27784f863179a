#include "compact_json.hpp"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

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
// 0x80 or above; 0 when it is not one (the ranges of RFC 3629, as the
// library's reader checks them).
std::size_t utf8_sequence(std::string_view s, std::size_t at) {
  const auto in = [&](std::size_t i, unsigned low, unsigned high) {
    if (i >= s.size()) return false;
    const unsigned byte = static_cast<unsigned char>(s[i]);
    return byte >= low && byte <= high;
  };
  const auto tail = [&](std::size_t i) { return in(i, 0x80, 0xBF); };
  const unsigned lead = static_cast<unsigned char>(s[at]);
  if (lead >= 0xC2 && lead <= 0xDF) return tail(at + 1) ? 2 : 0;
  if (lead == 0xE0) return in(at + 1, 0xA0, 0xBF) && tail(at + 2) ? 3 : 0;
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return tail(at + 1) && tail(at + 2) ? 3 : 0;
  if (lead == 0xED) return in(at + 1, 0x80, 0x9F) && tail(at + 2) ? 3 : 0;
  if (lead == 0xF0) return in(at + 1, 0x90, 0xBF) && tail(at + 2) && tail(at + 3) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return tail(at + 1) && tail(at + 2) && tail(at + 3) ? 4 : 0;
  if (lead == 0xF4) return in(at + 1, 0x80, 0x8F) && tail(at + 2) && tail(at + 3) ? 4 : 0;
  return 0;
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
  Rewriter(std::string_view in, const std::function<bool()>& keep_going) : in_(in), keep_going_(keep_going) {}

  QuickRewriteEnd run() {
    out_.reserve(in_.size() + WRITTEN_HEADROOM);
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
            close();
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
        out_ += ',';
        want_value = true;
        if (object) {
          skip_space();
          if (!member_key()) return QuickRewriteEnd::NotJson;
        }
      } else if (c == (object ? '}' : ']')) {
        close();
      } else {
        return QuickRewriteEnd::NotJson;
      }
    }
  }

  std::string& text() { return out_; }

 private:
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

  // Where every container opens: the one place that sees how deep the value is.
  bool open(bool object) {
    if (frames_.size() >= MAX_JSON_DEPTH) return false;
    out_ += object ? '{' : '[';
    frames_.push_back(Frame{object, out_.size() - 1, true, false, {}});
    return true;
  }

  void close() {
    Frame& frame = frames_.back();
    if (frame.object) {
      if (!frame.sorted) sort_members(frame.start);
      out_ += '}';
    } else {
      out_ += ']';
    }
    frames_.pop_back();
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
    out_ += ':';
    return tick();
  }

  bool scalar() {
    const char c = in_[pos_];
    if (c == '"') return string(nullptr);
    if (c == '-' || is_digit(c)) return number();
    for (const std::string_view literal : {"true", "false", "null"}) {
      if (in_.substr(pos_, literal.size()) == literal) {
        out_ += literal;
        pos_ += literal.size();
        return true;
      }
    }
    return false;
  }

  // A string, written escaped; its bytes also go to `raw` when given.
  bool string(std::string* raw) {
    ++pos_;
    out_ += '"';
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
        out_ += run;
        if (raw != nullptr) *raw += run;
        pos_ = end;
      }
      if (at_end()) return false;
      const char c = in_[pos_];
      if (c == '"') {
        ++pos_;
        out_ += '"';
        return true;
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
    if (integer && digit_count <= 18) {
      if (token == "-0") out_ += '0';
      else out_ += token;
      return true;
    }
    // As the library's reader: 64-bit integers where they fit, else a double
    // read in the current locale's decimal point.
    number_text_.assign(token);
    if (integer) {
      errno = 0;
      if (negative) {
        const long long value = std::strtoll(number_text_.c_str(), nullptr, 10);
        if (errno == 0) return write_scalar(Json(static_cast<Json::number_integer_t>(value)));
      } else {
        const unsigned long long value = std::strtoull(number_text_.c_str(), nullptr, 10);
        if (errno == 0) return write_scalar(Json(static_cast<Json::number_unsigned_t>(value)));
      }
    }
    const char* point = std::localeconv()->decimal_point;
    if (point != nullptr && point[0] != '\0' && point[0] != '.')
      std::replace(number_text_.begin(), number_text_.end(), '.', point[0]);
    const double value = std::strtod(number_text_.c_str(), nullptr);
    if (!std::isfinite(value)) return false;
    return write_scalar(Json(value));
  }

  bool write_scalar(const Json& value) {
    scratch_.clear();
    writer_.dump(value, false, false, 0);
    out_ += scratch_;
    return true;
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
  void sort_members(std::size_t start) {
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
    out_ += sorted_;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  const std::function<bool()>& keep_going_;
  std::size_t values_ = 0;
  std::string out_;
  std::vector<Frame> frames_;
  std::string key_;
  std::string number_text_;
  // Reused by every object that must be reordered.
  std::vector<std::uint64_t> members_;
  std::string sorted_;
  std::string scratch_;
  nlohmann::detail::serializer<Json> writer_{nlohmann::detail::output_adapter<char>(scratch_), ' ', Json::error_handler_t::strict};
};

}  // namespace

QuickRewrite quick_rewrite_compact_json(std::string_view text, const std::function<bool()>& keep_going) {
  Rewriter rewriter(text, keep_going);
  const auto end = rewriter.run();
  if (end != QuickRewriteEnd::Written) return {end, {}};
  return {end, std::move(rewriter.text())};
}

}  // namespace veyra
