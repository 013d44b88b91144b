// FormatTrace with random formats and arguments, against a plain model of what it prints.
//
// Input: the format up to the first NUL, then the arguments: each conversion that takes one
// reads four bytes (a number) or, for %s, the next NUL-terminated text (a null pointer when the
// input has run out).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/trace.h"

namespace {

constexpr size_t kMaxArguments = 16;

struct Argument {
  bool text = false;
  uint32_t number = 0;
  const char* string = nullptr;
};

// What FormatTrace prints for the format and arguments: CR LF for "\n", no "\r", the
// conversions, and at most 127 characters.
std::string Model(const char* format, const std::vector<Argument>& arguments) {
  std::string out;
  size_t next = 0;
  auto number = [&out](uint32_t value, uint32_t radix, bool zero, uint64_t width) {
    std::string digits;
    do {
      const uint32_t d = value % radix;
      digits.insert(digits.begin(), static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10)));
      value /= radix;
    } while (value != 0);
    for (uint64_t fill = digits.size(); fill < width && out.size() < 200; ++fill) {
      out += zero ? '0' : ' ';
    }
    out += digits;
  };
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p == '\n') {
      out += "\r\n";
      continue;
    }
    if (*p == '\r') continue;
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    bool zero = false;
    uint32_t width = 0;  // the formatter keeps the width in 32 bits
    while (*p == '0') {
      zero = true;
      ++p;
    }
    while (*p >= '0' && *p <= '9') {
      width = width * 10 + static_cast<uint32_t>(*p - '0');
      ++p;
    }
    if (*p == '\0') break;
    switch (*p) {
      case 'x':
      case 'X':
        number(arguments[next++].number, 16, zero, width);
        break;
      case 'u':
        number(arguments[next++].number, 10, zero, width);
        break;
      case 'd': {
        const auto value = static_cast<int32_t>(arguments[next++].number);
        if (value < 0) out += '-';
        const uint32_t magnitude =
            value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        number(magnitude, 10, zero, width);
        break;
      }
      case 'c':
        out += static_cast<char>(arguments[next++].number & 0xFF);
        break;
      case 's': {
        const char* text = arguments[next++].string;
        out += text ? text : "Null";
        break;
      }
      case '%':
        out += '%';
        break;
      default:
        break;
    }
  }
  // Cut after the 127th character; a NUL among the characters (from %c) ends the C text.
  if (out.size() > TRACE_BUFFER_SIZE - 1) out.resize(TRACE_BUFFER_SIZE - 1);
  return std::string(out.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t end = input.find('\0');
  const std::string format = input.substr(0, end);
  size_t at = end == std::string::npos ? input.size() : end + 1;

  // The arguments the format's conversions take, parsed as the formatter parses them.
  std::vector<Argument> arguments;
  std::vector<std::string> texts;
  texts.reserve(kMaxArguments);
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i >= format.size()) break;
    const char c = format[i];
    if (c != 'x' && c != 'X' && c != 'u' && c != 'd' && c != 'c' && c != 's') continue;
    if (arguments.size() == kMaxArguments) return -1;  // more than the call passes
    Argument a;
    if (c == 's') {
      a.text = true;
      if (at < input.size()) {
        const size_t stop = input.find('\0', at);
        texts.push_back(
            input.substr(at, stop == std::string::npos ? std::string::npos : stop - at));
        at = stop == std::string::npos ? input.size() : stop + 1;
        a.string = texts.back().c_str();
      }
    } else {
      uint8_t bytes[4] = {};
      for (size_t k = 0; k < 4 && at < input.size(); ++k)
        bytes[k] = static_cast<uint8_t>(input[at++]);
      std::memcpy(&a.number, bytes, 4);
    }
    arguments.push_back(a);
  }
  uintptr_t words[kMaxArguments] = {};
  for (size_t i = 0; i < arguments.size(); ++i) {
    words[i] = arguments[i].text ? reinterpret_cast<uintptr_t>(arguments[i].string)
                                 : static_cast<uintptr_t>(arguments[i].number);
  }
  while (arguments.size() < kMaxArguments) arguments.push_back({});

  // Every argument travels as one machine word, as the plug-in's callers pass them.
  const char* text = FormatTrace(format.c_str(), words[0], words[1], words[2], words[3], words[4],
                                 words[5], words[6], words[7], words[8], words[9], words[10],
                                 words[11], words[12], words[13], words[14], words[15]);
  if (std::strlen(text) > TRACE_BUFFER_SIZE - 1) std::abort();
  if (Model(format.c_str(), arguments) != text) std::abort();
  return 0;
}
