// The kernel32 names the deliverables call, for native builds: each is the board's stand-in.
#include "board/kernel32_standins.h"
#include "platform/driver.h"

extern "C" {

KERNEL32_API void OutputDebugStringA(const char* text) {
  vboard::kernel32::OutputDebugStringA(text);
}

KERNEL32_API void Sleep(uint32_t milliseconds) {
  vboard::kernel32::Sleep(milliseconds);
}

KERNEL32_API uint32_t GetTickCount(void) {
  return vboard::kernel32::GetTickCount();
}

KERNEL32_API void* LoadLibraryA(const char* fileName) {
  return vboard::kernel32::LoadLibraryA(fileName);
}

KERNEL32_API void* GetProcAddress(void* module, const char* procName) {
  return vboard::kernel32::GetProcAddress(module, procName);
}

}  // extern "C"
