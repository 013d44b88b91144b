/*
 * Carries flash commands to the firmware through buffers in physical memory and an SMI.
 * OpenFlashChannel maps the flash windows and gets a transfer and a command buffer; after that,
 * FlashErase and FlashWrite fill the command, raise the SMI and look at the status byte, keeping
 * the first failure for the caller. In a check run the begin, erase, write and end commands are
 * not sent. The channel must be open before a command is sent, since the buffers are used without
 * a test.
 */
#include "flash/channel.h"

#include "platform/le_bytes.h"

#include "flash/exports/build_data.h"
#include "flash/mailbox.h"
#include "flash/orveflash.h"
#include "platform/driver.h"

namespace orveflash {

namespace {

struct FlashChannel {
  PhysicalBuffer flash;
  PhysicalBuffer top;
  PhysicalBuffer transfer;
  PhysicalBuffer command;
};

FlashChannel g_channel;
FlashFailure g_failure = FlashFailure::None;
CallSettings g_call;
FlashProgressRecord g_progress;

constexpr uint32_t kTransferSize = 0x20000;
constexpr uint32_t kCommandSize = 17;

constexpr uint8_t kFlashBeginCode = 0x20;
constexpr uint8_t kFlashClearNvCode = 0x21;
constexpr uint8_t kFlashEraseCode = 0x22;
constexpr uint8_t kFlashWriteCode = 0x23;
constexpr uint8_t kFlashEndCode = 0x24;

constexpr uint16_t kPostPort = 0x80;
constexpr uint16_t kCmosIndexPort = 0x70;
constexpr uint16_t kCmosDataPort = 0x71;
// The chipset's flash-access port: the firmware watches it for the command about to come.
constexpr uint16_t kFlashAccessPort = 0xE0;
constexpr uint8_t kPostEraseFailed = 0xCC;
constexpr uint8_t kPostWriteFailed = 0xDD;
constexpr uint8_t kCmosFlashDone = 0x78;

// Commands carry 32-bit addresses, so the upper half of a 64-bit physical address is dropped here:
// the buffer must lie below 4 GB.
uint32_t TransferAddress() {
  return static_cast<uint32_t>(g_channel.transfer.physical);
}

// The port gets the command code, and word 1 of the register block gets the command buffer's
// address, so a command with parameters needs FillCommand first.
void SendFlashCommand(uint8_t code) {
  RegisterBlock block{};
  block.word[1] = static_cast<uint32_t>(g_channel.command.physical);
  SetPortValReg(SmiCommandPort(), code, 1, PassRegisterBlock(block));
}

// FlashCommand: transfer address, mode, offset, length; the firmware's status byte follows.
void FillCommand(uint32_t mode, uint32_t offset, uint32_t length) {
  const uint32_t words[4] = {TransferAddress(), mode, offset, length};
  __builtin_memcpy(g_channel.command.linear, words, sizeof words);
}

uint8_t CommandStatus() {
  return g_channel.command.linear[16];
}

void NoteFailure(FlashFailure failure) {
  if (g_failure == FlashFailure::None) {
    g_failure = failure;
  }
}

// Sums whole 32-bit words modulo 2^32 and inverts the bits: words 1 and 2 give ~3, or 0xFFFFFFFC.
// One to three bytes left at the end are not counted.
uint32_t BlockChecksum(const uint8_t* data, uint32_t length) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i + 4 <= length; i += 4) {
    sum += Load32(data + i);
  }
  return ~sum;
}

}  // namespace

CallSettings& CurrentCall() {
  return g_call;
}

uint32_t OpenFlashChannel() {
  constexpr char kDriverError[] = "Driver shell error.";
  __builtin_memcpy(ULOX_message, kDriverError, sizeof kDriverError);
  // Forgets earlier buffers without releasing them, so a previous channel must have been closed by
  // now. The call settings are left alone.
  g_channel = {};
  g_failure = FlashFailure::None;
  uint32_t result = kResultOk;
  g_channel.flash.physical = kFlashWindowBase;
  g_channel.top.physical = kTopWindowBase;
  if (!MapBuffer(g_channel.flash, kFlashSize)) {
    result = kResultFlashWindow;
  } else if (!MapBuffer(g_channel.top, kTopWindowSize)) {
    result = kResultTopWindow;
  } else if (!SetUpFlashMailbox()) {
    result = kResultMailbox;
  } else {
    // With a mailbox table the firmware names its own buffers and only their addresses are taken;
    // otherwise both are allocated here. A physical address of 0 afterwards means there is no
    // buffer, whichever way was taken.
    if (FlashMailboxTableFound()) {
      g_channel.transfer.physical = FirmwareTransferBuffer();
      g_channel.command.physical = FirmwareCommandBuffer();
    } else {
      AllocateBuffer(g_channel.transfer, kTransferSize);
      AllocateBuffer(g_channel.command, kCommandSize);
    }
    if (g_channel.transfer.physical == 0) {
      result = kResultNoTransferBuffer;
    } else if (g_channel.command.physical == 0) {
      result = kResultNoCommandBuffer;
    } else if (!MapBuffer(g_channel.transfer, kTransferSize)) {
      result = kResultTransferMap;
    } else if (!MapBuffer(g_channel.command, kCommandSize)) {
      result = kResultCommandMap;
    }
  }
  // A channel that could not be opened gives back what it had taken already.
  if (result != kResultOk) {
    CloseFlashChannel();
  }
  return result;
}

