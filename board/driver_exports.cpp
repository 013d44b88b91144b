// The I/O driver library's entry points, answered by the active virtual board. Natively they
// are linked straight into the deliverables' code; in the Windows builds this file is part of
// TREL.dll and the functions are exported undecorated (board/win/trel.def).
#include <cstring>

#include "board/board.h"
#include "platform/driver.h"

using vboard::Board;

namespace {
// The record arguments arrive by value in 32-bit processes and by address in 64-bit ones.
[[maybe_unused]] const RegisterBlock* BlockOf(const RegisterBlock& regs) {
  return &regs;
}
[[maybe_unused]] const RegisterBlock* BlockOf(const RegisterBlock* regs) {
  return regs;
}
[[maybe_unused]] const void* RecordOf(const FlashProgressRecord& record) {
  return &record;
}
[[maybe_unused]] const void* RecordOf(const FlashProgressRecord* record) {
  return record;
}
}  // namespace

extern "C" {

TREL_API int GetPortVal(uint32_t port, uint32_t* value, uint32_t size) {
  if (!value) {
    return 0;
  }
  const unsigned width = size == 4 ? 4u : (size == 2 ? 2u : 1u);
  const uint32_t v = Board::Active().DriverPortRead(static_cast<uint16_t>(port), width);
  // A byte read fills only the low byte of the destination, as the driver does.
  if (width == 1) {
    *value = (*value & ~0xFFu) | (v & 0xFFu);
  } else if (width == 2) {
    *value = (*value & ~0xFFFFu) | (v & 0xFFFFu);
  } else {
    *value = v;
  }
  return 1;
}

TREL_API int SetPortVal(uint32_t port, uint32_t value, uint32_t size) {
  const unsigned width = size == 4 ? 4u : (size == 2 ? 2u : 1u);
  const uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
  Board::Active().DriverPortWrite(static_cast<uint16_t>(port), value & mask, width);
  return 1;
}

TREL_API void* MapPhysToLin(PhysAddr physical, uint32_t length, DriverHandle* handle) {
  uint64_t h = 0;
  uint8_t* linear = Board::Active().DriverMap(physical, length, &h);
  if (linear && handle) {
    *handle = static_cast<DriverHandle>(h);
  }
  return linear;
}

TREL_API int UnmapPhysicalMemory(DriverHandle handle, void* linear) {
  return Board::Active().DriverUnmap(handle, linear) ? 1 : 0;
}

TREL_API int TREL_ReadMSR(uint32_t msr, uint64_t* value) {
  const uint64_t v = Board::Active().DriverReadMsr(msr);
  if (value) {
    std::memcpy(value, &v, sizeof v);
  }
  return 1;
}

TREL_API int TREL_WriteMSR(uint32_t msr, uint64_t* value) {
  uint64_t v = 0;
  if (value) {
    std::memcpy(&v, value, sizeof v);
  }
  Board::Active().DriverWriteMsr(msr, v);
  return 1;
}

TREL_API PhysAddr AllocatePhysMemory(uint32_t length, DriverHandle* handle) {
  uint64_t h = 0;
  const uint64_t physical = Board::Active().DriverAllocate(length, &h);
  if (physical && handle) {
    *handle = static_cast<DriverHandle>(h);
  }
  return static_cast<PhysAddr>(physical);
}

TREL_API int FreePhysMemory(DriverHandle handle) {
  return Board::Active().DriverFree(handle) ? 1 : 0;
}

TREL_API int SetPortValReg(uint32_t port, uint32_t value, uint32_t size, RegisterBlockArg regs) {
  std::array<uint32_t, 7> words{};
  if (const RegisterBlock* block = BlockOf(regs)) {
    std::memcpy(words.data(), block->word, sizeof(RegisterBlock));
  }
  const unsigned width = size == 4 ? 4u : (size == 2 ? 2u : 1u);
  Board::Active().DriverPortWriteWithRegisters(static_cast<uint16_t>(port), value & 0xFFu, width,
                                               words);
  return 1;
}

TREL_API int SEG32_CALLBACK(uintptr_t callback, ProgressRecordArg record) {
  const void* bytes = RecordOf(record);
  if (!bytes) {
    return 0;
  }
  Board::Active().DriverProgressCallback(callback, bytes);
  return 1;
}

}  // extern "C"
