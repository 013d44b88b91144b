#include "items/overclocking/internal_voltage.h"

#include "core/registry.h"
#include "core/slots.h"
#include "core/trace.h"
#include "items/overclocking/oc_mailbox.h"
#include "platform/hardware.h"

// Offsets are counted from -999 mV in the index, except on the system agent, whose index is
// the offset itself.
const InternalVoltageRow kInternalVoltageRows[4] = {
    // id, domain, offset base word, offset count, target base, target count, target default
    {0x030D0012, OC_DOMAIN_CORE, 0x00FFFC19, 1999, 250, 1671, 750},
    {0x030D0022, OC_DOMAIN_SYSTEM_AGENT, 0, 1000, 700, 701, 300},
    {0x030D0026, OC_DOMAIN_L2, 0x00FFFC19, 1999, 700, 1101, 750},
    {0x030D0028, OC_DOMAIN_RING, 0x00FFFC19, 1999, 250, 1671, 750},
};

const InternalVoltageRow* FindInternalVoltageRow(ItemId id) {
  for (const InternalVoltageRow& row : kInternalVoltageRows) {
    if (row.id == id) {
      return &row;
    }
  }
  return nullptr;
}

namespace {

constexpr uint32_t kFieldFlags = 0x08000000;
constexpr int32_t kOffsetZeroIndex = 999;

bool OffsetIsIndex(uint8_t domain) {
  return domain == OC_DOMAIN_SYSTEM_AGENT;
}

uint32_t TargetBase(uint8_t domain) {
  return domain == OC_DOMAIN_SYSTEM_AGENT || domain == OC_DOMAIN_L2 ? 700 : 250;
}

uint32_t SignExtended(int16_t value) {
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

}  // namespace

C_GROUP3_CPU_INTERNAL_VOLTAGE::C_GROUP3_CPU_INTERNAL_VOLTAGE(const ItemDescriptor* descriptor)
    : C_ITEM(descriptor), image_{} {
  if (descriptor_.id == 0x030D0026) {
    // Without efficient cores there is no L2 domain to offer.
    ItemStatus groups{};
    SlotGetItem(kSlotEfficientGroups, &groups);
    if (groups.value == 0) {
      descriptor_.flags |= ITEM_FLAG_INTERNAL;
    }
  }
  const InternalVoltageRow* row = FindInternalVoltageRow(descriptor_.id);
  Field(VOLTAGE_FIELD_OFFSET) = {
      VOLTAGE_FIELD_OFFSET,      0, kFieldFlags, 0, row ? row->offsetBase : 0, 1,
      row ? row->offsetCount : 0};
  Field(VOLTAGE_FIELD_TARGET) = {VOLTAGE_FIELD_TARGET,
                                 0,
                                 kFieldFlags,
                                 row ? row->targetDefault : 0,
                                 row ? row->targetBase : 0,
                                 1,
                                 row ? row->targetCount : 0};
  Field(VOLTAGE_FIELD_MODE) = {VOLTAGE_FIELD_MODE, 0, kFieldFlags, 0, 0, 1, 2};
  image_.end = VOLTAGE_LIST_END;
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem(ItemStatus* status) {
  const InternalVoltageRow* row = FindInternalVoltageRow(descriptor_.id);
  if (row == nullptr) {
    status->status = STATUS_FAILED;
    return;
  }
  GetInternalVoltage(status, row->domain);
  TRACE("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem case 0x%08X\n", descriptor_.id);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem(ItemStatus* status) {
  const InternalVoltageRow* row = FindInternalVoltageRow(descriptor_.id);
  if (row == nullptr) {
    status->status = STATUS_FAILED;
    return;
  }
  SetInternalVoltage(status, row->domain);
  TRACE("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem case 0x%08X\n", descriptor_.id);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage(ItemStatus* status, uint8_t domain) {
  TRACE("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage\n");
  VfItem current{};
  current.DomainId = domain;
  uint32_t completion = 0;
  const uint32_t result = GetVfItem(&current, &completion);
  if (result != EFI_SUCCESS || completion != 0) {
    TRACE("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! error code:0x%x \n",
          completion);
    status->status = STATUS_FAILED;
    return;
  }
  const VfSettings& vf = current.VfSettings;
  const int32_t offset = vf.VoltageOffset;
  Field(VOLTAGE_FIELD_OFFSET).value =
      static_cast<uint32_t>(OffsetIsIndex(domain) ? offset : offset + kOffsetZeroIndex);
  const uint32_t base = TargetBase(domain);
  Field(VOLTAGE_FIELD_TARGET).value = vf.VoltageTarget > base ? vf.VoltageTarget - base : 0;
  Field(VOLTAGE_FIELD_MODE).value = vf.VoltageTargetMode;

  if (status->bufferSize < VOLTAGE_IMAGE_BYTES || status->buffer == nullptr) {
    status->status = STATUS_BUFFER_TOO_SMALL;
  } else {
    CopyBytes(status->buffer, &image_, VOLTAGE_IMAGE_BYTES);
    status->bufferSize = VOLTAGE_IMAGE_BYTES;
    status->status = STATUS_DONE;
  }
  TRACE("CurrentVfItem.VfSettings.VoltageTargetMode  = 0x%X\n", vf.VoltageTargetMode);
  TRACE("CurrentVfItem.VfSettings.VoltageTarget  = 0x%X\n", vf.VoltageTarget);
  TRACE("CurrentVfItem.VfSettings.MaxOcRatio  = 0x%X\n", vf.MaxOcRatio);
  TRACE("CurrentVfItem.VfSettings.VoltageOffset  = 0x%X\n", SignExtended(vf.VoltageOffset));
}

// The pairs the host's list holds, ended by VOLTAGE_LIST_END or by the end of its buffer.
bool C_GROUP3_CPU_INTERNAL_VOLTAGE::ListOffered(const ItemStatus* status) const {
  const auto* words = static_cast<const uint32_t*>(status->buffer);
  const uint32_t available = words == nullptr ? 0 : status->bufferSize / 4;
  for (uint32_t at = 0; at + 1 < available && words[at] != VOLTAGE_LIST_END; at += 2) {
    const uint32_t field = words[at];
    // Other field numbers are skipped by the write, whatever their index.
    if (field < VOLTAGE_FIELDS && words[at + 1] >= image_.fields[field].count) {
      return false;
    }
  }
  return true;
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage(ItemStatus* status, uint8_t domain) {
  // An index past its field's count would be taken by the processor as another voltage (an
  // offset index of 1999 encodes to -1000 mV, a target of 3750 wraps the 12-bit field): the
  // whole list is refused before the mailbox is touched.
  if (!ListOffered(status)) {
    status->status = STATUS_OUT_OF_RANGE;
    return;
  }
  TRACE("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage\n");
  // A FIVR read that fails leaves the record as it starts, both bits 0, so what goes back is
  // always defined; bit 3 is cleared in any case.
  FivrConfig fivr{};
  uint32_t completion = OC_NO_COMPLETION;
  GetFivrConfig(&fivr, &completion);
  if (completion != 0) {
    TRACE("GetFivrConfig error!!! error code:0x%x \n", completion);
  }
  fivr.Bit3 = 0;
  completion = OC_NO_COMPLETION;
  SetFivrConfig(fivr, &completion);
  if (completion != 0) {
    TRACE("SetFivrConfig error!!! error code:0x%x \n", completion);
  }

  VfItem item{};
  item.DomainId = domain;
  completion = 0;
  const uint32_t result = GetVfItem(&item, &completion);
  if (result != EFI_SUCCESS || completion != 0) {
    TRACE("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! error code:0x%x \n",
          completion);
    status->status = STATUS_FAILED;
    return;
  }

  // The host's (field, index) pairs, ended by VOLTAGE_LIST_END or by the end of its buffer.
  const auto* words = static_cast<const uint32_t*>(status->buffer);
  const uint32_t available = words == nullptr ? 0 : status->bufferSize / 4;
  const uint32_t base = TargetBase(domain);
  for (uint32_t at = 0; at + 1 < available && words[at] != VOLTAGE_LIST_END; at += 2) {
    const uint32_t field = words[at];
    const uint32_t index = words[at + 1];
    if (domain == OC_DOMAIN_SYSTEM_AGENT) {
      TRACE("*ptr  : 0x%X, *(ptr + 1) : 0x%X\n", field, index);
    } else {
      TRACE("*ptr  : 0x%X, *(ptr + 1)  : 0x%X\n", field, index);
    }
    VfSettings& vf = item.VfSettings;
    switch (field) {
      case VOLTAGE_FIELD_OFFSET:
        vf.VoltageOffset = static_cast<int16_t>(
            OffsetIsIndex(domain) ? index : index - static_cast<uint32_t>(kOffsetZeroIndex));
        break;
      case VOLTAGE_FIELD_TARGET:
        vf.VoltageTarget = static_cast<uint16_t>(index == 0 ? 0 : base + index);
        break;
      case VOLTAGE_FIELD_MODE:
        vf.VoltageTargetMode = static_cast<uint8_t>(index);
        break;
      default:
        break;
    }
  }
  item.Selector = 0;
  const VfSettings& vf = item.VfSettings;
  TRACE("VfItem.VfSettings.VoltageTargetMode  = 0x%X\n", vf.VoltageTargetMode);
  TRACE("VfItem.VfSettings.VoltageTarget  = 0x%X\n", vf.VoltageTarget);
  TRACE("VfItem.VfSettings.MaxOcRatio  = 0x%X\n", vf.MaxOcRatio);
  TRACE("VfItem.VfSettings.VoltageOffset  = 0x%X\n", SignExtended(vf.VoltageOffset));

  // A locked processor takes a voltage target only as an override (mode 1).
  if (OcUnlockField() != OC_UNLOCKED && vf.VoltageTargetMode == 0) {
    item.VfSettings.VoltageTarget = 0;
  }
  // A write whose answer could not be read is no accepted write.
  completion = OC_NO_COMPLETION;
  SetVfItem(item, &completion);
  if (completion != 0) {
    TRACE("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! error code:0x%x \n",
          completion);
    status->status = STATUS_FAILED;
  } else {
    status->status = STATUS_DONE;
  }
}
