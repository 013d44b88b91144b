// Items: the records that cross the boundary to the host and the generic item classes.
//
// ItemDescriptor and ItemStatus are read and written by the host word by word, so their
// layouts are fixed; in 32-bit builds every word sits at its word offset.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---- ItemId: group in bits 31-24, kind in bits 23-16, index in bits 15-0 ----
using ItemId = uint32_t;

constexpr ItemId MakeItemId(uint32_t group, uint32_t kind, uint32_t index) {
  return (group & 0xFFu) << 24 | (kind & 0xFFu) << 16 | (index & 0xFFFFu);
}
constexpr uint32_t ItemGroup(ItemId id) {
  return id >> 24;
}
constexpr uint32_t ItemKind(ItemId id) {
  return (id >> 16) & 0xFFu;
}
constexpr uint32_t ItemIndex(ItemId id) {
  return id & 0xFFFFu;
}
// The marker that opens a group chain: the group over 0x0600A0.
constexpr ItemId GroupMarkerId(uint32_t group) {
  return MakeItemId(group, 0x06, 0xA0);
}

// Kind codes the host interprets.
constexpr uint32_t ITEM_KIND_FREQUENCY = 0x01;
constexpr uint32_t ITEM_KIND_VOLTAGE = 0x02;
constexpr uint32_t ITEM_KIND_TEMPERATURE = 0x03;
constexpr uint32_t ITEM_KIND_FAN_SPEED = 0x04;
constexpr uint32_t ITEM_KIND_NUMBER = 0x06;
constexpr uint32_t ITEM_KIND_SWITCH = 0x07;
constexpr uint32_t ITEM_KIND_CHOICE = 0x08;
constexpr uint32_t ITEM_KIND_BUFFER = 0x0D;

// ---- Flags of the descriptor ----
// The only flag the plug-in itself tests: an item whose descriptor carries it once its class
// constructor has probed the hardware stays out of the host's sight.
constexpr uint32_t ITEM_FLAG_INTERNAL = 0x04000000;
// Passed to the host as the group tables give them; the plug-in never interprets them.
constexpr uint32_t ITEM_FLAG_BIT30 = 0x40000000;
constexpr uint32_t ITEM_FLAG_BIT29 = 0x20000000;
constexpr uint32_t ITEM_FLAG_BIT27 = 0x08000000;

// ---- Status values of ItemStatus.status ----
constexpr uint32_t STATUS_PENDING = 0xFFFFFFFF;
constexpr uint32_t STATUS_FAILED = 0x00;
constexpr uint32_t STATUS_DONE = 0x01;
constexpr uint32_t STATUS_UNSUPPORTED = 0x02;
constexpr uint32_t STATUS_DEFAULT = 0x20;
constexpr uint32_t STATUS_BUFFER_TOO_SMALL = 0x40;
constexpr uint32_t STATUS_OUT_OF_RANGE = 0x80;

// ItemStatus.operation bit 0: store and apply the value.
constexpr uint32_t OPERATION_APPLY = 0x01;

// The ten words the host shows for an item. Words an item does not use are 0.
struct ItemDescriptor {
  ItemId id;
  const char* name;  // null for group markers and hidden items
  uint32_t flags;
  uint32_t defaultValue;
  uint32_t base;  // bits 23-0 first value, bits 31-24 the host's scale code
  uint32_t step;
  uint32_t count;
  const char* const* options;  // count entries, a null entry is an option not offered
  uint32_t minimum;
  uint32_t maximum;
};

// The record through which the host (or another item) reads and writes an item.
struct ItemStatus {
  uint32_t status;
  uint32_t reserved1;
  uint32_t value;
  uint32_t operation;
  uint32_t reserved4;
  uint32_t reserved5;
  uint32_t bufferSize;  // caller's buffer size in; bytes filled out
  void* buffer;         // kind 0x0D: a record, or 32-bit words ended by -1
};

// The host reads both records word by word: in 32-bit builds every word sits at its word offset.
constexpr bool kHostLayout = sizeof(void*) == 4;
static_assert(!kHostLayout || sizeof(ItemDescriptor) == 40, "the descriptor record is 40 bytes");
static_assert(!kHostLayout ||
              (offsetof(ItemDescriptor, name) == 4 && offsetof(ItemDescriptor, options) == 28 &&
               offsetof(ItemDescriptor, maximum) == 36));
static_assert(!kHostLayout || offsetof(ItemStatus, status) == 0);
static_assert(!kHostLayout || offsetof(ItemStatus, value) == 8);
static_assert(!kHostLayout || offsetof(ItemStatus, operation) == 12);
static_assert(!kHostLayout || offsetof(ItemStatus, bufferSize) == 24);
static_assert(!kHostLayout || offsetof(ItemStatus, buffer) == 28);
static_assert(!kHostLayout || sizeof(ItemStatus) == 32);

// Whether a descriptor offers a value: an index below `count`, and where the descriptor names
// options, one whose name is not null (a null entry is an option the host is not offered). A
// descriptor whose `count` is 0 describes no range (hidden items, values in their own units),
// and every value passes.
bool DescriptorOffers(const ItemDescriptor& descriptor, uint32_t value);

// ---- Generic item classes ----
//
// Every item object starts with its class's table of virtual operations, in the slot order
// GetInfo, GetItem, SetItem (C_ITEM), then ReadValue, WriteValue (C_STORED_ITEM family),
// followed by the item's own copy of its descriptor. Objects live in the item pool for the
// life of the process and are never destroyed, so there is no destructor.

class C_ITEM {
 public:
  // The descriptor is copied at once; class constructors may adjust the copy after probing.
  explicit C_ITEM(const ItemDescriptor* descriptor);

  virtual void GetInfo(ItemDescriptor* destination);
  virtual void GetItem(ItemStatus* status);
  virtual void SetItem(ItemStatus* status);

 protected:
  // The one rule for values a host writes: a value the item's descriptor does not offer is
  // answered STATUS_OUT_OF_RANGE before anything is touched. True when status was so answered
  // and the caller must stop.
  bool RefusesUnofferedValue(ItemStatus* status) const;

  ItemDescriptor descriptor_;
};

// Answers its descriptor's defaultValue (group markers, closing constants).
class C_CONST_ITEM : public C_ITEM {
 public:
  explicit C_CONST_ITEM(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {}
  void GetItem(ItemStatus* status) override;
};

// Answers a value fixed when it is built.
class C_VALUE_ITEM : public C_ITEM {
 public:
  C_VALUE_ITEM(const ItemDescriptor* descriptor, uint32_t value)
      : C_ITEM(descriptor), fixedValue_(value) {}
  void GetItem(ItemStatus* status) override;

 protected:
  uint32_t fixedValue_;
};

// A value with a backing store, read at most once and cached. A store that reads -1 cannot
// be cached, so such an item reads again on every GetItem. SetItem refuses a value the
// descriptor does not offer, whatever the operation, and then neither caches nor writes it.
//
// ReadValue and WriteValue answer whether the store was reached. A read that was not answers
// GetItem with STATUS_FAILED (value holds what the read left, 0 for a variable) and caches
// nothing, so the next GetItem reads again; an applied write that was not answers SetItem with
// STATUS_FAILED and leaves the cache as it was. The base class has no store: it reads -1 and writes
// nowhere, and both succeed.
class C_STORED_ITEM : public C_ITEM {
 public:
  explicit C_STORED_ITEM(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {}
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;
  virtual bool ReadValue(uint32_t* destination);
  virtual bool WriteValue(uint32_t value);

 protected:
  uint32_t cachedValue_ = 0xFFFFFFFF;
};
