// The overclocking mailbox transaction and the commands sent through it.
#include "items/overclocking/oc_mailbox.h"

#include "platform/driver.h"
#include "platform/hardware.h"

// Packs settings records into 64-bit commands for a single processor register and unpacks the
// answers. Each Get or Set function has BuildOcMailboxCommand lay out the word, then passes its
// halves to OcMailboxRead or OcMailboxWrite, which both run OcMailboxTransaction: wait, write with
// the run bit, wait, read back. Two outcomes travel separately, the returned transport result and
// the processor's completion code, and a getter fills its record only when both are zero. Voltages
// are millivolts in the records and 1/1024 V units in the word, converted at that boundary.
uint64_t ReadMsr(uint32_t msr) {
  uint64_t value = 0;
  TREL_ReadMSR(msr, &value);
  return value;
}

void WriteMsr(uint32_t msr, uint64_t value) {
  TREL_WriteMSR(msr, &value);
}

uint32_t OcUnlockField() {
  return OcUnlockFieldOf(ReadMsr(MSR_FLEX_RATIO));
}

// ---- voltage encodings ----

uint32_t EncodeVoltageTarget(uint32_t millivolts) {
  if (millivolts == 0) {
    return 0;
  }
  if (millivolts > 4095) {
    millivolts = 4095;
  }
  // Adding 500 before the division rounds to the nearest unit: 1200 mV gives 1229300 / 1000 =
  // 1229.
  return (millivolts * 1024 + 500) / 1000;
}

uint32_t DecodeVoltageTarget(uint32_t field) {
  if (field == 0) {
    return 0;
  }
  // Undoes the encoding with its own rounding: 1229 gives 1229512 / 1024 = 1200 mV again.
  return (field * 1000 + 512) / 1024;
}

int32_t EncodeVoltageOffset(int16_t millivolts) {
  if (millivolts == 0) {
    return 0;
  }
  const bool negative = millivolts < 0;
  uint32_t magnitude = negative ? static_cast<uint32_t>(-static_cast<int32_t>(millivolts)) & 0x7FFF
                                : static_cast<uint32_t>(millivolts);
  if (magnitude > 1000) {
    magnitude = 1000;
  }
  // Rounding works on the magnitude and the sign returns afterwards, so both directions round
  // alike: -100 mV becomes -102 units.
  const auto units = static_cast<int32_t>((magnitude * 1024 + 500) / 1000);
  return negative ? -units : units;
}

int32_t DecodeVoltageOffset(uint32_t field) {
  if (field == 0) {
    return 0;
  }
  // The field is 11-bit two's complement with its sign in bit 10. For 0x79A the negation masked to
  // ten bits gives 102, which decodes to -100 mV.
  const bool negative = (field & 0x400) != 0;
  const uint32_t magnitude = negative ? (0u - field) & 0x3FF : field;
  const auto millivolts = static_cast<int32_t>((magnitude * 1000 + 512) / 1024);
  return negative ? -millivolts : millivolts;
}

// ---- the transaction ----

uint32_t OcMailboxWaitReady() {
  uint16_t polls = 0;
  uint32_t busy = 1;
  // The delay follows every poll, even a successful one, so a ready mailbox still costs 1 ms and a
  // stuck one about a second plus the reads. Only the last poll decides between success and
  // timeout.
  while (busy != 0 && polls < OC_MAILBOX_POLLS) {
    busy = static_cast<uint32_t>(ReadMsr(OC_MAILBOX_MSR) >> 63);
    DelayMs(1);
    ++polls;
  }
  return busy != 0 ? EFI_TIMEOUT : EFI_SUCCESS;
}

namespace {

// Runs one command; the processor answers in the same register. A first wait that timed out
// is the result, but the command is still written: the processor may have been slow only.
uint32_t OcMailboxTransaction(uint32_t highWord, uint32_t dataWord, uint32_t* completion,
                              uint32_t* answer) {
  const uint32_t result = OcMailboxWaitReady();
  // Bit 31 of the high word is bit 63 of the register, the run bit, so callers pass the high word
  // without it.
  const uint64_t word = static_cast<uint64_t>(highWord | 0x80000000u) << 32 | dataWord;
  WriteMsr(OC_MAILBOX_MSR, word);
  OcMailboxWaitReady();
  const uint64_t first = ReadMsr(OC_MAILBOX_MSR);
  DelayMs(OC_MAILBOX_SETTLE_MS);
  const uint64_t second = ReadMsr(OC_MAILBOX_MSR);
  const bool highDiffers = (first >> 32) != (second >> 32);
  const bool lowDiffers = static_cast<uint32_t>(first) != static_cast<uint32_t>(second);
  // The answer is refused when both halves changed between the two readings. The return comes
  // before the stores, so the caller's completion code and data keep their earlier values.
  if (highDiffers && lowDiffers) {
    return EFI_INVALID_PARAMETER;
  }
  *completion = static_cast<uint32_t>(first >> 32) & 0xFF;
  if (answer != nullptr) {
    *answer = static_cast<uint32_t>(first);
  }
  return result;
}

// Domain 2 with command 0x10 and selector 0 gives the high word 0x00000210, sent as 0x80000210
// once the run bit is added.
uint64_t CommandWord(uint8_t command, uint8_t domain, uint8_t selector, uint32_t data) {
  return static_cast<uint64_t>(selector) << 48 | static_cast<uint64_t>(domain) << 40 |
         static_cast<uint64_t>(command) << 32 | data;
}

uint32_t HighWord(uint64_t word) {
  return static_cast<uint32_t>(word >> 32);
}

}  // namespace

