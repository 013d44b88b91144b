// Group 0x09: the overall overclocking profile and the performance cores' ratio mode, two bytes
// of the firmware's overclocking settings variable.
#pragma once

#include <stdint.h>

#include "platform/variable.h"

class C_RATIO_MODE_ITEM : public C_OCMR_ITEM {
 public:
  C_RATIO_MODE_ITEM(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;
};

class C_OC_PROFILE_ITEM : public C_OCMR_ITEM {
 public:
  C_OC_PROFILE_ITEM(const ItemDescriptor* descriptor, uint32_t width, uint32_t offset)
      : C_OCMR_ITEM(descriptor, width, offset) {}
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;
};
