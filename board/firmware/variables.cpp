// The UEFI variable store and the variable mailbox's SMI handler.
//
// A request names a variable (UTF-16 name and GUID), an offset and a width of 1, 2 or 4 bytes.
// A read answers the little-endian value of those bytes in the request's value word; a write
// stores the low `width` bytes of the value word. A request the firmware cannot serve (no such
// variable, a field that does not lie wholly inside the variable's data, another width)
// answers 0 to a read and changes nothing on a write; the log line says why.
#include "board/firmware/variables.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "board/bytes.h"

namespace vboard {

std::string VariableMailboxFirmware::Serve() {
  ++requests_;
  uint8_t request[kRequestSize];
  if (!board_.Memory().Read(mailbox_, request, sizeof request)) {
    board_.Log().RecordEvent(Event{"variables", "request", {{"outcome", "mailbox not in RAM"}}});
    return "variable request: the mailbox at " + Hex(mailbox_, 8) + " is not in RAM";
  }
  uint32_t words[4];
  std::memcpy(words, request, sizeof words);
  const uint32_t offset = words[0];
  const uint32_t width = words[1];
  const uint32_t value = words[2];
  const uint32_t command = words[3];
  Guid guid;
  std::memcpy(guid.bytes.data(), request + 16, 16);
  // The name field holds at most 120 units; without a terminator the name ends with the field.
  std::u16string name;
  for (size_t i = 32; i + 1 < kRequestSize; i += 2) {
    const auto unit = static_cast<char16_t>(request[i] | request[i + 1] << 8);
    if (unit == 0) {
      break;
    }
    name += unit;
  }

  // One event per request, whatever its outcome.
  const auto record = [&](const char* commandName, uint32_t answered, const char* outcome) {
    board_.Log().RecordEvent(Event{"variables",
                                   "request",
                                   {{"command", commandName},
                                    {"name", NarrowName(name)},
                                    {"guid", guid.ToString()},
                                    {"offset", offset},
                                    {"width", width},
                                    {"value", answered},
                                    {"outcome", outcome}}});
  };

  const bool read = command == kCommandRead;
  if (!read && command != kCommandWrite) {
    record(Hex(command, 8).c_str(), value, "unknown command");
    return "variable request with unknown command " + Hex(command, 8) + " (ignored)";
  }
  const char* commandName = read ? "read" : "write";
  std::ostringstream text;
  text << "variable " << commandName << " " << NarrowName(name) << " offset " << offset << " width "
       << width;

  const char* refusal = nullptr;
  VariableStore::Variable* variable = store_.Find(name, guid);
  if (!variable) {
    refusal = "no such variable";
  } else if (width != 1 && width != 2 && width != 4) {
    refusal = "width not 1, 2 or 4";
  } else if (offset > variable->data.size() || width > variable->data.size() - offset) {
    refusal = "past the end of the data";
  }
  if (refusal) {
    if (read) {
      board_.Memory().Write32(mailbox_ + 8, 0);
      text << " -> 0 (" << refusal << ")";
    } else {
      text << " (" << refusal << ", dropped)";
    }
    if (!variable) {
      text << " {" << guid.ToString() << "}";
    }
    record(commandName, read ? 0 : value, refusal);
    return text.str();
  }

  if (read) {
    // A firmware that answers a whole dword reads the bytes that follow the field as well, as
    // far as the data goes.
    const size_t answered =
        answersDword_ ? std::min<size_t>(4, variable->data.size() - offset) : width;
    uint32_t answer = 0;
    for (uint32_t i = 0; i < answered; ++i) {
      answer |= static_cast<uint32_t>(variable->data[offset + i]) << (8 * i);
    }
    board_.Memory().Write32(mailbox_ + 8, answer);
    text << " -> " << Hex(answer, 2 * static_cast<unsigned>(answered));
    record(commandName, answer, "served");
  } else {
    for (uint32_t i = 0; i < width; ++i) {
      variable->data[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    const uint32_t stored = value & (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
    text << " <- " << Hex(stored, 2 * width);
    record(commandName, stored, "served");
  }
  return text.str();
}

std::string VariableMailboxFirmware::Summary() const {
  return "mailbox " + Hex(mailbox_, 8) + " (" + std::to_string(size_) + " bytes), SMI " +
         Hex(kSmiValue, 2);
}

}  // namespace vboard
