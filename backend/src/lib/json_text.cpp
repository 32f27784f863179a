#include "json_text.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "compact_json.hpp"
#include "utf8_text.hpp"

namespace veyra {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string byte_order_mark_error() { return "syntax error at line 1, column 1: unexpected byte-order mark before the JSON value"; }

// Writes single values (scalars, keys) exactly as the library's writer does,
// through one writer and one scratch text for the whole reading.
class ScalarWriter {
 public:
  void write(std::string& out, const Json& value) {
    scratch_.clear();
    writer_.dump(value, false, false, 0);
    out += scratch_;
  }

 private:
  std::string scratch_;
  nlohmann::detail::serializer<Json> writer_{nlohmann::detail::output_adapter<char>(scratch_), ' ', Json::error_handler_t::strict};
};

// The reader's events turned straight into compact text. Arrays are written
// in place into the text that holds them; only an object must wait for its
// end, to put its members in order, so each open object keeps its members'
// texts until then.
class CompactWriter {
 public:
  explicit CompactWriter(const std::function<bool()>& keep_going) : keep_going_(keep_going) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool value) { return scalar(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return scalar(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return scalar(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return scalar(Json(value)); }
  bool string(std::string& value) { return scalar(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }  // never in JSON text

  bool start_object(std::size_t) {
    if (!open_container()) return false;
    before_value();
    objects_.emplace_back();
    containers_.push_back({false, false});
    return tick();
  }
  bool key(std::string& name) {
    objects_.back().push_back({std::move(name), {}});
    return tick();
  }
  bool end_object() {
    auto members = std::move(objects_.back());
    objects_.pop_back();
    containers_.pop_back();
    // Sorted by key; of a repeated key the last one stays.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    std::size_t size = 2;
    for (std::size_t i = 0; i < members.size(); ++i)
      if (i + 1 == members.size() || members[i].key != members[i + 1].key)
        size += members[i].key.size() + members[i].value.size() + 4;
    std::string& out = target();
    out.reserve(out.size() + size);
    out += '{';
    bool first = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i].key == members[i + 1].key) continue;
      if (!first) out += ',';
      first = false;
      scalars_.write(out, Json(std::move(members[i].key)));
      out += ':';
      out += members[i].value;
      std::string().swap(members[i].value);  // given back at once, not at the end
    }
    out += '}';
    return tick();
  }
  bool start_array(std::size_t) {
    if (!open_container()) return false;
    before_value();
    target() += '[';
    containers_.push_back({true, false});
    return tick();
  }
  bool end_array() {
    containers_.pop_back();
    target() += ']';
    return tick();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    return false;
  }

  std::string& text() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Member {
    std::string key;
    std::string value;  // written
  };
  struct Container {
    bool array;
    bool has_element;
  };

  // Where the next text goes: the open object's latest member, or the top.
  std::string& target() { return objects_.empty() ? root_ : objects_.back().back().value; }

  void before_value() {
    if (containers_.empty() || !containers_.back().array) return;
    if (containers_.back().has_element) target() += ',';
    containers_.back().has_element = true;
  }

  bool open_container() {
    if (containers_.size() < MAX_JSON_DEPTH) return true;
    error_ = json_too_deep_message();
    return false;
  }

  bool scalar(const Json& value) {
    before_value();
    scalars_.write(target(), value);
    return tick();
  }

  bool tick() {
    if (!keep_going_ || ++events_ % 4096 != 0 || keep_going_()) return true;
    error_ = JSON_READING_STOPPED;
    return false;
  }

  const std::function<bool()>& keep_going_;
  ScalarWriter scalars_;
  std::string root_;
  std::vector<std::vector<Member>> objects_;
  std::vector<Container> containers_;
  std::size_t events_ = 0;
  std::string error_;
};

// Reads without keeping anything, for the reader's message alone.
class ErrorReader {
 public:
  explicit ErrorReader(const std::function<bool()>& keep_going) : keep_going_(keep_going) {}

