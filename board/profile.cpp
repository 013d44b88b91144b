/*
 * Builds a board profile by laying a user's JSON over the built-in defaults, then answers typed
 * lookups by JSON pointer. The default fragments are merged once, with their markers, into a
 * schema; a copy without the markers is the default data. Parse checks the user's keys against the
 * schema before merging, because the merge itself would accept a misspelt key. Lookups return the
 * fallback for a missing or null value and throw ProfileError, naming the origin and the place,
 * for one of the wrong kind.
 */
#include "board/profile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "board/edit_distance.h"
#include "board/persist.h"

namespace vboard {

const char* DefaultProfileFragments();  // generated

namespace {

// Line and column (1-based) of a byte position in text.
std::pair<size_t, size_t> LineColumn(const std::string& text, size_t byte) {
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

nlohmann::json ParseText(const std::string& text, const std::string& origin) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // nlohmann reports the byte after the offending one.
    auto [line, column] = LineColumn(text, e.byte == 0 ? 0 : e.byte - 1);
    std::string what = e.what();
    // Keeps only what follows the last ": ", dropping the library's own prefix and position, since
    // the message already states the position.
    auto colon = what.rfind(": ");
    if (colon != std::string::npos) {
      what = what.substr(colon + 2);
    }
    std::ostringstream message;
    message << origin << ": malformed JSON at line " << line << ", column " << column << ": "
            << what;
    throw ProfileError(message.str());
  } catch (const nlohmann::json::exception& e) {
    // A number too large for any type ("1e999") has no position of its own.
    std::string what = e.what();
    // The library starts its text with a bracketed exception id; only the words after it are kept.
    auto bracket = what.find("] ");
    if (bracket != std::string::npos) {
      what = what.substr(bracket + 2);
    }
    throw ProfileError(origin + ": malformed JSON: " + what);
  }
}

// Markers the default fragments may carry; they describe the profile's shape and are not part
// of its data. See docs/board-profile.md.
constexpr const char* kOpenMarker = "$open";    // {"$open": true}: the keys here are data
constexpr const char* kEntryMarker = "$entry";  // {"$entry": {...}}: what every entry holds
constexpr const char* kItemMarker = "$item";    // [{"$item": true, ...}, ...]: every element

bool IsItemTemplate(const nlohmann::json& value) {
  return value.is_object() && value.contains(kItemMarker);
}

// Fragments merge object by object; unlike a user profile's merge patch, a null stays: it
// names a key whose default the model computes.
void MergeFragment(nlohmann::json& into, const nlohmann::json& fragment) {
  // Anything but two objects is replaced whole, so a fragment's array does not extend an earlier
  // one.
  if (!fragment.is_object() || !into.is_object()) {
    into = fragment;
    return;
  }
  for (const auto& [key, value] : fragment.items()) {
    // {"a": {"x": 1}} followed by {"a": {"y": null}} gives {"a": {"x": 1, "y": null}}.
    if (value.is_object() && into.contains(key) && into[key].is_object()) {
      MergeFragment(into[key], value);
    } else {
      into[key] = value;
    }
  }
}

// The fragments merged with their markers: the shape a user profile is checked against.
const nlohmann::json& Schema() {
  // Built on the first call and kept for the life of the program. Fragments are merged in order,
  // so a later one overrides an earlier one.
  static const nlohmann::json schema = [] {
    nlohmann::json fragments = ParseText(DefaultProfileFragments(), "built-in default profile");
    nlohmann::json merged = nlohmann::json::object();
    for (const auto& fragment : fragments) {
      MergeFragment(merged, fragment);
    }
    return merged;
  }();
  return schema;
}

void StripMarkers(nlohmann::json& value) {
  if (value.is_object()) {
    value.erase(kOpenMarker);
    value.erase(kEntryMarker);
    for (auto& [key, child] : value.items()) {
      StripMarkers(child);
    }
  } else if (value.is_array()) {
    // A template is recognised only as the first element; removing it leaves the real default
    // elements, if there are any.
    if (!value.empty() && IsItemTemplate(value.front())) {
      value.erase(value.begin());
    }
    for (auto& child : value) {
      StripMarkers(child);
    }
  }
}

nlohmann::json MergedDefault() {
  // Works on a copy, because CheckKeys still needs the markers in the schema.
  nlohmann::json merged = Schema();
  StripMarkers(merged);
  return merged;
}

std::vector<std::string> KnownKeys(const nlohmann::json& schema) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : schema.items()) {
    // Marker names are left out so that they are neither accepted nor suggested as keys. The empty
    // test comes first because an empty key has no first character to inspect.
    if (key.empty() || key[0] != '$') {
      keys.push_back(key);
    }
  }
  return keys;
}

