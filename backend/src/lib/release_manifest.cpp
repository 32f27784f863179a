/*
 * Reads a release manifest body in two passes: parse_json_text runs with a DuplicateFieldWatch
 * callback that follows each container as it opens and keeps the first repeated manifest or
 * platform field, then read_manifest_value maps the parsed object or array shape onto
 * ReleaseManifest. Absent optional fields stay empty, and keys outside the two records are
 * ignored. Each platform entry goes through read_release_platform, the same reader offered for a
 * single entry.
 */
#include "release_manifest.hpp"

#include <array>
#include <set>
#include <vector>

#include "json_text.hpp"

namespace veyra {
namespace {

constexpr std::array<std::string_view, 4> MANIFEST_FIELDS = {"version", "notes", "pub_date", "platforms"};
constexpr std::array<std::string_view, 1> PLATFORM_FIELDS = {"url"};

// The library keeps the last of a repeated key; for the two records a field
// given twice must be an error instead, so the text is watched while it is
// read. Containers are classified as they open: the root is the manifest, its
// `platforms` (by key, or the fourth value of the array shape) the table, and
// each value of the table a platform record.
class DuplicateFieldWatch {
 public:
  // Called for every parse event; answering true keeps every element, so the watch only records
  // and never changes what is parsed.
  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start: open(event == Event::array_start); break;
      case Event::object_end:
      case Event::array_end: frames_.pop_back(); break;
      case Event::key: on_key(parsed.get<std::string>()); break;
      case Event::value:
        // Only scalar values move an array's position here; a nested container takes its position
        // when it opens, in kind_of_new_container.
        if (!frames_.empty() && frames_.back().is_array) ++frames_.back().index;
        break;
    }
    return true;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  enum class Kind { Manifest, Platforms, Platform, Other };
  struct Frame {
    Kind kind = Kind::Other;
    bool is_array = false;
    std::size_t index = 0;  // arrays: the position of the next value
    std::string key;        // objects: the key of the next value
    // The field keys seen so far in this container; it is filled only for Manifest and Platform
    // frames.
    std::set<std::string, std::less<>> fields;
  };

  void open(bool is_array) {
    Frame frame;
    frame.kind = kind_of_new_container();
    frame.is_array = is_array;
    frames_.push_back(std::move(frame));
  }

  // Classifies the new container from its parent frame and, for an array parent, uses up the
  // position it takes. E.g. in ["1.0", null, null, {...}] the object opens at position 3 and
  // becomes Platforms, while an object under the manifest's key "notes" is Other.
  Kind kind_of_new_container() {
    if (frames_.empty()) return Kind::Manifest;
    auto& parent = frames_.back();
    const std::size_t position = parent.index;
    if (parent.is_array) ++parent.index;
    switch (parent.kind) {
      case Kind::Manifest: return (parent.is_array ? position == 3 : parent.key == "platforms") ? Kind::Platforms : Kind::Other;
      // An array-shaped table holds no platform records, so its elements are never checked for
      // repeats.
      case Kind::Platforms: return parent.is_array ? Kind::Other : Kind::Platform;
      default: return Kind::Other;
    }
  }

  void on_key(const std::string& key) {
    auto& frame = frames_.back();
    frame.key = key;
    const auto is_field = [&](const auto& fields) {
      for (const auto field : fields)
        if (field == key) return true;
      return false;
    };
    const bool field = (frame.kind == Kind::Manifest && is_field(MANIFEST_FIELDS)) ||
                       (frame.kind == Kind::Platform && is_field(PLATFORM_FIELDS));
    // insert answers false for a key already in the set; only the first repeat sets the message.
    if (field && !frame.fields.insert(key).second && !error_) error_ = "duplicate field `" + key + "`";
  }

  std::vector<Frame> frames_;
  std::optional<std::string> error_;
};

// A field that takes a string or null.
Result<std::optional<std::string>> read_optional_text(const Json& value) {
  // Null leaves the optional empty, as an absent field does.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return fail(invalid_type(value, "a string or null"));
  return std::optional<std::string>(value.get<std::string>());
}

Result<std::map<std::string, ReleasePlatform>> read_platforms(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "a map"));
  std::map<std::string, ReleasePlatform> platforms;
  for (const auto& [key, entry] : value.items()) {
    auto platform = read_release_platform(entry);
    if (!platform) return fail(platform.error());
    // Entries are read in the parsed value's order, and the first one that fails ends the read.
    platforms[key] = std::move(*platform);
  }
  return platforms;
}

// A null pointer stands for an absent field. Only version is required, and it must be a string, so
// a null version is a type error.
Result<ReleaseManifest> read_manifest_fields(const Json* version, const Json* notes, const Json* pub_date, const Json* platforms) {
  ReleaseManifest manifest;
  if (version == nullptr) return fail("missing field `version`");
  if (!version->is_string()) return fail(invalid_type(*version, "a string"));
  manifest.version = version->get<std::string>();
  if (notes != nullptr) {
    auto text = read_optional_text(*notes);
    if (!text) return fail(text.error());
    manifest.notes = std::move(*text);
  }
  if (pub_date != nullptr) {
    auto text = read_optional_text(*pub_date);
    if (!text) return fail(text.error());
    manifest.pub_date = std::move(*text);
  }
  if (platforms != nullptr) {
    auto table = read_platforms(*platforms);
    if (!table) return fail(table.error());
    manifest.platforms = std::move(*table);
  }
  return manifest;
}

const Json* member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

Result<ReleaseManifest> read_manifest_value(const Json& value) {
  if (value.is_object())
    return read_manifest_fields(member(value, "version"), member(value, "notes"), member(value, "pub_date"),
                                member(value, "platforms"));
  if (value.is_array()) {
    const std::size_t length = value.size();
    // The array shape takes three or four elements: platforms may be left off, but notes and
    // pub_date may not, so ["1.0"] fails with length 1.
    if (length < 3) return fail("invalid length " + std::to_string(length) + ", expected struct ReleaseManifest with 4 elements");
    if (length > 4)
      return fail("invalid length " + std::to_string(length) + ", expected struct ReleaseManifest with at most 4 elements");
    return read_manifest_fields(&value[0], &value[1], &value[2], length == 4 ? &value[3] : nullptr);
  }
  return fail(invalid_type(value, "struct ReleaseManifest"));
}

}  // namespace

Result<ReleasePlatform> read_release_platform(const Json& value) {
  const Json* url = nullptr;
  if (value.is_object()) {
    url = member(value, "url");
  } else if (value.is_array()) {
    // An object without url, or the array [null], gives a platform with no url.
    if (value.size() != 1)
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct ReleasePlatform with 1 element");
    url = &value[0];
  } else {
    return fail(invalid_type(value, "struct ReleasePlatform"));
  }
  ReleasePlatform platform;
  if (url != nullptr) {
    auto text = read_optional_text(*url);
    if (!text) return fail(text.error());
    platform.url = std::move(*text);
  }
  return platform;
}

Result<ReleaseManifest> read_release_manifest(std::string_view body) {
  DuplicateFieldWatch watch;
  // std::ref hands the parser this watch by reference, so the error it records is read from this
  // object afterwards.
  const auto value = parse_json_text(body, std::ref(watch));
  // A repeated field comes before anything the reader found later in the text.
  if (watch.error()) return fail(*watch.error());
  if (!value) return fail(value.error());
  return read_manifest_value(*value);
}

}  // namespace veyra
