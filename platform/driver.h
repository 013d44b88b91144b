// The platform as both deliverables see it: the I/O driver library TREL.dll, the few kernel32
// services they use, and the processor identification instruction.
//
// Every name here is resolved by the link, never by the preprocessor:
//   - Windows builds of the deliverables import the TREL functions from TREL.dll (import
//     library made from platform/trel.def) and the kernel32 functions from kernel32.dll;
//   - native builds link the virtual board (board/), which defines every one of them.
//
// TREL.dll convention: stdcall, undecorated export names (the driver library removes its own
// arguments). kernel32 is stdcall as always. On x86_64 there is one convention and the
// attribute is empty.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__i386__)
#define TREL_API __attribute__((stdcall))
#define KERNEL32_API __attribute__((stdcall))
#else
#define TREL_API
#define KERNEL32_API
#endif

// Physical and linear addresses, handles and the progress-callback value are pointer-sized:
// 32 bits in MERIDAN32 and ORVEFLASH32, 64 bits in ORVEFLASH64. Ports, values, sizes and MSR
// numbers are 32-bit in every build.
using PhysAddr = uintptr_t;
using DriverHandle = uintptr_t;

// The seven 32-bit register values that SetPortValReg loads into the processor before the port
// write; the firmware handler raised by the write finds its parameters there.
struct RegisterBlock {
  uint32_t word[7];
};

// The update module's progress record, handed to the flashing tool's callback.
struct __attribute__((packed)) FlashProgressRecord {
  uint32_t transferAddress;
  uint32_t flashOffset;
  uint32_t length;
  uint32_t checksum;
  uint8_t command;
};
static_assert(sizeof(FlashProgressRecord) == 17, "the progress record is 17 bytes");

// SetPortValReg and SEG32_CALLBACK take their record by value in 32-bit processes and by
// address in 64-bit processes.
template <bool kByValue, class T>
struct DriverRecordArgSelect {
  using Type = T;
  static Type From(const T& record) { return record; }
};
template <class T>
struct DriverRecordArgSelect<false, T> {
  using Type = const T*;
  static Type From(const T& record) { return &record; }
};
using RegisterBlockSelect = DriverRecordArgSelect<sizeof(void*) == 4, RegisterBlock>;
using ProgressRecordSelect = DriverRecordArgSelect<sizeof(void*) == 4, FlashProgressRecord>;
using RegisterBlockArg = RegisterBlockSelect::Type;
using ProgressRecordArg = ProgressRecordSelect::Type;
// The argument form of a record for this build (a copy, or the record's address).
inline RegisterBlockArg PassRegisterBlock(const RegisterBlock& block) {
  return RegisterBlockSelect::From(block);
}
inline ProgressRecordArg PassProgressRecord(const FlashProgressRecord& record) {
  return ProgressRecordSelect::From(record);
}

// The callback value that a flashing tool hands to the update module is the address of a
// function of this type; SEG32_CALLBACK calls it with the address of the record.
using FlashProgressCallback = void (*)(const FlashProgressRecord* record);

// kernel32's GetSystemFirmwareTable, found at run time through GetProcAddress.
using GetSystemFirmwareTableFn = uint32_t(KERNEL32_API*)(uint32_t provider, uint32_t tableId,
                                                         void* buffer, uint32_t bufferSize);

extern "C" {

// ---- TREL.dll ----
TREL_API int GetPortVal(uint32_t port, uint32_t* value, uint32_t size);
TREL_API int SetPortVal(uint32_t port, uint32_t value, uint32_t size);
TREL_API void* MapPhysToLin(PhysAddr physical, uint32_t length, DriverHandle* handle);
TREL_API int UnmapPhysicalMemory(DriverHandle handle, void* linear);
TREL_API int TREL_ReadMSR(uint32_t msr, uint64_t* value);
TREL_API int TREL_WriteMSR(uint32_t msr, uint64_t* value);
TREL_API PhysAddr AllocatePhysMemory(uint32_t length, DriverHandle* handle);
TREL_API int FreePhysMemory(DriverHandle handle);
TREL_API int SetPortValReg(uint32_t port, uint32_t value, uint32_t size, RegisterBlockArg regs);
TREL_API int SEG32_CALLBACK(uintptr_t callback, ProgressRecordArg record);

// ---- kernel32 ----
KERNEL32_API void OutputDebugStringA(const char* text);
KERNEL32_API void Sleep(uint32_t milliseconds);
KERNEL32_API uint32_t GetTickCount(void);
KERNEL32_API void* LoadLibraryA(const char* fileName);
KERNEL32_API void* GetProcAddress(void* module, const char* procName);

}  // extern "C"

// The processor identification instruction (leaf in EAX, subleaf in ECX); regs receives EAX,
// EBX, ECX, EDX. The Windows builds execute the instruction; natively the board answers.
void ExecuteCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
