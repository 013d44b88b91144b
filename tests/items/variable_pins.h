// Pins of items that bind a field of a UEFI variable: the request the item sends (variable,
// GUID, offset, width), the value it answers against the board's own bytes, the cache, and the
// write an applied SetItem sends. For every group whose rows are variable items.
#pragma once

#include <cstdint>
#include <string>

#include "board/events.h"

namespace vboard {
class Board;
}

struct VariableFieldPin {
  uint32_t slot;
  std::string name;  // the variable's name
  std::string guid;  // "A3A3B874-7636-4182-BA1E-F52C584494E3"
  uint32_t offset;
  uint32_t width;  // 1, 2 or 4
};

// The event the board's variable firmware records for a request it served.
vboard::Event VariableRequestEvent(const char* command, const VariableFieldPin& pin,
                                   uint32_t value);

// The field's little-endian value in the board's store, or -1 when any byte is missing.
int64_t StoredField(vboard::Board& board, const VariableFieldPin& pin);

// On an item not read before: the first GetItem sends exactly one read of the field and answers
// the stored value (0x21 when it equals the item's default, else 0x01), the second answers from
// the cache without a request, and SetItem with OPERATION_APPLY and `written` sends exactly one
// write of the field and leaves `written` in the store.
void ExpectVariableFieldServes(vboard::Board& board, const VariableFieldPin& pin, uint32_t written);