// Also runs on a channel that opened only in part. The failure record is kept, so
// FirstFlashFailure still answers after closing.
void CloseFlashChannel() {
  ReleaseBuffer(g_channel.flash);
  ReleaseBuffer(g_channel.top);
  ReleaseBuffer(g_channel.transfer);
  ReleaseBuffer(g_channel.command);
}

const uint8_t* FlashWindow() {
  return g_channel.flash.linear;
}
const uint8_t* TopWindow() {
  return g_channel.top.linear;
}

FlashFailure FirstFlashFailure() {
  return g_failure;
}

void ReportProgress() {
  if (g_call.callback == 0) {
    return;
  }
  // The callback is handed a copy, so the record that later commands build on stays out of its
  // reach.
  const FlashProgressRecord copy = g_progress;
  SEG32_CALLBACK(g_call.callback, PassProgressRecord(copy));
}

void FlashBegin() {
  if (CheckRun()) {
    return;
  }
  g_progress.command = kFlashBeginCode;
  g_progress.transferAddress = TransferAddress();
  SendFlashCommand(kFlashBeginCode);
  ReportProgress();
}

void FlashClearNv() {
  constexpr char kClearNv[8] = "ClearNV";
  __builtin_memcpy(g_channel.transfer.linear, kClearNv, sizeof kClearNv);
  FillCommand(0, 0, 0);
  SendFlashCommand(kFlashClearNvCode);
}

void FlashErase(uint32_t offset, uint32_t length) {
  if (CheckRun()) {
    return;
  }
  g_progress.flashOffset = offset;
  g_progress.length = length;
  g_progress.command = kFlashEraseCode;
  ReportProgress();
  FillCommand(0, offset, length);
  SetPortVal(kFlashAccessPort, kFlashEraseCode, 1);
  SendFlashCommand(kFlashEraseCode);
  if (CommandStatus() != 0) {
    WritePostCode(kPostEraseFailed);
    NoteFailure(FlashFailure::Erase);
  }
}

void FlashWrite(uint32_t offset, uint32_t length, const uint8_t* data, uint32_t mode) {
  if (CheckRun()) {
    ++ULOX_block_count;
    return;
  }
  --ULOX_block_count;
  // One command writes at most 4 KB: a length of 0x1800 is cut to 0x1000 and the rest is not
  // carried over, so callers must split longer data themselves.
  if (length > kFlashBlock) {
    length = kFlashBlock;
  }
  g_progress.flashOffset = offset;
  g_progress.length = length;
  __builtin_memcpy(g_channel.transfer.linear, data, length);
  g_progress.checksum = BlockChecksum(g_channel.transfer.linear, length);
  g_progress.command = kFlashWriteCode;
  ReportProgress();
  FillCommand(mode, offset, length);
  SetPortVal(kFlashAccessPort, kFlashWriteCode, 1);
  SendFlashCommand(kFlashWriteCode);
  if (CommandStatus() != 0) {
    WritePostCode(kPostWriteFailed);
    NoteFailure(FlashFailure::Write);
  }
}

void FlashEnd() {
  // Stands ahead of the check-run test, so this CMOS byte is set to 0 in a check run too.
  WriteCmos(kCmosFlashDone, 0);
  if (CheckRun()) {
    return;
  }
  g_progress.command = kFlashEndCode;
  g_progress.transferAddress = TransferAddress();
  ReportProgress();
  SendFlashCommand(kFlashEndCode);
}

void WritePostCode(uint8_t code) {
  SetPortVal(kPostPort, code, 1);
}

// The index port selects the byte that the data port then reaches, so the two writes must keep
// this order.
void WriteCmos(uint8_t index, uint8_t value) {
  SetPortVal(kCmosIndexPort, index, 1);
  SetPortVal(kCmosDataPort, value, 1);
}

void ResetFlashChannel() {
  g_channel = {};
  g_failure = FlashFailure::None;
  g_call = {};
  g_progress = {};
}

}  // namespace orveflash
