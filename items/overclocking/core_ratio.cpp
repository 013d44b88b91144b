#include "items/overclocking/core_ratio.h"

#include "core/registry.h"
#include "core/slots.h"
#include "core/trace.h"
#include "items/overclocking/oc_mailbox.h"
#include "platform/driver.h"
#include "platform/hardware.h"

namespace {

constexpr ItemId kPerfCoreSelectId = 0x030600F0;
constexpr ItemId kDefaultPerfRatioId = 0x030600F9;
constexpr ItemId kEfficientRatioId = 0x03060015;
constexpr uint32_t kNotOffered = ITEM_FLAG_BIT30;
constexpr uint64_t kTurboDisabled = uint64_t{1} << 38;
constexpr uint64_t kRatioLimitsProgrammable = uint64_t{1} << 28;
constexpr uint32_t kTurboAvailable = 1u << 1;  // CPUID leaf 6 EAX

uint8_t RatioByte(uint64_t value, uint32_t n) {
  return static_cast<uint8_t>(value >> (8 * n));
}

uint64_t WithRatioByte(uint64_t value, uint32_t n, uint8_t ratio) {
  const uint32_t shift = 8 * n;
  return (value & ~(uint64_t{0xFF} << shift)) | static_cast<uint64_t>(ratio) << shift;
}

uint32_t SlotValue(uint32_t slot) {
  ItemStatus status{};
  SlotGetItem(slot, &status);
  return status.value;
}

}  // namespace

// ---- core select ----

