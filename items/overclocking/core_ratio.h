// Turbo ratio limits of the performance and efficient cores, one core group at a time: the
// host selects a group (0-7, or 0xFF for all) on a core-select item, then reads or writes the
// ratio item. Single-group writes are staged; a write with selection 0xFF commits them to the
// running processor (operation bit 1) or to the firmware's settings (bit 0).
#pragma once

#include <stdint.h>

#include "core/item.h"

constexpr uint32_t CORE_GROUPS = 8;
constexpr uint32_t CORE_SELECT_ALL = 0xFF;
// Operation bit 1: apply to the running processor (tested before OPERATION_APPLY, which
// saves to the firmware's settings here).
constexpr uint32_t OPERATION_APPLY_LIVE = 0x02;

// Staged ratios, 0 = nothing staged for the group. Zero at load, never cleared.
extern uint8_t PerfRatioLive[CORE_GROUPS];
extern uint8_t PerfRatioSaved[CORE_GROUPS];
extern uint8_t EffRatioLive[CORE_GROUPS];
extern uint8_t EffRatioSaved[CORE_GROUPS];
// Performance-core groups of the processor (the performance-core select's count).
extern uint8_t PerfCoreCount;

constexpr uint32_t MSR_PLATFORM_INFO = 0xCE;  // 15:8 max non-turbo ratio, 28 limits programmable
constexpr uint32_t MSR_MISC_ENABLE = 0x1A0;   // 38 turbo disabled
constexpr uint32_t MSR_TURBO_RATIO_LIMIT = 0x1AD;      // byte n: performance-core group n
constexpr uint32_t MSR_EFFICIENT_RATIO_LIMIT = 0x650;  // byte n: efficient-core group n

class C_CORE_SELECT_ITEM : public C_ITEM {
 public:
  explicit C_CORE_SELECT_ITEM(const ItemDescriptor* descriptor);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;

 private:
  uint8_t selection_ = 0;
};

class C_TURBO_RATIO_ITEM : public C_ITEM {
 public:
  explicit C_TURBO_RATIO_ITEM(const ItemDescriptor* descriptor);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;

 private:
  enum Kind : uint8_t { DEFAULT_PERF, PERF, EFFICIENT };
  Kind ItemKindOf() const;
  uint32_t Selection() const;
  void ApplyCommit(ItemStatus* status, bool perf);
  void SaveCommit(ItemStatus* status, bool perf);
  bool SaveGroups(ItemStatus* status, bool perf, bool apply);

  // 1 after a save write, 0 after an apply write that ran to its end.
  uint8_t SwPatchFlag = 0;
};
