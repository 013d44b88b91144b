#include "core/registry.h"

#include "core/plugin_state.h"

#include "core/host.h"
#include "core/trace.h"
#include "platform/driver.h"
#include "platform/hardware.h"

namespace {

alignas(16) uint8_t g_itemPool[ITEM_POOL_SIZE];
uint32_t g_itemPoolUsed;

void RecordBuild(const ItemRow& row, ItemForm form) {
  if (ItemBuildRecord.count >= ITEM_TABLE_SLOTS) {
    return;
  }
  ItemBuildEntry& entry = ItemBuildRecord.entries[ItemBuildRecord.count];
  entry.slot = static_cast<uint8_t>(row.slot);
  entry.form = form;
  entry.row = &row;
  ++ItemBuildRecord.count;
}

// The item did not answer (it gave up early, e.g. the ACPI global lock stayed taken). The
// host gets its record back with STATUS_PENDING still in it, so it can tell "not answered"
// from "tried and failed"; the trace names the item.
void ReportUnanswered(C_ITEM* item) {
  ItemDescriptor descriptor{};
  item->GetInfo(&descriptor);
  TRACE("item %08X did not answer\n", descriptor.id);
}

// ---- The per-slot host callbacks: one function per slot and role ----

template <uint32_t Slot>
HOST_CALLBACK void GetInfoThunk(ItemDescriptor* descriptor) {
  ItemTable[Slot]->GetInfo(descriptor);
}
template <uint32_t Slot>
HOST_CALLBACK ItemStatus* GetItemThunk(ItemStatus* status) {
  return InvokeGetItem(ItemTable[Slot], status);
}
template <uint32_t Slot>
HOST_CALLBACK ItemStatus* SetItemThunk(ItemStatus* status) {
  return InvokeSetItem(ItemTable[Slot], status);
}

template <size_t... Slot>
constexpr auto MakeCallbackTable(item_rows::IndexList<Slot...>) {
  struct Table {
    SlotCallbacks slot[sizeof...(Slot)];
  };
  return Table{{{&GetInfoThunk<Slot>, &GetItemThunk<Slot>, &SetItemThunk<Slot>}...}};
}

constexpr auto kCallbacks = MakeCallbackTable(item_rows::MakeIndexList<ITEM_TABLE_SLOTS>::Type{});

}  // namespace

C_ITEM* ItemTable[ITEM_TABLE_SLOTS];
ItemBuildLog ItemBuildRecord;

void* ItemPoolAlloc(uint32_t size) {
  const uint32_t start = g_itemPoolUsed;
  // A request that would wrap the count around counts as exhausting the pool, so the
  // refusal stays sticky.
  const uint32_t end = size > 0xFFFFFFFFu - start ? 0xFFFFFFFFu : start + size;
  g_itemPoolUsed = end;
  if (end <= ITEM_POOL_SIZE) {
    return g_itemPool + start;
  }
  return nullptr;
}

uint32_t ItemPoolUsed() {
  return g_itemPoolUsed;
}

void SlotGetItem(uint32_t slot, ItemStatus* status) {
  C_ITEM* item = ItemInSlot(slot);
  if (item == nullptr) {
    status->status = STATUS_FAILED;
    return;
  }
  item->GetItem(status);
}

void SlotSetItem(uint32_t slot, ItemStatus* status) {
  C_ITEM* item = ItemInSlot(slot);
  if (item == nullptr) {
    status->status = STATUS_FAILED;
    return;
  }
  item->SetItem(status);
}

// The pool (its count and the bytes handed out), the item table and the build record, as at load.
void ResetRegistryState() {
  const uint32_t used = g_itemPoolUsed < ITEM_POOL_SIZE ? g_itemPoolUsed : ITEM_POOL_SIZE;
  FillBytes(g_itemPool, 0, used);
  g_itemPoolUsed = 0;
  for (auto& slot : ItemTable) {
    slot = nullptr;
  }
  ItemBuildRecord.count = 0;
  for (ItemBuildEntry& entry : ItemBuildRecord.entries) {
    entry = ItemBuildEntry{};
  }
}

void ResetPluginState() {
  ResetRegistryState();
  ResetTraceState();
  ResetPlatformState();
  ResetOverclockingState();
  ResetFanState();
  ResetHwmonState();
  ResetPowerState();
  ResetBootState();
}

ItemStatus* InvokeGetItem(C_ITEM* item, ItemStatus* status) {
  status->status = STATUS_PENDING;
  item->GetItem(status);
  if (status->status == STATUS_PENDING) {
    ReportUnanswered(item);
  }
  return status;
}

ItemStatus* InvokeSetItem(C_ITEM* item, ItemStatus* status) {
  status->status = STATUS_PENDING;
  item->SetItem(status);
  if (status->status == STATUS_PENDING) {
    ReportUnanswered(item);
  }
  return status;
}

void RunGroupChain(GroupChainFn chain) {
  ItemConstructor next = chain();
  while (next.fn != nullptr) {
    next = next.fn();
  }
}

void BuildItem(const ItemRow& row) {
  ItemDescriptor descriptor{};
  descriptor.id = row.id;
  if (row.form == REGISTERED) {
    descriptor.name = row.name;
    descriptor.flags = row.words.flags;
    descriptor.defaultValue = row.words.defaultValue;
    descriptor.base = row.words.base;
    descriptor.step = row.words.step;
    descriptor.count = row.words.count;
    descriptor.options = row.words.options;
    descriptor.minimum = row.words.minimum;
    descriptor.maximum = row.words.maximum;
    TRACE("to initialize item %08X\n", row.id);
  }
  void* memory = ItemPoolAlloc(row.make.objectSize);
  // An exhausted pool leaves the slot empty: the item is neither described nor registered.
  if (memory == nullptr || row.slot >= ITEM_TABLE_SLOTS) {
    return;
  }
  C_ITEM* item = row.make.build(memory, &descriptor, &row.make.args);
  ItemTable[row.slot] = item;
  if (row.form == HIDDEN) {
    RecordBuild(row, ITEM_FORM_HIDDEN);
    return;
  }
  // The class constructor may have turned the item internal after probing the hardware.
  item->GetInfo(&descriptor);
  if ((descriptor.flags & ITEM_FLAG_INTERNAL) != 0) {
    TRACE("register internal item %08X\n", row.id);
    RecordBuild(row, ITEM_FORM_INTERNAL);
    return;
  }
  TRACE("register item %08X\n", row.id);
  RecordBuild(row, ITEM_FORM_REGISTERED);
  const SlotCallbacks& callbacks = kCallbacks.slot[row.slot];
  Register(callbacks.getInfo, callbacks.getItem, callbacks.setItem);
}