// Every key of `user` must be a key of `schema` at the same place, except below open maps.
void CheckKeys(const nlohmann::json& user, const nlohmann::json& schema,
               const nlohmann::json::json_pointer& at, const std::string& origin) {
  // Each user element is checked against the template. An array whose schema has no template is
  // not checked at all.
  if (user.is_array() && schema.is_array() && !schema.empty() && IsItemTemplate(schema.front())) {
    for (size_t i = 0; i < user.size(); ++i) {
      CheckKeys(user[i], schema.front(), at / i, origin);
    }
    return;
  }
  // Only keys are judged here; a value of the wrong kind passes and is refused by the typed lookup
  // that reads it.
  if (!user.is_object() || !schema.is_object()) {
    return;
  }
  const std::vector<std::string> known = KnownKeys(schema);
  // An object with no keys besides markers is open too, so a plain {} in the defaults accepts any
  // key.
  const bool open = (schema.contains(kOpenMarker) && schema[kOpenMarker] == true) || known.empty();
  for (const auto& [key, value] : user.items()) {
    if (open) {
      // In an open map the entry marker describes every value; without it, only keys the schema
      // happens to name are checked further down.
      if (schema.contains(kEntryMarker)) {
        CheckKeys(value, schema[kEntryMarker], at / key, origin);
      } else if (schema.contains(key)) {
        CheckKeys(value, schema[key], at / key, origin);
      }
      continue;
    }
    // The '$' test refuses a marker name in user data even though the schema contains it.
    if ((key.empty() || key[0] != '$') && schema.contains(key)) {
      CheckKeys(value, schema[key], at / key, origin);
      continue;
    }
    throw ProfileError(origin + ": " + (at / key).to_string() + ": " + UnknownKeyText(key, known));
  }
}

}  // namespace

std::string UnknownKeyText(const std::string& key, const std::vector<std::string>& known) {
  std::string nearest;
  size_t best = static_cast<size_t>(-1);
  for (const std::string& candidate : known) {
    const size_t d = EditDistance(key, candidate);
    // The strict comparison lets the earlier candidate win a tie.
    if (d < best) {
      best = d;
      nearest = candidate;
    }
  }
  std::string text = "unknown key \"" + key + "\"";
  if (nearest.empty()) {
    return text + " (nothing is known here)";
  }
  // A suggestion may differ by a third of its length, but by at least 2 edits: up to 4 for a
  // 12-letter key, 2 for a 5-letter one. Beyond that the known keys are listed instead.
  if (best <= std::max<size_t>(2, nearest.size() / 3)) {
    return text + " (did you mean \"" + nearest + "\"?)";
  }
  text += " (known here:";
  for (size_t i = 0; i < known.size(); ++i) {
    text += (i ? ", \"" : " \"") + known[i] + "\"";
  }
  return text + ")";
}

nlohmann::json ParseJson(const std::string& text, const std::string& origin) {
  return ParseText(text, origin);
}

std::string ReadTextFile(const std::filesystem::path& file, const std::string& what) {
  std::error_code ec;
  // Some platforms let a directory be opened as a stream, so it is tested first. With the
  // error_code overload a missing file gives false and is reported by the open below.
  if (std::filesystem::is_directory(file, ec)) {
    throw ProfileError(DisplayPath(file) + ": is a folder, not a " + what);
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw ProfileError(DisplayPath(file) + ": cannot read the " + what);
  }
  std::ostringstream content;
  content << in.rdbuf();
  // Inserting an empty file sets the fail state on content, not on in, so an empty file yields an
  // empty string and only a real read error throws.
  if (in.bad()) {
    throw ProfileError(DisplayPath(file) + ": cannot read the " + what);
  }
  return content.str();
}