C_CORE_SELECT_ITEM::C_CORE_SELECT_ITEM(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {
  const bool perf = descriptor_.id == kPerfCoreSelectId;
  descriptor_.count = SlotValue(perf ? kSlotPerfGroups : kSlotEfficientGroups);
  if (perf) {
    PerfCoreCount = static_cast<uint8_t>(descriptor_.count);
  }
}

void C_CORE_SELECT_ITEM::GetItem(ItemStatus* status) {
  status->value = selection_;
  status->status = STATUS_DONE;
}

void C_CORE_SELECT_ITEM::SetItem(ItemStatus* status) {
  selection_ = static_cast<uint8_t>(status->value);
  status->status = STATUS_DONE;
}

// ---- turbo ratio ----

C_TURBO_RATIO_ITEM::C_TURBO_RATIO_ITEM(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {
  const Kind kind = ItemKindOf();
  if (kind == DEFAULT_PERF) {
    return;
  }
  const uint64_t platformInfo = ReadMsr(MSR_PLATFORM_INFO);
  const uint64_t flexRatio = ReadMsr(MSR_FLEX_RATIO);
  const uint32_t fallback =
      kind == PERF ? RatioByte(platformInfo, 1) : SlotValue(kSlotEfficientBaseRatio);
  if ((platformInfo & kRatioLimitsProgrammable) == 0) {
    descriptor_.flags |= kNotOffered;
    descriptor_.base = fallback;
  } else if ((ReadMsr(MSR_MISC_ENABLE) & kTurboDisabled) != 0 || RatioByte(flexRatio, 1) == 0) {
    descriptor_.base = fallback;
  } else {
    descriptor_.base = RatioByte(flexRatio, 1);
  }

  uint32_t leaf6[4] = {};
  ExecuteCpuid(6, 0, leaf6);
  if ((leaf6[0] & kTurboAvailable) == 0) {
    descriptor_.flags |= kNotOffered;
  }

  // A capability read that did not complete leaves the range as described: its zeroed record
  // would otherwise make a range below the base ratio.
  OcCapabilities caps{};
  caps.DomainId = OC_DOMAIN_CORE;
  uint32_t completion = 0;
  if (GetOcCapabilities(&caps, &completion) != EFI_SUCCESS || completion != 0) {
    return;
  }
  if (caps.RatioOcFlag == 0) {
    descriptor_.flags |= kNotOffered;
  }
  const uint32_t maximum =
      OcUnlockFieldOf(flexRatio) == OC_UNLOCKED
          ? caps.MaxOcRatio
          : RatioByte(ReadMsr(kind == PERF ? MSR_TURBO_RATIO_LIMIT : MSR_EFFICIENT_RATIO_LIMIT), 0);
  descriptor_.count = maximum - descriptor_.base + 1;
}

C_TURBO_RATIO_ITEM::Kind C_TURBO_RATIO_ITEM::ItemKindOf() const {
  if (descriptor_.id == kDefaultPerfRatioId) {
    return DEFAULT_PERF;
  }
  return descriptor_.id == kEfficientRatioId ? EFFICIENT : PERF;
}

uint32_t C_TURBO_RATIO_ITEM::Selection() const {
  return SlotValue(ItemKindOf() == EFFICIENT ? kSlotEfficientCoreSelect : kSlotPerfCoreSelect);
}

void C_TURBO_RATIO_ITEM::GetItem(ItemStatus* status) {
  const uint32_t selection = Selection();
  TRACE("C_TURBO_RATIO_ITEM::GetItem  = 0x%X, ItemStatus.value = 0x%X\n", descriptor_.id,
        selection);
  if (selection < CORE_GROUPS) {
    if ((ReadMsr(MSR_MISC_ENABLE) & kTurboDisabled) != 0) {
      status->value = 0;
    } else {
      uint32_t ratio = 0;
      switch (ItemKindOf()) {
        case PERF:
          ratio = RatioByte(ReadMsr(MSR_TURBO_RATIO_LIMIT), selection);
          break;
        case EFFICIENT:
          ratio = RatioByte(ReadMsr(MSR_EFFICIENT_RATIO_LIMIT), selection);
          break;
        case DEFAULT_PERF:
          ratio = SlotValue(kSlotPerfGroupDefaultRatio[selection]);
          break;
      }
      status->value = ratio > descriptor_.base ? ratio - descriptor_.base : 0;
    }
  }
  TRACE("C_TURBO_RATIO_ITEM::GetItem  = 0x%X\n", status->value);
  status->status = STATUS_DONE;
}

void C_TURBO_RATIO_ITEM::SetItem(ItemStatus* status) {
  const Kind kind = ItemKindOf();
  if (kind == DEFAULT_PERF) {
    // The firmware's default ratios are read-only.
    status->status = STATUS_UNSUPPORTED;
    return;
  }
  const bool perf = kind == PERF;
  TRACE("C_TURBO_RATIO_ITEM::SetItem 0x%X, pStatus->value = 0x%X, pStatus->operation = 0x%X\n",
        descriptor_.id, status->value, status->operation);
  const uint32_t selection = Selection();
  TRACE("C_TURBO_RATIO_ITEM::SetItem ItemStatus.value = 0x%X, SwPatchFlag = 0x%X\n", selection,
        SwPatchFlag);
  // A group's ratio is one the descriptor offers and that fits the register's byte, whatever
  // the operation: an index past the range would be staged and committed as another ratio. A
  // commit (selection 0xFF) does not use the value.
  if (selection < CORE_GROUPS &&
      (!DescriptorOffers(descriptor_, status->value) || status->value + descriptor_.base > 0xFF)) {
    status->status = STATUS_OUT_OF_RANGE;
    return;
  }
  status->status = STATUS_DONE;
  const auto ratio = static_cast<uint8_t>(status->value + descriptor_.base);

  if ((status->operation & OPERATION_APPLY_LIVE) != 0) {
    if (selection < CORE_GROUPS) {
      (perf ? PerfRatioLive : EffRatioLive)[selection] = ratio;
    } else if (selection == CORE_SELECT_ALL) {
      if (SwPatchFlag == 1) {
        // Right after a save the commit saves again instead of touching the processor.
        if (!SaveGroups(status, perf, true)) {
          status->status = STATUS_FAILED;
        }
      } else {
        ApplyCommit(status, perf);
        if (status->status == STATUS_FAILED) {
          return;
        }
      }
    } else {
      status->status = STATUS_FAILED;
    }
    SwPatchFlag = 0;
  } else if ((status->operation & OPERATION_APPLY) != 0) {
    if (selection < CORE_GROUPS) {
      (perf ? PerfRatioSaved : EffRatioSaved)[selection] = ratio;
    } else if (selection == CORE_SELECT_ALL) {
      SaveCommit(status, perf);
    } else {
      status->status = STATUS_FAILED;
    }
    SwPatchFlag = 1;
  }
}

void C_TURBO_RATIO_ITEM::ApplyCommit(ItemStatus* status, bool perf) {
  const uint8_t* live = perf ? PerfRatioLive : EffRatioLive;
  const uint32_t msr = perf ? MSR_TURBO_RATIO_LIMIT : MSR_EFFICIENT_RATIO_LIMIT;
  uint64_t limits = ReadMsr(msr);
  for (uint32_t k = 0; k < CORE_GROUPS; ++k) {
    if (live[k] != 0) {
      limits = WithRatioByte(limits, k, live[k]);
    }
  }
  WriteMsr(msr, limits);
  if (!perf) {
    return;
  }

  // The cores' maximum overclocking ratio follows the highest ratio of the groups the
  // processor has (at most the eight the table holds).
  const uint32_t groups = PerfCoreCount < CORE_GROUPS ? PerfCoreCount : CORE_GROUPS;
  uint8_t highest = 0;
  for (uint32_t k = 0; k < groups; ++k) {
    if (live[k] > highest) {
      highest = live[k];
    }
  }
  if (OcUnlockField() != OC_UNLOCKED) {
    return;
  }
  VfItem item{};
  item.DomainId = OC_DOMAIN_CORE;
  uint32_t completion = 0;
  if (GetVfItem(&item, &completion) != EFI_SUCCESS || completion != 0) {
    TRACE(
        "[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! "
        "error code:0x%x \n",
        completion);
    status->status = STATUS_FAILED;
    return;
  }
  item.VfSettings.MaxOcRatio = highest;
  item.Selector = 0;
  const VfSettings& vf = item.VfSettings;
  TRACE("VfItem.VfSettings.VoltageTargetMode  = 0x%X\n", vf.VoltageTargetMode);
  TRACE("VfItem.VfSettings.VoltageTarget  = 0x%X\n", vf.VoltageTarget);
  TRACE("VfItem.VfSettings.MaxOcRatio  = 0x%X\n", vf.MaxOcRatio);
  TRACE("VfItem.VfSettings.VoltageOffset  = 0x%X\n",
        static_cast<uint32_t>(static_cast<int32_t>(vf.VoltageOffset)));
  // A write whose answer could not be read is no accepted write.
  completion = OC_NO_COMPLETION;
  SetVfItem(item, &completion);
  if (completion != 0) {
    TRACE(
        "[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! "
        "error code:0x%x \n",
        completion);
    status->status = STATUS_FAILED;
  }
}

// Each group's saved ratio to its settings byte, through the caller's record (which keeps the
// last nested write's value and operation, and its status). False when any of them failed: a
// later write that went through does not make an earlier failure a success.
bool C_TURBO_RATIO_ITEM::SaveGroups(ItemStatus* status, bool perf, bool apply) {
  const uint8_t* saved = perf ? PerfRatioSaved : EffRatioSaved;
  const uint32_t* slots = perf ? kSlotPerfGroupSavedRatio : kSlotEfficientGroupSavedRatio;
  bool savedAll = true;
  for (uint32_t k = 0; k < CORE_GROUPS; ++k) {
    if (saved[k] != 0) {
      status->value = saved[k];
      if (apply) {
        status->operation = OPERATION_APPLY;
      }
      SlotSetItem(slots[k], status);
      savedAll = savedAll && status->status != STATUS_FAILED;
    }
  }
  return savedAll;
}

void C_TURBO_RATIO_ITEM::SaveCommit(ItemStatus* status, bool perf) {
  const bool groups = SaveGroups(status, perf, false);
  // The firmware applies saved ratios only in its customised ratio mode.
  const uint32_t modeSlot = perf ? kSlotPerfRatioMode : kSlotEfficientRatioMode;
  ItemStatus mode{};
  SlotGetItem(modeSlot, &mode);
  mode.value = 2;
  mode.operation = OPERATION_APPLY;
  SlotSetItem(modeSlot, &mode);
  if (!groups || mode.status == STATUS_FAILED) {
    status->status = STATUS_FAILED;
  }
}
