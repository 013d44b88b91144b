// The fans' temperature sources: software temperatures fed into the hardware monitor, the
// per-fan source lists and the registers of each fan controller that name its sources.
#include "core/registry.h"
#include "core/slots.h"
#include "core/trace.h"
#include "items/fan/fan_table.h"
#include "platform/acpi.h"
#include "platform/superio.h"

namespace {

// Bit 4 of global register 0x28 (seen through device 0x07) is off while a fan controller's
// sources are being changed.
constexpr uint8_t kSourceGateDevice = 0x07;
constexpr uint8_t kSourceGateRegister = 0x28;
constexpr uint8_t kSourceGateMask = 0x10;

constexpr uint8_t kSoftwareTemperatureBank = 0x0C;
constexpr uint8_t kFirstSource = 0x00;
constexpr uint8_t kSecondSource = 0x1D;
constexpr uint8_t kThirdSource = 0x1E;
constexpr uint8_t kSourceControl = 0x1F;  // bit 0: several sources
constexpr uint8_t kKeptBits = 0xE0;
constexpr uint8_t kCodeBits = 0x1F;

constexpr uint32_t kEndOfList = 0xFFFFFFFF;
constexpr uint32_t kLastFanWithList = 15;

// Entries of a host list: up to the first -1 or the end of the buffer.
uint32_t CountEntries(const ItemStatus* status) {
  const auto* entries = static_cast<const uint32_t*>(status->buffer);
  if (entries == nullptr) {
    return 0;
  }
  const uint32_t room = status->bufferSize / 4;
  uint32_t n = 0;
  while (n < room && entries[n] != kEndOfList) {
    ++n;
  }
  return n;
}

// (old AND 0xE0) OR code of one register of a fan bank, read then written. A code has five
// bits: a source without one (0xFF, only ever written before the list form puts 0x1F in its
// place) must not reach the kept bits.
void PutSourceCode(uint8_t bank, uint8_t reg, uint8_t code) {
  const uint8_t old = ReadHwmRegister(bank, reg);
  WriteHwmRegister(bank, reg, static_cast<uint8_t>((old & kKeptBits) | (code & kCodeBits)));
}

void SetMultiSource(uint8_t bank, bool on) {
  const uint8_t old = ReadHwmRegister(bank, kSourceControl);
  WriteHwmRegister(bank, kSourceControl, on ? (old | 1) : (old & 0xFE));
}

// The software temperature input that a fan bank follows.
bool SoftwareInputOf(uint8_t bank, uint8_t* reg) {
  switch (bank) {
    case 0x01:
      *reg = 0x2F;
      return true;
    case 0x08:
      *reg = 0x35;
      return true;
    case 0x09:
      *reg = 0x37;
      return true;
    case 0x0A:
      *reg = 0x39;
      return true;
    default:
      return false;
  }
}

// A fan without a row in the fan table has no bank (0).
uint8_t BankOf(uint32_t fan) {
  const FanTableRow* row = FanRow(fan);
  return row ? row->bank : 0;
}

C_FAN_SOURCE_LIST* ListOf(uint32_t fan) {
  return ItemInSlotAs<C_FAN_SOURCE_LIST>(SLOT_FAN_SOURCE_LIST_0 + fan);
}

}  // namespace

uint8_t GetFanSourceCode(ItemId id) {
  switch (id) {
    case FAN_SOURCE_GPU:
    case FAN_SOURCE_GPU_ALIAS:
      return SOURCE_CODE_SOFTWARE;
    case FAN_SOURCE_CPU:
      return SOURCE_CODE_CPU;
    case FAN_SOURCE_MOTHERBOARD:
      return SOURCE_CODE_MOTHERBOARD;
    default:
      return SOURCE_CODE_NONE;
  }
}

