/*
 * Decodes the words of a buffer item into field records and renders them as text lines or JSON.
 * ParseFieldList comes first: it yields records when the whole buffer fits the layout, and nothing
 * otherwise. FieldListLines and FieldListJson then share FieldName and FieldMeaning, so both
 * outputs label and compute a field alike. No state is kept between calls.
 */
#include "host/meridan/buffer_view.h"

#include <cstdio>

#include "host/common/tool_support.h"

namespace meridan {
namespace {

constexpr uint32_t kListEnd = 0xFFFFFFFF;
constexpr size_t kRecordWords = 7;

// The internal voltages: offset, target and target mode of one processor domain, in mV.
bool IsVoltageList(ItemId item) {
  return ItemGroup(item) == 0x03 && ItemKind(item) == ITEM_KIND_BUFFER;
}

// Null for an item or field without a known name; the text then omits the parentheses and the JSON
// the "name" key.
const char* FieldName(ItemId item, uint32_t field) {
  if (!IsVoltageList(item)) {
    return nullptr;
  }
  switch (field) {
    case 0:
      return "offset";
    case 1:
      return "target";
    case 2:
      return "mode";
    default:
      return nullptr;
  }
}

int64_t FirstValue(uint32_t base) {
  // 24-bit two's complement
  const int64_t low = base & 0xFFFFFF;
  // Subtracting 2^24 restores the sign: 0xFFFC19 is 16776217 and gives -999, while 0x00012C stays
  // 300.
  return (low & 0x800000) != 0 ? low - 0x1000000 : low;
}

}  // namespace

std::optional<std::vector<BufferField>> ParseFieldList(const uint32_t* words, size_t count) {
  std::vector<BufferField> fields;
  size_t at = 0;
  // The marker counts only where a record would start; the same word inside a record is plain
  // data.
  while (at < count && words[at] != kListEnd) {
    if (count - at < kRecordWords) {
      return std::nullopt;
    }
    const uint32_t* w = words + at;
    fields.push_back({w[0], w[1], w[2], w[3], w[4], w[5], w[6]});
    at += kRecordWords;
  }
  // One record and its marker make 8 words: the loop stops at 7, and 7 + 1 matches. A count of 0
  // or a lone marker is refused too.
  if (at + 1 != count || fields.empty()) {
    return std::nullopt;  // no end marker, or words after it
  }
  return fields;
}

std::string FieldMeaning(ItemId item, const BufferField& f) {
  // The sum is signed and 64 bits wide, so a negative first value works: base 0xFFFC19, step 1 and
  // value 1299 give -999 + 1299 = 300.
  const int64_t value = FirstValue(f.base) + static_cast<int64_t>(f.step) * f.value;
  if (!IsVoltageList(item)) {
    return std::to_string(value);
  }
  switch (f.field) {
    case 1:
      // Index 0 asks for no target of its own.
      return f.value == 0 ? "none (0 mV)" : std::to_string(value) + " mV";
    case 2:
      return f.value == 0 ? "adaptive" : (f.value == 1 ? "override" : std::to_string(f.value));
    default:
      return std::to_string(value) + " mV";
  }
}

std::vector<std::string> FieldListLines(ItemId item, const std::vector<BufferField>& fields) {
  std::vector<std::string> lines;
  for (const BufferField& f : fields) {
    const char* name = FieldName(item, f.field);
    lines.push_back("  field " + std::to_string(f.field) +
                    (name ? std::string(" (") + name + ")" : "") + ": value " +
                    std::to_string(f.value) + " = " + FieldMeaning(item, f) + ", flags " +
                    tools::Hex32(f.flags) + ", default " + std::to_string(f.defaultValue) +
                    ", base " + std::to_string(FirstValue(f.base)) + " (" + tools::Hex32(f.base) +
                    "), step " + std::to_string(f.step) + ", count " + std::to_string(f.count));
  }
  lines.push_back("  end of list (0xFFFFFFFF)");
  return lines;
}

nlohmann::ordered_json FieldListJson(ItemId item, const std::vector<BufferField>& fields) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const BufferField& f : fields) {
    nlohmann::ordered_json j;
    j["field"] = f.field;
    if (const char* name = FieldName(item, f.field)) {
      j["name"] = name;
    }
    j["value"] = f.value;
    j["meaning"] = FieldMeaning(item, f);
    j["flags"] = tools::Hex32(f.flags);
    j["default"] = f.defaultValue;
    j["base"] = FirstValue(f.base);
    j["step"] = f.step;
    j["count"] = f.count;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace meridan