// The data starts as JSON null, so every lookup yields its fallback.
Profile::Profile() : data_(std::make_unique<nlohmann::json>()) {}
Profile::Profile(nlohmann::json data, std::string origin)
    : data_(std::make_unique<nlohmann::json>(std::move(data))), origin_(std::move(origin)) {}
// Copies the whole JSON tree, so the two profiles share nothing. The source must not have been
// moved from, as it then has no data to copy.
Profile::Profile(const Profile& other)
    : data_(std::make_unique<nlohmann::json>(*other.data_)), origin_(other.origin_) {}
Profile& Profile::operator=(const Profile& other) {
  if (this != &other) {
    data_ = std::make_unique<nlohmann::json>(*other.data_);
    origin_ = other.origin_;
  }
  return *this;
}
// Defaulted here, where nlohmann::json is a complete type, as destroying the owned data requires.
Profile::Profile(Profile&&) noexcept = default;
Profile& Profile::operator=(Profile&&) noexcept = default;
Profile::~Profile() = default;

const char* DefaultProfileText() {
  // The static string keeps the returned pointer valid for the rest of the program.
  static const std::string text = MergedDefault().dump(2);
  return text.c_str();
}

Profile Profile::Default() {
  return Profile(MergedDefault(), "built-in default profile");
}

Profile Profile::Parse(const std::string& text, const std::string& origin) {
  nlohmann::json user = ParseText(text, origin);
  // A merge patch that is not an object would replace the whole default profile instead of
  // adjusting it.
  if (!user.is_object()) {
    throw ProfileError(origin + ": a board profile is a JSON object");
  }
  CheckKeys(user, Schema(), nlohmann::json::json_pointer(), origin);
  nlohmann::json merged = MergedDefault();
  // By merge-patch rules a user's null removes the default key, so lookups there return the
  // caller's fallback, and an array replaces the default array whole.
  merged.merge_patch(user);
  return Profile(std::move(merged), origin);
}

Profile Profile::Load(const std::filesystem::path& file) {
  return Parse(ReadTextFile(file, "board profile"), DisplayPath(file));
}

