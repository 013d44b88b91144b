// The processor's internal voltages (cores, system agent, L2, ring) as buffer items: each
// item's value is a list of three fields (offset, target, target mode) of one mailbox domain.
#pragma once

#include <stdint.h>

#include "core/item.h"

// One field of the list: the field number and what the host needs to offer its values.
struct VoltageSubItem {
  uint32_t field;  // VOLTAGE_FIELD_*
  uint32_t value;  // index of the current value
  uint32_t flags;
  uint32_t defaultValue;
  uint32_t base;
  uint32_t step;
  uint32_t count;
};

constexpr uint32_t VOLTAGE_FIELD_OFFSET = 0;
constexpr uint32_t VOLTAGE_FIELD_TARGET = 1;
constexpr uint32_t VOLTAGE_FIELD_MODE = 2;
constexpr uint32_t VOLTAGE_LIST_END = 0xFFFFFFFF;
constexpr uint32_t VOLTAGE_FIELDS = 3;
// Three records of seven words and the end marker.
constexpr uint32_t VOLTAGE_IMAGE_WORDS = VOLTAGE_FIELDS * 7 + 1;
constexpr uint32_t VOLTAGE_IMAGE_BYTES = VOLTAGE_IMAGE_WORDS * 4;

// The four items: their mailbox domain and the ranges of their offset and target fields.
struct InternalVoltageRow {
  ItemId id;
  uint8_t domain;
  uint32_t offsetBase;  // raw base word: 0x00FFFC19 is -999
  uint32_t offsetCount;
  uint32_t targetBase;  // mV
  uint32_t targetCount;
  uint32_t targetDefault;
};
extern const InternalVoltageRow kInternalVoltageRows[4];
// The row of an item, or null.
const InternalVoltageRow* FindInternalVoltageRow(ItemId id);

class C_GROUP3_CPU_INTERNAL_VOLTAGE : public C_ITEM {
 public:
  explicit C_GROUP3_CPU_INTERNAL_VOLTAGE(const ItemDescriptor* descriptor);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;

  void GetInternalVoltage(ItemStatus* status, uint8_t domain);
  void SetInternalVoltage(ItemStatus* status, uint8_t domain);

 private:
  VoltageSubItem& Field(uint32_t field) { return image_.fields[field]; }
  // Whether every (field, index) pair of the host's list names an index its field offers.
  bool ListOffered(const ItemStatus* status) const;

  // The buffer image the host receives: three records, then VOLTAGE_LIST_END.
  struct Image {
    VoltageSubItem fields[VOLTAGE_FIELDS];
    uint32_t end;
  };
  static_assert(sizeof(Image) == VOLTAGE_IMAGE_BYTES, "22 words, no padding");
  Image image_;
};
