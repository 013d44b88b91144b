/*
 * Implements how items answer reads and writes. The base class answers both as unsupported, and
 * subclasses override what they can serve. A stored item goes through ReadValue until a value is
 * cached, and applied writes replace that cache.
 */
#include "core/item.h"

bool DescriptorOffers(const ItemDescriptor& descriptor, uint32_t value) {
  if (descriptor.count == 0) {
    return true;
  }
  // With count 2, values 0 and 1 pass and 2 is refused; this also keeps the options lookup below
  // inside its array.
  if (value >= descriptor.count) {
    return false;
  }
  return descriptor.options == nullptr || descriptor.options[value] != nullptr;
}

C_ITEM::C_ITEM(const ItemDescriptor* descriptor) : descriptor_(*descriptor) {}

bool C_ITEM::RefusesUnofferedValue(ItemStatus* status) const {
  if (DescriptorOffers(descriptor_, status->value)) {
    return false;
  }
  status->status = STATUS_OUT_OF_RANGE;
  return true;
}

void C_ITEM::GetInfo(ItemDescriptor* destination) {
  *destination = descriptor_;
}

void C_ITEM::GetItem(ItemStatus* status) {
  status->status = STATUS_UNSUPPORTED;
}

void C_ITEM::SetItem(ItemStatus* status) {
  status->status = STATUS_UNSUPPORTED;
}

void C_CONST_ITEM::GetItem(ItemStatus* status) {
  status->status = STATUS_DONE;
  status->value = descriptor_.defaultValue;
}

void C_VALUE_ITEM::GetItem(ItemStatus* status) {
  status->value = fixedValue_;
  status->status = STATUS_DONE;
}

void C_STORED_ITEM::GetItem(ItemStatus* status) {
  if (cachedValue_ == 0xFFFFFFFF) {
    // The record's value takes what the read left there, answered or not, as callers that
    // look only at value have always seen it.
    if (!ReadValue(&status->value)) {
      status->status = STATUS_FAILED;
      return;
    }
    cachedValue_ = status->value;
  }
  status->value = cachedValue_;
  status->status = STATUS_DONE;
  // At the default, status becomes 0x01 | 0x20 = 0x21, so success is a bit to test, not a value to
  // compare.
  if (cachedValue_ == descriptor_.defaultValue) {
    status->status |= STATUS_DEFAULT;
  }
}

void C_STORED_ITEM::SetItem(ItemStatus* status) {
  if (RefusesUnofferedValue(status)) {
    return;
  }
  // Without the apply bit an offered value is only checked: the answer is STATUS_DONE, with store
  // and cache untouched.
  if ((status->operation & OPERATION_APPLY) != 0) {
    if (!WriteValue(status->value)) {
      status->status = STATUS_FAILED;
      return;
    }
    cachedValue_ = status->value;
  }
  status->status = STATUS_DONE;
}

bool C_STORED_ITEM::ReadValue(uint32_t* destination) {
  *destination = 0xFFFFFFFF;
  return true;
}

bool C_STORED_ITEM::WriteValue(uint32_t) {
  return true;
}
