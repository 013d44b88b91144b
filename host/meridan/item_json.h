// An item and the answer of one of its calls in the words `meridan --json` uses: ids as 0x-hex,
// statuses by value and by name, the descriptor's raw words. The server answers with the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/item.h"

namespace meridan {

// "DONE", "DONE|DEFAULT", "OUT_OF_RANGE", "PENDING", "FAILED", unknown bits in hex.
std::string StatusNames(uint32_t status);
// "registered", "internal", "hidden".
const char* FormName(uint8_t form);

// The descriptor's words: id, name, flags, defaultValue, base, step, count, options, minimum,
// maximum (options as their names, null for an option not offered).
nlohmann::ordered_json DescriptorJson(const ItemDescriptor& d);

// A call's answer: id, status, value (null for PENDING, which nothing answered), bufferSize,
// and for a buffered call the words the item filled (never beyond `words`) with, for a DONE
// answer (IsDone), the field records decoded when they are a field list.
nlohmann::ordered_json StatusJson(const ItemDescriptor& d, const ItemStatus& status,
                                  const std::vector<uint32_t>& words, bool buffered);

}  // namespace meridan
