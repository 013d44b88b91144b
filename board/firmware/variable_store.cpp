#include "board/firmware/variable_store.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "board/persist.h"

namespace vboard {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Unsigned number from a JSON number or a decimal / 0x-hex string; false when it is neither.
bool NumberOf(const nlohmann::json& value, uint64_t* out) {
  if (value.is_number_unsigned()) {
    *out = value.get<uint64_t>();
    return true;
  }
  if (value.is_number_integer()) {
    if (value.get<int64_t>() < 0) {
      return false;
    }
    *out = static_cast<uint64_t>(value.get<int64_t>());
    return true;
  }
  if (!value.is_string()) {
    return false;
  }
  const std::string s = value.get<std::string>();
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const size_t first = hex ? 2 : 0;
  if (s.size() == first) {
    return false;
  }
  uint64_t v = 0;
  for (size_t i = first; i < s.size(); ++i) {
    const int d = hex ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (d < 0 || v > (UINT64_MAX >> 4)) {
      return false;
    }
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

}  // namespace

Guid Guid::Parse(const std::string& text) {
  // 8-4-4-4-12 hex digits; the first three groups are stored little-endian.
  static const size_t kGroups[] = {8, 4, 4, 4, 12};
  std::string digits;
  size_t at = 0;
  for (size_t g = 0; g < 5; ++g) {
    for (size_t i = 0; i < kGroups[g]; ++i, ++at) {
      if (at >= text.size() || HexDigit(text[at]) < 0) {
        throw ProfileError("\"" + text + "\" is not a GUID (8-4-4-4-12 hex digits)");
      }
      digits += text[at];
    }
    if (g < 4 && (at >= text.size() || text[at++] != '-')) {
      throw ProfileError("\"" + text + "\" is not a GUID (8-4-4-4-12 hex digits)");
    }
  }
  if (at != text.size()) {
    throw ProfileError("\"" + text + "\" is not a GUID (8-4-4-4-12 hex digits)");
  }
  uint8_t raw[16];
  for (size_t i = 0; i < 16; ++i) {
    raw[i] = static_cast<uint8_t>(HexDigit(digits[2 * i]) << 4 | HexDigit(digits[2 * i + 1]));
  }
  Guid guid;
  const size_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < 16; ++i) {
    guid.bytes[i] = raw[order[i]];
  }
  return guid;
}

std::string Guid::ToString() const {
  char text[40];
  const auto& b = bytes;
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

std::u16string WideName(const std::string& text) {
  // UTF-8 to UTF-16; a byte that starts no valid sequence stands for U+FFFD.
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    size_t length = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      length = 1;
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07u;
    }
    bool valid = length != 0 && i + length <= n;
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (p[i + k] & 0xC0) == 0x80;
      code = code << 6 | (p[i + k] & 0x3Fu);
    }
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid =
        valid && code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += length;
  }
  return out;
}

