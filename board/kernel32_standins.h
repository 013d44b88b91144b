// kernel32 as the deliverables use it, answered by the active virtual board: debug output goes
// to the board's sink, time is board time, and "kernel32.dll" offers GetSystemFirmwareTable only
// when the board profile says so.
//
// Natively these are what the extern "C" kernel32 names of board/native/kernel32.cpp do. In
// TREL.dll they are the targets of the deliverables' redirected kernel32 imports, so they keep
// kernel32's calling convention.
#pragma once

#include <stdint.h>

// kernel32's convention (stdcall on x86, the one convention on x86_64), spelled out here so
// that this header goes with <windows.h> as well as with platform/driver.h.
#if defined(__i386__)
#define VBOARD_KERNEL32_API __attribute__((stdcall))
#else
#define VBOARD_KERNEL32_API
#endif

namespace vboard::kernel32 {

VBOARD_KERNEL32_API void OutputDebugStringA(const char* text);
VBOARD_KERNEL32_API void Sleep(uint32_t milliseconds);
VBOARD_KERNEL32_API uint32_t GetTickCount(void);
// Gives a handle for "kernel32.dll" (any case, with or without the extension); null otherwise.
VBOARD_KERNEL32_API void* LoadLibraryA(const char* fileName);
// Finds "GetSystemFirmwareTable" in the handle LoadLibraryA gave, when the board has it.
VBOARD_KERNEL32_API void* GetProcAddress(void* module, const char* procName);

}  // namespace vboard::kernel32

namespace vboard::kernel32 {
// The stand-in for a kernel32 function of the list above, by name; null for any other name.
void* StandinFor(const char* name);
// Module and function names as the Windows loader compares them: ASCII, any case.
bool SameNameIgnoringCase(const char* a, const char* b);
}  // namespace vboard::kernel32
