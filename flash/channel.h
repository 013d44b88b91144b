// The flash channel: the mapped flash windows, the transfer and command buffers, and the flash
// commands sent through them. Also the module's per-call settings (flags, callback value) that
// the commands follow, and the POST and CMOS markers.
#pragma once

#include <stdint.h>

namespace orveflash {

constexpr uint32_t kFlashWindowBase = 0xFF000000u;
constexpr uint32_t kTopWindowBase = 0xFFF00000u;
constexpr uint32_t kTopWindowSize = 0x100000u;
constexpr uint32_t kFlashBlock = 0x1000u;
constexpr uint32_t kRecordStoreMode = 0x80000000u;

// The flags and callback value of the latest update or check call; the read-back keeps them.
struct CallSettings {
  uint32_t flags = 0;
  uintptr_t callback = 0;
};
CallSettings& CurrentCall();
inline bool CheckRun() {
  return (CurrentCall().flags & 0x80000000u) != 0;
}

// Opens the channel for one exported call: 0, or the code of the first step that failed.
uint32_t OpenFlashChannel();
void CloseFlashChannel();

// The 16 MB flash window and the top 1 MB of the flash, mapped while the channel is open.
const uint8_t* FlashWindow();
const uint8_t* TopWindow();

// The first flash command of the open channel that the firmware answered with a non-zero
// status. The run goes on after it; the result reports it at the end.
enum class FlashFailure : uint8_t { None, Erase, Write };
FlashFailure FirstFlashFailure();

void FlashBegin();
void FlashClearNv();
void FlashErase(uint32_t offset, uint32_t length);
void FlashWrite(uint32_t offset, uint32_t length, const uint8_t* data, uint32_t mode);
void FlashEnd();
void ReportProgress();

void WritePostCode(uint8_t code);
void WriteCmos(uint8_t index, uint8_t value);

void ResetFlashChannel();

}  // namespace orveflash