const nlohmann::json* Profile::Node(const std::string& pointer) const {
  try {
    nlohmann::json::json_pointer p(pointer);
    if (!data_->contains(p)) {
      return nullptr;
    }
    const nlohmann::json& node = data_->at(p);
    // A null names a key without giving it a value, so it counts as missing. A malformed pointer
    // ends the same way through the catch below.
    return node.is_null() ? nullptr : &node;
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
}

bool Profile::Has(const std::string& pointer) const {
  return Node(pointer) != nullptr;
}

void Profile::Fail(const std::string& where, const std::string& what) const {
  throw ProfileError(origin_ + ": " + where + ": " + what);
}

uint64_t Profile::Number(const nlohmann::json& value, const std::string& where) const {
  // Tested before the signed case because values above the int64_t range fit only here.
  if (value.is_number_unsigned()) {
    return value.get<uint64_t>();
  }
  if (value.is_number_integer()) {
    auto v = value.get<int64_t>();
    if (v < 0) {
      Fail(where, "expected a number that is not negative");
    }
    return static_cast<uint64_t>(v);
  }
  if (value.is_string()) {
    const std::string s = value.get<std::string>();
    if (!s.empty()) {
      // A bare "0x" is too short to count as hex; it is parsed as decimal, stops at the x and is
      // refused. "0x1F" gives 31, and "010" gives 10, not octal 8.
      const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
      const char* begin = s.c_str() + (hex ? 2 : 0);
      char* end = nullptr;
      // strtoull sets errno on overflow but does not clear it on success, so an old error would
      // otherwise reject a good number.
      errno = 0;
      unsigned long long v = std::strtoull(begin, &end, hex ? 16 : 10);
      // The whole string must be consumed, so "12k" is refused. A leading sign is refused because
      // strtoull would turn "-1" into the largest value.
      if (errno == 0 && end != begin && *end == '\0' && *begin != '-' && *begin != '+') {
        return static_cast<uint64_t>(v);
      }
    }
    Fail(where, "\"" + s + "\" is not a number (decimal or 0x-hex)");
  }
  // Reached by fractions, booleans, arrays and objects; even 1.0 is refused, as JSON stores it as
  // floating point.
  Fail(where, "expected a number");
}

uint64_t Profile::U64(const std::string& pointer, uint64_t fallback) const {
  const nlohmann::json* node = Node(pointer);
  return node ? Number(*node, pointer) : fallback;
}

uint32_t Profile::U32(const std::string& pointer, uint32_t fallback) const {
  // The cast loses nothing: Fitting has refused wider values, and the fallback already has this
  // width.
  return static_cast<uint32_t>(Fitting(pointer, fallback, 32));
}

uint16_t Profile::U16(const std::string& pointer, uint16_t fallback) const {
  return static_cast<uint16_t>(Fitting(pointer, fallback, 16));
}

uint8_t Profile::U8(const std::string& pointer, uint8_t fallback) const {
  return static_cast<uint8_t>(Fitting(pointer, fallback, 8));
}

uint64_t Profile::Fitting(const std::string& pointer, uint64_t fallback, unsigned bits) const {
  const nlohmann::json* node = Node(pointer);
  return node ? NumberOfWidth(*node, pointer, bits) : fallback;
}

uint64_t Profile::NumberOfWidth(const nlohmann::json& value, const std::string& where,
                                unsigned bits) const {
  const uint64_t v = Number(value, where);
  // Shifting a 64-bit value by 64 is undefined, hence the first test. For 8 bits, 0xFF shifts to 0
  // and passes, while 0x1FF shifts to 1 and fails.
  if (bits < 64 && v >> bits != 0) {
    Fail(where, "the value does not fit in " + std::to_string(bits) + " bits");
  }
  return v;
}

bool Profile::Bool(const std::string& pointer, bool fallback) const {
  const nlohmann::json* node = Node(pointer);
  if (!node) {
    return fallback;
  }
  // Nothing is converted: 0, 1 and "true" are refused.
  if (!node->is_boolean()) {
    Fail(pointer, "expected true or false");
  }
  return node->get<bool>();
}

std::string Profile::String(const std::string& pointer, const std::string& fallback) const {
  const nlohmann::json* node = Node(pointer);
  if (!node) {
    return fallback;
  }
  if (!node->is_string()) {
    Fail(pointer, "expected a string");
  }
  return node->get<std::string>();
}

void Profile::ForEachNumbered(const std::string& pointer, const std::string& shape,
                              const NumberedEntry& each) const {
  const nlohmann::json* node = Node(pointer);
  if (!node) {
    return;
  }
  if (!node->is_object()) {
    // The caller's shape text becomes the error message, as only the caller knows what the map
    // should look like.
    Fail(pointer, shape);
  }
  for (const auto& [key, value] : node->items()) {
    // A null entry counts as absent, as it does in Node.
    if (value.is_null()) {
      continue;
    }
    const std::string where = pointer + "/" + key;
    // Wrapping the key as a JSON string gives it the same decimal or 0x-hex rules as a value.
    // Entries arrive in text order, so "10" comes before "9", and "16" and "0x10" both arrive as
    // 16.
    each(Number(nlohmann::json(key), where), value, where);
  }
}

void Profile::ForEachByteValue(const std::string& pointer, const std::string& shape,
                               uint64_t keyLimit, const std::string& outOfRange,
                               const std::function<void(uint64_t key, uint8_t value)>& put) const {
  ForEachNumbered(pointer, shape,
                  [&](uint64_t key, const nlohmann::json& value, const std::string& where) {
                    const uint64_t v = Number(value, where);
                    // Checked before put, so put sees only keys below the limit and values up to
                    // 0xFF. Entries ahead of a bad one have already been delivered when this
                    // throws.
                    if (key >= keyLimit || v > 0xFF) {
                      Fail(where, outOfRange);
                    }
                    put(key, static_cast<uint8_t>(v));
                  });
}

}  // namespace vboard