bool VentixMultiSourceSelection(uint32_t source, uint32_t fan, uint32_t first, uint32_t second,
                                uint32_t third) {
  TRACE("VentixMultiSourceSelection, FanId = %x, Source = %x \n", fan, source);
  if (!AcquireGlobalLock(1000)) {
    return false;
  }
  ClearSioRegisterBits(kSourceGateDevice, kSourceGateRegister, kSourceGateMask);
  const uint8_t bank = BankOf(fan);
  if (bank == 0) {
    // No controller to program for a fan the board does not have.
    TRACE("Error: Wrong Fan %d Bank = 0x%x.\n", fan, bank);
  } else {
    const bool list = source == SOURCE_LIST_FORM;
    uint8_t s1 = GetFanSourceCode(list ? first : source);
    uint8_t s2 = list ? GetFanSourceCode(second) : SOURCE_CODE_NONE;
    uint8_t s3 = list && third != 0 ? GetFanSourceCode(third) : SOURCE_CODE_NONE;
    SetMultiSource(bank, false);
    PutSourceCode(bank, kFirstSource, s1);
    if (list) {
      // A slot without a source is programmed empty.
      s1 = s1 == SOURCE_CODE_NONE ? SOURCE_CODE_EMPTY_SLOT : s1;
      s2 = s2 == SOURCE_CODE_NONE ? SOURCE_CODE_EMPTY_SLOT : s2;
      s3 = s3 == SOURCE_CODE_NONE ? SOURCE_CODE_EMPTY_SLOT : s3;
      PutSourceCode(bank, kFirstSource, s1);
      PutSourceCode(bank, kSecondSource, s2);
      PutSourceCode(bank, kThirdSource, s3);
      SetMultiSource(bank, true);
    }
  }
  SetSioRegisterBits(kSourceGateDevice, kSourceGateRegister, kSourceGateMask);
  ReleaseGlobalLock();
  return true;
}

// ---- "SIO Fan Source" ----

void C_SIO_FAN_SOURCE::SetItem(ItemStatus* status) {
  TRACE("SW Call SetItem 0x04060022.\n");
  const uint32_t n = CountEntries(status);
  if (n % 2 != 0) {
    status->status = STATUS_DONE;
    TRACE("Error: Wrong input buffer size = %d.\n", n);
    return;
  }
  if (!AcquireGlobalLock(3000)) {
    return;
  }
  ClearSioRegisterBits(kSourceGateDevice, kSourceGateRegister, kSourceGateMask);
  const auto* entries = static_cast<const uint32_t*>(status->buffer);
  for (uint32_t i = 0; i < n; i += 2) {
    const uint8_t fan = static_cast<uint8_t>(entries[i]);
    const uint8_t temperature = static_cast<uint8_t>(entries[i + 1]);
    const uint8_t bank = BankOf(fan);
    TRACE("Fan %d Bank = 0x%x, Temperature = %d.\n", fan, bank, temperature);
    if (bank == 0x02) {
      TRACE("Warning: Skip Fan %d Bank = 0x%x (CPU Fan).\n", fan, bank);
      continue;
    }
    uint8_t input = 0;
    if (!SoftwareInputOf(bank, &input)) {
      TRACE("Error: Wrong Fan %d Bank = 0x%x.\n", fan, bank);
      break;
    }
    WriteHwmRegister(kSoftwareTemperatureBank, input, temperature);
    SetMultiSource(bank, false);
    PutSourceCode(bank, kFirstSource, SOURCE_CODE_SOFTWARE);
  }
  SetSioRegisterBits(kSourceGateDevice, kSourceGateRegister, kSourceGateMask);
  ReleaseGlobalLock();
  status->status = STATUS_DONE;
}

// ---- "VENTIX Multi Source Switch" ----

void C_FAN_MULTI_SOURCE_SWITCH::GetItem(ItemStatus* status) {
  TRACE("Group04 MultiSource Switch - GetItem 0x%x.\n", descriptor_.id);
  auto* entries = static_cast<uint32_t*>(status->buffer);
  const uint32_t fan = status->value;
  C_FAN_SOURCE_LIST* list = fan <= kLastFanWithList ? ListOf(fan) : nullptr;
  const uint32_t count = list ? list->GetSourceCnt() : 1;
  // The list and its closing -1 must fit the host's buffer.
  const uint32_t words = list ? count + 1 : 1;
  if (entries == nullptr || status->bufferSize / 4 < words) {
    status->status = STATUS_BUFFER_TOO_SMALL;
    return;
  }
  if (list) {
    for (uint32_t i = 0; i < count; ++i) {
      entries[i] = list->GetSource(i);
    }
  }
  entries[words - 1] = kEndOfList;
  TRACE("bSourceCnt = %08X.\n", count);
  status->bufferSize = 4 * count;
  status->status = STATUS_DONE;
}

