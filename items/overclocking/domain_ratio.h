// Single-value ratio items of one processor domain each: the ring (cache) ratio, the
// integrated graphics ratio and the AVX ratio offset. Values are indexes from `base`.
#pragma once

#include <stdint.h>

#include "core/item.h"

constexpr uint32_t MSR_RING_RATIO_LIMIT = 0x620;  // 6:0 maximum, 14:8 minimum ring ratio
// Bytes of the memory controller's register page.
constexpr uint32_t GRAPHICS_DEFAULT_RATIO_BYTE = 0xFEDC5998;
constexpr uint32_t GRAPHICS_RATIO_LIMIT_BYTE = 0xFEDC5994;  // 0xFF: none set

class C_RING_RATIO_ITEM : public C_ITEM {
 public:
  explicit C_RING_RATIO_ITEM(const ItemDescriptor* descriptor);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;
};

class GT_RATIO_ITEM : public C_ITEM {
 public:
  // The four further words are carried by the row and not used.
  GT_RATIO_ITEM(const ItemDescriptor* descriptor, uint32_t, uint32_t, uint32_t, uint32_t);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;
};

class C_AVX_OFFSET_ITEM : public C_ITEM {
 public:
  explicit C_AVX_OFFSET_ITEM(const ItemDescriptor* descriptor);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;
};
