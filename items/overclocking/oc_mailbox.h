// The processor's overclocking mailbox (MSR 0x150): one transaction per command, the commands
// the overclocking items send through it and the voltage encodings of its data word.
//
// The mailbox word: bits 31:0 data, bits 39:32 the command (answered: the completion code, 0 =
// accepted), bits 47:40 the domain, bits 55:48 a second parameter, bit 63 run / busy.
#pragma once

#include <stdint.h>

constexpr uint32_t OC_MAILBOX_MSR = 0x150;
constexpr uint32_t EFI_TIMEOUT = 0x80000012;

// Commands.
constexpr uint8_t OC_CMD_GET_CAPABILITIES = 0x01;
constexpr uint8_t OC_CMD_GET_VF_ITEM = 0x10;
constexpr uint8_t OC_CMD_SET_VF_ITEM = 0x11;
constexpr uint8_t OC_CMD_GET_FIVR_CONFIG = 0x14;
constexpr uint8_t OC_CMD_SET_FIVR_CONFIG = 0x15;
constexpr uint8_t OC_CMD_AVX_RATIO_OFFSET = 0x1A;

// Domains.
constexpr uint8_t OC_DOMAIN_CORE = 0;
constexpr uint8_t OC_DOMAIN_GRAPHICS = 1;
constexpr uint8_t OC_DOMAIN_RING = 2;
constexpr uint8_t OC_DOMAIN_SYSTEM_AGENT = 4;
constexpr uint8_t OC_DOMAIN_L2 = 5;

// What a caller presets its completion code to when an unanswered command must not pass for an
// accepted one: a transaction whose two readings disagree stores no code.
constexpr uint32_t OC_NO_COMPLETION = 0xFFFFFFFF;

// Polls of the busy bit before a wait gives up; each poll is followed by 1 ms.
constexpr uint32_t OC_MAILBOX_POLLS = 1000;
// Pause between the two readings of an answer.
constexpr uint32_t OC_MAILBOX_SETTLE_MS = 10;

// The record of GetVfItem / SetVfItem; its first four fields are its VfSettings.
struct VfSettings {
  uint8_t MaxOcRatio;
  uint8_t VoltageTargetMode;  // 0 or 1
  uint16_t VoltageTarget;     // mV
  int16_t VoltageOffset;      // mV
};
struct VfItem {
  ::VfSettings VfSettings;
  uint8_t Selector;  // bits 55:48; 0 in every use
  uint8_t DomainId;  // bits 47:40
};
static_assert(sizeof(VfItem) == 8, "the VF record is 8 bytes");

struct OcCapabilities {
  uint8_t MaxOcRatio;   // answer bits 7:0
  uint8_t RatioOcFlag;  // bit 8: ratio overclocking available for the domain
  uint8_t Bit9Flag;
  uint8_t Bit10Flag;
  uint8_t DomainId;  // in
};
static_assert(sizeof(OcCapabilities) == 5, "the capability record is 5 bytes");

struct FivrConfig {
  uint8_t Bit2;  // data bit 2
  uint8_t Bit3;  // data bit 3
};
static_assert(sizeof(FivrConfig) == 2, "the FIVR record is 2 bytes");

// ---- voltage encodings (1/1024 V units in the data word, mV in the records) ----
uint32_t EncodeVoltageTarget(uint32_t millivolts);
uint32_t DecodeVoltageTarget(uint32_t field);
int32_t EncodeVoltageOffset(int16_t millivolts);
int32_t DecodeVoltageOffset(uint32_t field);

// ---- transactions: 0, EFI_TIMEOUT or EFI_INVALID_PARAMETER; *completion gets the code ----
uint32_t OcMailboxWaitReady();
uint32_t OcMailboxWrite(uint32_t highWord, uint32_t dataWord, uint32_t* completion);
uint32_t OcMailboxRead(uint32_t highWord, uint32_t* dataWord, uint32_t* completion);

// The mailbox word of command 0x01, 0x10, 0x11, 0x14 or 0x15 from its record (an OcCapabilities,
// VfItem or FivrConfig); all zero for any other command.
void BuildOcMailboxCommand(const void* record, uint64_t* word, uint8_t command);

uint32_t GetOcCapabilities(OcCapabilities* capabilities, uint32_t* completion);
uint32_t GetVfItem(VfItem* item, uint32_t* completion);
uint32_t SetVfItem(VfItem item, uint32_t* completion);
uint32_t GetFivrConfig(FivrConfig* config, uint32_t* completion);
uint32_t SetFivrConfig(FivrConfig config, uint32_t* completion);

// MSR helpers of the overclocking items (64-bit value as the driver moves it).
uint64_t ReadMsr(uint32_t msr);
void WriteMsr(uint32_t msr, uint64_t value);

// Bits 19:17 of MSR 0x194: 7 when the processor's overclocking is unlocked.
constexpr uint32_t MSR_FLEX_RATIO = 0x194;
constexpr uint32_t OC_UNLOCKED = 7;
constexpr uint32_t OcUnlockFieldOf(uint64_t flexRatio) {
  return static_cast<uint32_t>(flexRatio >> 17) & 7;
}
// Reads MSR 0x194.
uint32_t OcUnlockField();
