#include "items/overclocking/oc_profile.h"

#include "items/overclocking/core_ratio.h"
#include "items/overclocking/oc_mailbox.h"
#include "platform/hardware.h"

namespace {
// The host's "no change" value for the ratio mode.
constexpr uint32_t kRatioModeUnchanged = 255;
// The mode the ratio items work in: customised ratios.
constexpr uint32_t kCustomisedRatios = 2;
}  // namespace

C_RATIO_MODE_ITEM::C_RATIO_MODE_ITEM(const ItemDescriptor* descriptor, uint32_t width,
                                     uint32_t offset)
    : C_OCMR_ITEM(descriptor, width, offset) {
  // Without programmable turbo ratio limits there are no ratios to customise.
  if ((ReadMsr(MSR_PLATFORM_INFO) & (uint64_t{1} << 28)) == 0) {
    descriptor_.flags |= ITEM_FLAG_INTERNAL;
  }
}

// The mode reads as 2 whatever the byte holds, once the byte could be read at all.
void C_RATIO_MODE_ITEM::GetItem(ItemStatus* status) {
  C_STORED_ITEM::GetItem(status);
  if (status->status == STATUS_FAILED) {
    return;
  }
  status->value = kCustomisedRatios;
  status->status = STATUS_DONE;
}

// 255 is the host's "no change"; any other value is a mode, refused by the stored-item write
// when the descriptor does not offer it.
void C_RATIO_MODE_ITEM::SetItem(ItemStatus* status) {
  if (status->value == kRatioModeUnchanged) {
    status->status = STATUS_DONE;
    return;
  }
  C_STORED_ITEM::SetItem(status);
}

// Never the default bit; a variable the firmware did not serve stays STATUS_FAILED.
void C_OC_PROFILE_ITEM::GetItem(ItemStatus* status) {
  C_STORED_ITEM::GetItem(status);
  if (status->status != STATUS_FAILED) {
    status->status = STATUS_DONE;
  }
}

// The stored-item write answers DONE, or refuses a profile that is not an option.
void C_OC_PROFILE_ITEM::SetItem(ItemStatus* status) {
  C_STORED_ITEM::SetItem(status);
}
