#include "items/overclocking/domain_ratio.h"

#include "core/registry.h"
#include "core/slots.h"
#include "core/trace.h"
#include "items/overclocking/oc_mailbox.h"
#include "items/overclocking/shared_globals.h"
#include "platform/hardware.h"

namespace {

constexpr uint32_t kRingBase = 8;
// Bits 6:0 (and 14:8) of MSR 0x620 hold the ring ratio; bit 7 and bit 15 are reserved.
constexpr uint32_t kRingRatioLimit = 0x7F;
constexpr uint16_t kIgdVendor = 0x8086;
// Command 0x1A on domain 0: the AVX ratio offset in data bits 9:5.
constexpr uint32_t kAvxCommand = OC_CMD_AVX_RATIO_OFFSET;
constexpr uint32_t kAvxShift = 5;
constexpr uint32_t kAvxMask = 0x1Fu << kAvxShift;

uint32_t MaxRingRatio() {
  return static_cast<uint32_t>(ReadMsr(MSR_RING_RATIO_LIMIT)) & 0x7F;
}

uint8_t MmioByte(uint32_t address) {
  uint8_t value = 0;
  ReadMmio8(address, &value);
  return value;
}

}  // namespace

// ---- ring ----

C_RING_RATIO_ITEM::C_RING_RATIO_ITEM(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {
  TRACE("C_RING_RATIO_ITEM::Constructor Start...\n");
  OcCapabilities caps{};
  caps.DomainId = OC_DOMAIN_RING;
  uint32_t completion = 0;
  GetOcCapabilities(&caps, &completion);
  if (caps.RatioOcFlag == 0) {
    descriptor_.flags |= ITEM_FLAG_INTERNAL;
    return;
  }
  descriptor_.base = kRingBase;
  const uint32_t maximum = OcUnlockField() == OC_UNLOCKED ? caps.MaxOcRatio : MaxRingRatio();
  descriptor_.count = maximum - kRingBase + 1;
  TRACE("C_RING_RATIO_ITEM::Constructor End...\n");
}

void C_RING_RATIO_ITEM::GetItem(ItemStatus* status) {
  status->value = MaxRingRatio() - descriptor_.base;
  status->status = STATUS_DONE;
}

// A ratio the descriptor does not offer, or one that does not fit the register's 7-bit fields,
// is refused before the register is touched. After the register write the domain's VF record
// is read and written back with the new maximum ratio; a read the processor refuses stops
// there (its zeroed record would wipe the ring's voltage target, mode and offset).
void C_RING_RATIO_ITEM::SetItem(ItemStatus* status) {
  if (RefusesUnofferedValue(status)) {
    return;
  }
  const uint32_t wanted = status->value + descriptor_.base;
  if (wanted > kRingRatioLimit) {
    status->status = STATUS_OUT_OF_RANGE;
    return;
  }
  const auto ratio = static_cast<uint8_t>(wanted);
  // The ring runs at one fixed ratio: maximum and minimum alike.
  const uint64_t limits = ReadMsr(MSR_RING_RATIO_LIMIT);
  const uint32_t low = (static_cast<uint32_t>(limits) & 0xFFFF8080u) | ratio * 257u;
  WriteMsr(MSR_RING_RATIO_LIMIT, (limits & 0xFFFFFFFF00000000u) | low);

  VfItem item{};
  item.DomainId = OC_DOMAIN_RING;
  uint32_t completion = OC_NO_COMPLETION;
  if (GetVfItem(&item, &completion) != EFI_SUCCESS || completion != 0) {
    TRACE(
        "[C_RING_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! "
        "error code:0x%x \n",
        completion);
    status->status = STATUS_FAILED;
    return;
  }
  item.VfSettings.MaxOcRatio = ratio;
  // A write whose answer could not be read is no accepted write.
  completion = OC_NO_COMPLETION;
  if (SetVfItem(item, &completion) != EFI_SUCCESS || completion != 0) {
    TRACE(
        "[C_RING_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! "
        "error code:0x%x \n",
        completion);
    status->status = STATUS_FAILED;
    return;
  }
  status->status = STATUS_DONE;
}

// ---- graphics ----

GT_RATIO_ITEM::GT_RATIO_ITEM(const ItemDescriptor* descriptor, uint32_t, uint32_t, uint32_t,
                             uint32_t)
    : C_ITEM(descriptor) {
  TRACE("GT_RATIO_ITEM::Constructor Start...\n");
  IsIgdEnabled(&IGD_OR_OGD);
  uint16_t vendor = 0;
  ReadIgdVendorId(&vendor);
  if (vendor != kIgdVendor) {
    descriptor_.flags |= ITEM_FLAG_INTERNAL;
    return;
  }
  descriptor_.defaultValue = static_cast<uint32_t>(MmioByte(GRAPHICS_DEFAULT_RATIO_BYTE)) - 1;
  OcCapabilities caps{};
  caps.DomainId = OC_DOMAIN_GRAPHICS;
  uint32_t completion = 0;
  GetOcCapabilities(&caps, &completion);
  descriptor_.flags |= ITEM_FLAG_BIT30;
  TurboProfileHideFlag = 1;
  TRACE("GT_RATIO_ITEM::Constructor End...\n");
}

void GT_RATIO_ITEM::GetItem(ItemStatus* status) {
  VfItem item{};
  item.DomainId = OC_DOMAIN_GRAPHICS;
  uint32_t completion = 0;
  if (GetVfItem(&item, &completion) != EFI_SUCCESS || completion != 0) {
    TRACE(
        "[GT_RATIO_ITEM::GetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! "
        "error code:0x%x \n",
        completion);
    status->status = STATUS_FAILED;
    return;
  }
  // Without an override the limit the firmware set counts, else the default ratio.
  uint32_t ratio = item.VfSettings.MaxOcRatio;
  if (ratio == 0) {
    ratio = MmioByte(GRAPHICS_RATIO_LIMIT_BYTE);
    if (ratio == 0xFF) {
      ratio = MmioByte(GRAPHICS_DEFAULT_RATIO_BYTE);
    }
  }
  TRACE("[GT_RATIO_ITEM::GetItem]pStatus->value = %d \n", ratio);
  status->value = ratio - 1;
  status->status = STATUS_DONE;
}

void GT_RATIO_ITEM::SetItem(ItemStatus* status) {
  // Past the range the ratio would wrap in the record's byte and in the limit byte.
  if (RefusesUnofferedValue(status)) {
    return;
  }
  const uint32_t ratio = status->value + 1;
  VfItem item{};
  item.DomainId = OC_DOMAIN_GRAPHICS;
  uint32_t completion = 0;
  if (GetVfItem(&item, &completion) != EFI_SUCCESS || completion != 0) {
    TRACE(
        "[GT_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! "
        "error code:0x%x \n",
        completion);
    status->status = STATUS_FAILED;
    return;
  }
  item.VfSettings.MaxOcRatio = static_cast<uint8_t>(ratio);
  completion = OC_NO_COMPLETION;
  if (SetVfItem(item, &completion) != EFI_SUCCESS || completion != 0) {
    TRACE(
        "[GT_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! "
        "error code:0x%x \n",
        completion);
    status->status = STATUS_FAILED;
    return;
  }
  WriteMmio8(GRAPHICS_RATIO_LIMIT_BYTE, static_cast<uint8_t>(ratio));
  // The saved ratio changes only when the caller asked to store (OPERATION_APPLY).
  status->operation |= 0x02;
  status->value = ratio & 0xFF;
  SlotSetItem(kSlotSavedGraphicsRatio, status);
  // A save the firmware did not take is no success; the processor has the ratio by then.
  const bool saved = status->status != STATUS_FAILED;
  status->value = ratio - 1;
  TRACE("[GT_RATIO_ITEM::SetItem]pStatus->value = %X \n", status->value);
  status->status = saved ? STATUS_DONE : STATUS_FAILED;
}

// ---- AVX offset ----

C_AVX_OFFSET_ITEM::C_AVX_OFFSET_ITEM(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {
  uint32_t data = 0;
  uint32_t completion = 0;
  if (OcMailboxRead(kAvxCommand, &data, &completion) == EFI_SUCCESS && completion == 0) {
    descriptor_.defaultValue = (data & kAvxMask) >> kAvxShift;
  }
}

// A mailbox read or write that fails, or that the processor refuses, answers STATUS_FAILED:
// the offset was not read, or not set.
void C_AVX_OFFSET_ITEM::GetItem(ItemStatus* status) {
  TRACE("C_AVX_OFFSET_ITEM::GetItem\n");
  uint32_t data = 0;
  uint32_t completion = OC_NO_COMPLETION;
  if (OcMailboxRead(kAvxCommand, &data, &completion) != EFI_SUCCESS || completion != 0) {
    status->status = STATUS_FAILED;
    return;
  }
  status->value = (data & kAvxMask) >> kAvxShift;
  status->status = STATUS_DONE;
}

void C_AVX_OFFSET_ITEM::SetItem(ItemStatus* status) {
  // Offsets 0-30: a larger value would reach the bits beside the offset's five.
  if (RefusesUnofferedValue(status)) {
    return;
  }
  TRACE("C_AVX_OFFSET_ITEM::SetItem\n");
  uint32_t data = 0;
  uint32_t completion = OC_NO_COMPLETION;
  if (OcMailboxRead(kAvxCommand, &data, &completion) != EFI_SUCCESS || completion != 0) {
    status->status = STATUS_FAILED;
    return;
  }
  data = (data & ~kAvxMask) | ((status->value << kAvxShift) & kAvxMask);
  completion = OC_NO_COMPLETION;
  if (OcMailboxWrite(kAvxCommand, data, &completion) != EFI_SUCCESS || completion != 0) {
    status->status = STATUS_FAILED;
    return;
  }
  status->status = STATUS_DONE;
}
