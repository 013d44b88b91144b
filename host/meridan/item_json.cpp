/*
 * Builds the JSON for an item's descriptor and for a call's answer, and the names of statuses and
 * forms that the text output shares. The objects are ordered_json, so keys appear in the order
 * they are first assigned. StatusJson hands a DONE answer's buffer to ParseFieldList and adds the
 * decoded records beside the raw words when they fit that layout.
 */
#include "host/meridan/item_json.h"

#include <algorithm>
#include <utility>

#include "core/registry.h"
#include "host/common/tool_support.h"
#include "host/meridan/buffer_view.h"
#include "host/meridan/readable.h"

namespace meridan {

namespace {

using Json = nlohmann::ordered_json;
using tools::Hex32;

// A missing option table gives null rather than an empty array. A null entry keeps its place, so
// the array index remains the option's index.
Json OptionsJson(const ItemDescriptor& d) {
  if (d.options == nullptr) {
    return nullptr;
  }
  Json options = Json::array();
  for (uint32_t i = 0; i < d.count && i < kMaxOptions; ++i) {
    if (d.options[i] == nullptr) {
      options.push_back(nullptr);
    } else {
      options.push_back(d.options[i]);
    }
  }
  return options;
}

}  // namespace

std::string StatusNames(uint32_t status) {
  // PENDING and FAILED are compared as whole words, before the status is taken apart into bits.
  if (status == STATUS_PENDING) {
    return "PENDING";
  }
  if (status == STATUS_FAILED) {
    return "FAILED";
  }
  static const std::pair<uint32_t, const char*> kBits[] = {
      {STATUS_DONE, "DONE"},
      {STATUS_UNSUPPORTED, "UNSUPPORTED"},
      {STATUS_DEFAULT, "DEFAULT"},
      {STATUS_BUFFER_TOO_SMALL, "BUFFER_TOO_SMALL"},
      {STATUS_OUT_OF_RANGE, "OUT_OF_RANGE"},
  };
  std::string names;
  uint32_t rest = status;
  for (const auto& [bit, name] : kBits) {
    if ((status & bit) == 0) {
      continue;
    }
    if (!names.empty()) {
      names += '|';
    }
    names += name;
    rest &= ~bit;
  }
  // Bits the table does not know are joined into one hex word, so they stay visible beside the
  // known names.
  if (rest != 0) {
    if (!names.empty()) {
      names += '|';
    }
    names += Hex32(rest);
  }
  return names;
}

const char* FormName(uint8_t form) {
  switch (form) {
    case ITEM_FORM_REGISTERED:
      return "registered";
    case ITEM_FORM_INTERNAL:
      return "internal";
    case ITEM_FORM_HIDDEN:
      return "hidden";
    default:
      return "unknown";
  }
}

Json DescriptorJson(const ItemDescriptor& d) {
  Json item;
  item["id"] = Hex32(d.id);
  item["name"] = d.name != nullptr ? Json(d.name) : Json(nullptr);
  item["flags"] = Hex32(d.flags);
  item["defaultValue"] = d.defaultValue;
  item["base"] = Hex32(d.base);
  item["step"] = d.step;
  item["count"] = d.count;
  item["options"] = OptionsJson(d);
  item["minimum"] = d.minimum;
  item["maximum"] = d.maximum;
  return item;
}

Json StatusJson(const ItemDescriptor& d, const ItemStatus& status,
                const std::vector<uint32_t>& words, bool buffered) {
  // Rounded down to whole words and capped by the vector: with 64 words, a bufferSize of 10 gives
  // 2 and one of 4096 gives 64.
  const size_t filled = std::min<size_t>(status.bufferSize / 4, words.size());
  Json result;
  result["id"] = Hex32(d.id);
  result["status"] = Hex32(status.status);
  // A status nothing answered carries no value; only a DONE answer's words are decoded.
  result["value"] = status.status != STATUS_PENDING ? Json(status.value) : Json(nullptr);
  result["bufferSize"] = status.bufferSize;
  if (buffered) {
    result["buffer"] =
        std::vector<uint32_t>(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(filled));
  }
  const bool decoded = buffered && IsDone(status.status);
  // Without a DONE answer or a well-formed list the optional is empty, and "fields" is left out
  // rather than set to null.
  if (const auto fields = decoded ? ParseFieldList(words.data(), filled) : std::nullopt) {
    result["fields"] = FieldListJson(d.id, *fields);
  }
  return result;
}

}  // namespace meridan