uint32_t OcMailboxWrite(uint32_t highWord, uint32_t dataWord, uint32_t* completion) {
  return OcMailboxTransaction(highWord, dataWord, completion, nullptr);
}

uint32_t OcMailboxRead(uint32_t highWord, uint32_t* dataWord, uint32_t* completion) {
  // The data word goes both ways: its value is sent with the command and then replaced by the
  // answer.
  return OcMailboxTransaction(highWord, *dataWord, completion, dataWord);
}

// The command alone decides which type the record is cast to, so the two must match. The word is
// cleared first, which is what an unlisted command returns.
void BuildOcMailboxCommand(const void* record, uint64_t* word, uint8_t command) {
  *word = 0;
  switch (command) {
    case OC_CMD_GET_CAPABILITIES: {
      const auto* caps = static_cast<const OcCapabilities*>(record);
      *word = CommandWord(command, caps->DomainId, 0, 0);
      break;
    }
    case OC_CMD_GET_VF_ITEM: {
      const auto* item = static_cast<const VfItem*>(record);
      *word = CommandWord(command, item->DomainId, item->Selector, 0);
      break;
    }
    case OC_CMD_SET_VF_ITEM: {
      const auto* item = static_cast<const VfItem*>(record);
      const VfSettings& vf = item->VfSettings;
      // Ratio 50, target 1200 mV, mode 1 and offset -100 mV pack to 0xF354CD32. The 0x7FF mask
      // cuts the sign extension of a negative offset to its 11-bit field.
      const uint32_t data = vf.MaxOcRatio | (EncodeVoltageTarget(vf.VoltageTarget) & 0xFFF) << 8 |
                            (vf.VoltageTargetMode & 1u) << 20 |
                            (static_cast<uint32_t>(EncodeVoltageOffset(vf.VoltageOffset)) & 0x7FF)
                                << 21;
      *word = CommandWord(command, item->DomainId, item->Selector, data);
      break;
    }
    // The record is not read here, so its fields need no values before the call.
    case OC_CMD_GET_FIVR_CONFIG:
      *word = CommandWord(command, 0, 0, 0);
      break;
    case OC_CMD_SET_FIVR_CONFIG: {
      const auto* config = static_cast<const FivrConfig*>(record);
      const uint32_t data = (config->Bit2 & 1u) << 2 | (config->Bit3 & 1u) << 3;
      *word = CommandWord(command, 0, 0, data);
      break;
    }
    default:
      break;
  }
}

uint32_t GetOcCapabilities(OcCapabilities* capabilities, uint32_t* completion) {
  uint64_t word = 0;
  // DomainId must be set before the call; it selects the domain being asked about.
  BuildOcMailboxCommand(capabilities, &word, OC_CMD_GET_CAPABILITIES);
  auto data = static_cast<uint32_t>(word);
  const uint32_t result = OcMailboxRead(HighWord(word), &data, completion);
  if (result == EFI_SUCCESS && *completion == 0) {
    capabilities->MaxOcRatio = static_cast<uint8_t>(data);
    capabilities->RatioOcFlag = static_cast<uint8_t>(data >> 8 & 1);
    capabilities->Bit9Flag = static_cast<uint8_t>(data >> 9 & 1);
    capabilities->Bit10Flag = static_cast<uint8_t>(data >> 10 & 1);
  }
  return result;
}

uint32_t GetVfItem(VfItem* item, uint32_t* completion) {
  uint64_t word = 0;
  BuildOcMailboxCommand(item, &word, OC_CMD_GET_VF_ITEM);
  auto data = static_cast<uint32_t>(word);
  const uint32_t result = OcMailboxRead(HighWord(word), &data, completion);
  // On a timeout or a nonzero completion code the record keeps what the caller had in it.
  if (result == EFI_SUCCESS && *completion == 0) {
    VfSettings& vf = item->VfSettings;
    vf.MaxOcRatio = static_cast<uint8_t>(data);
    vf.VoltageTargetMode = static_cast<uint8_t>(data >> 20 & 1);
    vf.VoltageTarget = static_cast<uint16_t>(DecodeVoltageTarget(data >> 8 & 0xFFF));
    vf.VoltageOffset = static_cast<int16_t>(DecodeVoltageOffset(data >> 21 & 0x7FF));
  }
  return result;
}

// The command carries ratio, target, mode and offset together, so a caller changing one must
// supply the other three, for instance from GetVfItem.
uint32_t SetVfItem(VfItem item, uint32_t* completion) {
  uint64_t word = 0;
  BuildOcMailboxCommand(&item, &word, OC_CMD_SET_VF_ITEM);
  return OcMailboxWrite(HighWord(word), static_cast<uint32_t>(word), completion);
}

uint32_t GetFivrConfig(FivrConfig* config, uint32_t* completion) {
  uint64_t word = 0;
  BuildOcMailboxCommand(config, &word, OC_CMD_GET_FIVR_CONFIG);
  auto data = static_cast<uint32_t>(word);
  const uint32_t result = OcMailboxRead(HighWord(word), &data, completion);
  if (result == EFI_SUCCESS && *completion == 0) {
    config->Bit2 = static_cast<uint8_t>(data >> 2 & 1);
    config->Bit3 = static_cast<uint8_t>(data >> 3 & 1);
  }
  return result;
}

uint32_t SetFivrConfig(FivrConfig config, uint32_t* completion) {
  uint64_t word = 0;
  BuildOcMailboxCommand(&config, &word, OC_CMD_SET_FIVR_CONFIG);
  // A refusal by the processor shows only in the completion code, not in this return value.
  return OcMailboxWrite(HighWord(word), static_cast<uint32_t>(word), completion);
}