std::string NarrowName(const std::u16string& wide) {
  // UTF-16 to UTF-8; a surrogate without its partner stands for U+FFFD.
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t code = wide[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

const VariableStore::Variable* VariableStore::Get(const std::u16string& name,
                                                  const Guid& guid) const {
  auto it = variables_.find({name, guid});
  return it == variables_.end() ? nullptr : &it->second;
}

VariableStore::Variable* VariableStore::Find(const std::u16string& name, const Guid& guid) {
  auto it = variables_.find({name, guid});
  return it == variables_.end() ? nullptr : &it->second;
}

void VariableStore::Set(const std::u16string& name, const Guid& guid, std::vector<uint8_t> data,
                        uint32_t attributes) {
  variables_[{name, guid}] = Variable{std::move(data), attributes};
}

bool VariableStore::Remove(const std::u16string& name, const Guid& guid) {
  return variables_.erase({name, guid}) != 0;
}

void VariableStore::Load(const nlohmann::json& variables, const std::string& origin,
                         const std::string& base) {
  auto fail = [&origin](const std::string& where, const std::string& what) {
    throw ProfileError(origin + ": " + where + ": " + what);
  };
  if (!variables.is_object()) {
    fail(base.empty() ? "/" : base, "expected an object keyed by variable name");
  }
  std::map<std::pair<std::u16string, Guid>, Variable> loaded;
  for (const auto& [key, entry] : variables.items()) {
    if (entry.is_null()) {
      continue;
    }
    const std::string where = base + "/" + key;
    if (!entry.is_object()) {
      fail(where, "expected {\"guid\", \"attributes\", \"size\", \"bytes\"}");
    }
    static const std::vector<std::string> kKeys = {"name", "guid", "attributes", "size", "bytes"};
    for (const auto& [field, value] : entry.items()) {
      if (std::find(kKeys.begin(), kKeys.end(), field) == kKeys.end()) {
        fail(where + "/" + field, UnknownKeyText(field, kKeys));
      }
    }
    std::string name = key;
    if (entry.contains("name")) {
      if (!entry["name"].is_string()) {
        fail(where + "/name", "expected a string");
      }
      name = entry["name"].get<std::string>();
    }
    if (name.empty()) {
      fail(where, "a variable needs a name");
    }
    if (!entry.contains("guid") || !entry["guid"].is_string()) {
      fail(where + "/guid", "expected a GUID text");
    }
    Guid guid;
    try {
      guid = Guid::Parse(entry["guid"].get<std::string>());
    } catch (const ProfileError& e) {
      fail(where + "/guid", e.what());
    }
    uint64_t attributes = 7;
    if (entry.contains("attributes") &&
        (!NumberOf(entry["attributes"], &attributes) || attributes > 0xFFFFFFFFull)) {
      fail(where + "/attributes", "expected a 32-bit number");
    }
    uint64_t size = 0;
    if (!entry.contains("size") || !NumberOf(entry["size"], &size) || size > 0x100000) {
      fail(where + "/size", "expected the variable's size in bytes (at most 1 MB)");
    }
    std::vector<uint8_t> data(static_cast<size_t>(size), 0);
    if (entry.contains("bytes")) {
      const nlohmann::json& bytes = entry["bytes"];
      if (!bytes.is_object()) {
        fail(where + "/bytes", "expected an object of offset: byte");
      }
      for (const auto& [offsetText, value] : bytes.items()) {
        uint64_t offset = 0;
        uint64_t byte = 0;
        if (!NumberOf(nlohmann::json(offsetText), &offset) || offset >= size) {
          fail(where + "/bytes/" + offsetText, "an offset inside the variable's size");
        }
        if (!NumberOf(value, &byte) || byte > 0xFF) {
          fail(where + "/bytes/" + offsetText, "expected a byte value");
        }
        data[static_cast<size_t>(offset)] = static_cast<uint8_t>(byte);
      }
    }
    loaded[{WideName(name), guid}] = Variable{std::move(data), static_cast<uint32_t>(attributes)};
  }
  variables_ = std::move(loaded);
  saved_ = variables_;
}

nlohmann::json VariableStore::ToJson() const {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, variable] : variables_) {
    const std::string name = NarrowName(key.first);
    nlohmann::json entry = {{"guid", key.second.ToString()},
                            {"attributes", variable.attributes},
                            {"size", variable.data.size()}};
    nlohmann::json bytes = nlohmann::json::object();
    for (size_t i = 0; i < variable.data.size(); ++i) {
      if (variable.data[i] != 0) {
        bytes[std::to_string(i)] = variable.data[i];
      }
    }
    entry["bytes"] = std::move(bytes);
    // Two variables of one name under different GUIDs keep apart by their key (and a key that
    // some other variable's name took already gets a number).
    std::string slot = name;
    if (out.contains(slot)) {
      slot = name + " " + key.second.ToString();
      for (int n = 2; out.contains(slot); ++n) {
        slot = name + " " + key.second.ToString() + " #" + std::to_string(n);
      }
      entry["name"] = name;
    }
    out[slot] = std::move(entry);
  }
  return out;
}

bool VariableStore::Changed() const {
  if (variables_.size() != saved_.size()) {
    return true;
  }
  for (auto a = variables_.begin(), b = saved_.begin(); a != variables_.end(); ++a, ++b) {
    if (a->first != b->first || a->second.data != b->second.data ||
        a->second.attributes != b->second.attributes) {
      return true;
    }
  }
  return false;
}

void VariableStore::Persist(const std::filesystem::path& directory) {
  if (!Changed()) {
    return;
  }
  WriteFileAtomically(directory / kVariablesFile, ToJson().dump(2) + "\n");
  saved_ = variables_;
}

std::string VariableStore::Summary() const {
  std::ostringstream out;
  out << variables_.size() << " variables";
  return out.str();
}

}  // namespace vboard
