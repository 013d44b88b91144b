#include "board/profile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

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
    auto colon = what.rfind(": ");
    if (colon != std::string::npos) what = what.substr(colon + 2);
    std::ostringstream message;
    message << origin << ": malformed JSON at line " << line << ", column " << column << ": "
            << what;
    throw ProfileError(message.str());
  }
}

nlohmann::json MergedDefault() {
  nlohmann::json fragments = ParseText(DefaultProfileFragments(), "built-in default profile");
  nlohmann::json merged = nlohmann::json::object();
  for (const auto& fragment : fragments) merged.merge_patch(fragment);
  return merged;
}

}  // namespace

Profile::Profile() : data_(std::make_unique<nlohmann::json>()) {}
Profile::Profile(nlohmann::json data, std::string origin)
    : data_(std::make_unique<nlohmann::json>(std::move(data))), origin_(std::move(origin)) {}
Profile::Profile(const Profile& other)
    : data_(std::make_unique<nlohmann::json>(*other.data_)), origin_(other.origin_) {}
Profile& Profile::operator=(const Profile& other) {
  if (this != &other) {
    data_ = std::make_unique<nlohmann::json>(*other.data_);
    origin_ = other.origin_;
  }
  return *this;
}
Profile::Profile(Profile&&) noexcept = default;
Profile& Profile::operator=(Profile&&) noexcept = default;
Profile::~Profile() = default;

const char* DefaultProfileText() {
  static const std::string text = MergedDefault().dump(2);
  return text.c_str();
}

Profile Profile::Default() {
  return Profile(MergedDefault(), "built-in default profile");
}

Profile Profile::Parse(const std::string& text, const std::string& origin) {
  nlohmann::json user = ParseText(text, origin);
  if (!user.is_object()) throw ProfileError(origin + ": a board profile is a JSON object");
  nlohmann::json merged = MergedDefault();
  merged.merge_patch(user);
  return Profile(std::move(merged), origin);
}

Profile Profile::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ProfileError(file.string() + ": cannot read the board profile");
  std::ostringstream content;
  content << in.rdbuf();
  return Parse(content.str(), file.generic_string());
}

const nlohmann::json* Profile::Node(const std::string& pointer) const {
  try {
    nlohmann::json::json_pointer p(pointer);
    if (!data_->contains(p)) return nullptr;
    const nlohmann::json& node = data_->at(p);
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
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<int64_t>();
    if (v < 0) Fail(where, "expected a number that is not negative");
    return static_cast<uint64_t>(v);
  }
  if (value.is_string()) {
    const std::string s = value.get<std::string>();
    if (!s.empty()) {
      const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
      const char* begin = s.c_str() + (hex ? 2 : 0);
      char* end = nullptr;
      errno = 0;
      unsigned long long v = std::strtoull(begin, &end, hex ? 16 : 10);
      if (errno == 0 && end != begin && *end == '\0' && *begin != '-' && *begin != '+') {
        return static_cast<uint64_t>(v);
      }
    }
    Fail(where, "\"" + s + "\" is not a number (decimal or 0x-hex)");
  }
  Fail(where, "expected a number");
}

uint64_t Profile::U64(const std::string& pointer, uint64_t fallback) const {
  const nlohmann::json* node = Node(pointer);
  return node ? Number(*node, pointer) : fallback;
}

uint32_t Profile::U32(const std::string& pointer, uint32_t fallback) const {
  uint64_t v = U64(pointer, fallback);
  if (v > 0xFFFFFFFFull) Fail(pointer, "does not fit in 32 bits");
  return static_cast<uint32_t>(v);
}

bool Profile::Bool(const std::string& pointer, bool fallback) const {
  const nlohmann::json* node = Node(pointer);
  if (!node) return fallback;
  if (!node->is_boolean()) Fail(pointer, "expected true or false");
  return node->get<bool>();
}

std::string Profile::String(const std::string& pointer, const std::string& fallback) const {
  const nlohmann::json* node = Node(pointer);
  if (!node) return fallback;
  if (!node->is_string()) Fail(pointer, "expected a string");
  return node->get<std::string>();
}

}  // namespace vboard
