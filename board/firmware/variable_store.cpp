/*
 * Converts vendor GUIDs and variable names between text and their in-memory forms, and keeps the
 * variables in a map ordered by name, then GUID. Find hands out a pointer into that map, so a
 * caller can alter bytes without the store hearing of it. Changed therefore compares the live map
 * with a second full copy, which Replace renews. GUID text is parsed strictly and throws, while
 * name conversion puts U+FFFD for bad input and goes on.
 */
#include "board/firmware/variable_store.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "board/bytes.h"
#include "board/profile.h"

namespace vboard {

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
    // The dash is consumed inside the test, and only when text is left, so a short text throws
    // before it is read past its end.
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
  // Entry i names the text byte that goes to memory byte i: EC87D643 is stored as 43 D6 87 EC,
  // while the last two groups keep their order.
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
    // A sequence cut off by the end of the text fails here, which keeps the reads of p[i + k] in
    // bounds.
    bool valid = length != 0 && i + length <= n;
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (p[i + k] & 0xC0) == 0x80;
      code = code << 6 | (p[i + k] & 0x3Fu);
    }
    // The smallest code each length may carry, indexed by length; it refuses overlong forms such
    // as C0 80, which decodes to 0, below 0x80.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid =
        valid && code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      out += u'\uFFFD';
      // Only one byte is skipped, so a cut-off E2 82 at the end gives two U+FFFD.
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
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
      // Different lone surrogates narrow to the same text, so such a name does not survive a round
      // trip.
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

// The pointer holds until this variable is removed or Replace swaps the contents; adding other
// variables does not move it.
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

void VariableStore::Replace(Variables variables) {
  variables_ = std::move(variables);
  saved_ = variables_;
}

bool VariableStore::Changed() const {
  if (variables_.size() != saved_.size()) {
    return true;
  }
  // Equal sizes let one end test serve both iterators. Both maps sort alike, so a key mismatch
  // means the sets of variables differ; a value changed and then put back counts as unchanged.
  for (auto a = variables_.begin(), b = saved_.begin(); a != variables_.end(); ++a, ++b) {
    if (a->first != b->first || a->second.data != b->second.data ||
        a->second.attributes != b->second.attributes) {
      return true;
    }
  }
  return false;
}

std::string VariableStore::Summary() const {
  std::ostringstream out;
  out << variables_.size() << " variables";
  return out.str();
}

}  // namespace vboard
