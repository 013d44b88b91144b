// Buffer items decoded for people: a list of seven-word field records ended by the word -1
// (the image an internal-voltage item returns) shown field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/item.h"

namespace meridan {

// One record of the list.
struct BufferField {
  uint32_t field;  // field number
  uint32_t value;  // index of the current value
  uint32_t flags;
  uint32_t defaultValue;
  uint32_t base;  // bits 23-0 the first value (signed), bits 31-24 the host's scale code
  uint32_t step;
  uint32_t count;
};

// The records of `words` when they are exactly a list of records and its end marker; nothing
// otherwise (a buffer of another layout, or one cut short).
std::optional<std::vector<BufferField>> ParseFieldList(const uint32_t* words, size_t count);

// What a field's index stands for, e.g. "-999 mV", "300 mV", "none (0 mV)", "override".
std::string FieldMeaning(ItemId item, const BufferField& field);

// Indented text lines, one per field and one for the list end.
std::vector<std::string> FieldListLines(ItemId item, const std::vector<BufferField>& fields);
nlohmann::ordered_json FieldListJson(ItemId item, const std::vector<BufferField>& fields);

}  // namespace meridan