void C_FAN_MULTI_SOURCE_SWITCH::SetItem(ItemStatus* status) {
  TRACE("Group04 MultiSource Switch - SetItem 0x%x.\n", descriptor_.id);
  const uint32_t n = CountEntries(status);
  TRACE("bSourceCnt = %08X.\n", n);
  if (n < 2) {
    status->status = STATUS_DONE;
    return;
  }
  const uint32_t k = n - 1;
  TRACE("bSourceCnt = %08X:\n", k);
  const auto* entries = static_cast<const uint32_t*>(status->buffer);
  const uint32_t fan = entries[0] & 0xFF;
  C_FAN_SOURCE_LIST* list = fan != 0 && fan <= kLastFanWithList ? ListOf(fan) : nullptr;
  if (!list) {
    status->status = STATUS_DONE;
    return;
  }
  // One source is programmed as its code alone, with no empty-slot default as in the list
  // form: an id the hardware monitor has no code for would leave the fan following nothing. It
  // is refused before the list is changed.
  const bool single = k != 2 && k != 3;
  if (single && GetFanSourceCode(entries[1]) == SOURCE_CODE_NONE) {
    status->status = STATUS_OUT_OF_RANGE;
    return;
  }
  list->SetSourceCnt(k);
  for (uint32_t i = 0; i < k; ++i) {
    list->SetSource(i, entries[i + 1]);
  }
  bool programmed = false;
  if (k == 3) {
    programmed =
        VentixMultiSourceSelection(SOURCE_LIST_FORM, fan, entries[1], entries[2], entries[3]);
  } else if (k == 2) {
    programmed = VentixMultiSourceSelection(SOURCE_LIST_FORM, fan, entries[1], entries[2], 0);
  } else {
    programmed = VentixMultiSourceSelection(entries[1], fan, 0, 0, 0);
  }
  // The list is kept; a controller the lock kept us from programming is not reported as done.
  if (!programmed) {
    return;
  }
  status->status = STATUS_DONE;
}

// ---- the source lists ----

C_FAN_SOURCE_LIST::C_FAN_SOURCE_LIST(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {
  for (uint32_t& s : sources_) {
    s = kEndOfList;
  }
}

void C_FAN_SOURCE_LIST::GetItem(ItemStatus* status) {
  status->status = STATUS_DONE;
}

void C_FAN_SOURCE_LIST::SetItem(ItemStatus* status) {
  status->status = STATUS_DONE;
}

void C_FAN_SOURCE_LIST::SetSourceCnt(uint32_t n) {
  if (n < kEntries) {
    count_ = static_cast<uint8_t>(n);
  }
  TRACE("SetSourceCnt = %08X:\t", count_);
}

void C_FAN_SOURCE_LIST::SetSource(uint32_t i, uint32_t id) {
  if (i < count_) {
    sources_[i] = id;
  }
  // Past the sixteen entries there is nothing to show.
  TRACE("SetSource = %08X:\t", i < kEntries ? sources_[i] : kEndOfList);
}

uint32_t C_FAN_SOURCE_LIST::GetSourceCnt() {
  TRACE("GetSourceCnt  = %08X:\t", count_);
  return count_;
}

uint32_t C_FAN_SOURCE_LIST::GetSource(uint32_t i) {
  if (i < count_) {
    TRACE("GetSource = %08X:\t", sources_[i]);
    return sources_[i];
  }
  return kEndOfList;
}

// ---- "GPU Temperature" ----

void C_GPU_TEMPERATURE_ITEM::GetItem(ItemStatus* status) {
  if (value_ == 0xFFFFFFFF) {
    status->status = STATUS_FAILED;
    return;
  }
  status->value = value_;
  status->status = STATUS_DONE;
}

void C_GPU_TEMPERATURE_ITEM::SetItem(ItemStatus* status) {
  value_ = status->value;
  if (!AcquireGlobalLock(3000)) {
    return;
  }
  ReleaseGlobalLock();
  status->status = STATUS_DONE;
}