  bool null() { return tick(); }
  bool boolean(bool) { return tick(); }
  bool number_integer(Json::number_integer_t) { return tick(); }
  bool number_unsigned(Json::number_unsigned_t) { return tick(); }
  bool number_float(Json::number_float_t, const std::string&) { return tick(); }
  bool string(std::string&) { return tick(); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open() && tick(); }
  bool key(std::string&) { return tick(); }
  bool end_object() { return close() && tick(); }
  bool start_array(std::size_t) { return open() && tick(); }
  bool end_array() { return close() && tick(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  bool tick() {
    if (!keep_going_ || ++events_ % 4096 != 0 || keep_going_()) return true;
    error_ = JSON_READING_STOPPED;
    return false;
  }

  // As deep as the other readers go, no deeper.
  bool open() {
    if (depth_ >= MAX_JSON_DEPTH) {
      error_ = json_too_deep_message();
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  const std::function<bool()>& keep_going_;
  std::size_t events_ = 0;
  std::size_t depth_ = 0;
  std::string error_;
};

}  // namespace

Result<Json> parse_json_text(std::string_view text, const Json::parser_callback_t& callback) {
  // The library would skip a leading byte-order mark silently; as text before
  // the value it is an error like any other.
  if (text.starts_with(BYTE_ORDER_MARK)) return fail(byte_order_mark_error());
  // A container opened MAX_JSON_DEPTH deep ends the reading before the value
  // grows any deeper; what was built so far is let go without recursion.
  struct TooDeep {};
  const Json::parser_callback_t bounded = [&callback](int depth, Json::parse_event_t event, Json& parsed) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) >= MAX_JSON_DEPTH) throw TooDeep{};
    return callback ? callback(depth, event, parsed) : true;
  };
  try {
    return Json::parse(text.begin(), text.end(), bounded);
  } catch (const Json::exception& error) {
    return fail(error.what());
  } catch (const TooDeep&) {
    return fail(json_too_deep_message());
  }
}

Result<std::string> rewrite_compact_json_through_library(std::string_view text, const std::function<bool()>& keep_going) {
  if (text.starts_with(BYTE_ORDER_MARK)) return fail(byte_order_mark_error());
  CompactWriter writer(keep_going);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &writer)) return fail(writer.error());
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
  return std::move(writer.text());
}

Result<std::string> rewrite_compact_json(std::string_view text, const std::function<bool()>& keep_going,
                                         const std::function<bool(std::size_t)>& hold_buffers) {
  if (text.starts_with(BYTE_ORDER_MARK)) return fail(byte_order_mark_error());
  auto quick = quick_rewrite_compact_json(text, keep_going, hold_buffers);
  if (quick.end == QuickRewriteEnd::Written) return std::move(quick.text);
  if (quick.end == QuickRewriteEnd::Stopped) return fail(std::string(JSON_READING_STOPPED));
  if (quick.end == QuickRewriteEnd::OverBudget) return fail(std::string(JSON_WRITING_OVER_BUDGET));
  if (quick.end == QuickRewriteEnd::TooDeep) return fail(json_too_deep_message());
  // Not JSON: the library's reader says why, in its own words, holding no
  // more than one token at a time. Should it read the text after all, its
  // own writer answers.
  ErrorReader reader(keep_going);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &reader)) return fail(reader.error());
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
  return rewrite_compact_json_through_library(text, keep_going);
}

}  // namespace veyra

namespace veyra {
namespace {

// The code unit of a "\uXXXX" escape at the start of `text`.
std::optional<unsigned> escaped_unit(std::string_view text) {
  if (text.size() < 6 || text[0] != '\\' || text[1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (const char c : text.substr(2, 4)) {
    unit <<= 4;
    if (c >= '0' && c <= '9') unit |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') unit |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') unit |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string readable_json_text(std::string_view bytes) {
  const std::string text = decode_utf8_lossy(bytes);
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      out += c;
      ++i;
      continue;
    }
    const std::string_view rest = std::string_view(text).substr(i);
    const auto unit = escaped_unit(rest);
    if (!unit) {
      // Any other escape (or a broken one, for the reader to refuse) is two
      // characters that end no string.
      out.append(rest.substr(0, 2));
      i += rest.size() >= 2 ? 2 : 1;
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const auto next = escaped_unit(rest.substr(6));
      if (next && is_low_surrogate(*next)) {
        out.append(rest.substr(0, 12));
        i += 12;
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      out += "\\ufffd";
    } else {
      out.append(rest.substr(0, 6));
    }
    i += 6;
  }
  return out;
}

}  // namespace veyra
