// kernel32 as the deliverables use it, answered by the active virtual board in native builds:
// debug output goes to the board's sink, time is board time, and "kernel32.dll" offers
// GetSystemFirmwareTable only when the board profile says so.
#include <cstring>

#include "board/board.h"
#include "platform/driver.h"

using vboard::Board;

namespace {

// The one module the deliverables load by name.
char g_kernel32Module;

KERNEL32_API uint32_t BoardGetSystemFirmwareTable(uint32_t provider, uint32_t tableId,
                                                  void* buffer, uint32_t bufferSize) {
  Board& board = Board::Active();
  if (!board.firmwareTableProvider) return 0;
  return board.firmwareTableProvider(provider, tableId, buffer, bufferSize);
}

bool SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

}  // namespace

extern "C" {

KERNEL32_API void OutputDebugStringA(const char* text) { Board::Active().Debug().Write(text); }

KERNEL32_API void Sleep(uint32_t milliseconds) { Board::Active().Clock().Advance(milliseconds); }

KERNEL32_API uint32_t GetTickCount(void) { return Board::Active().Clock().TickCount(); }

KERNEL32_API void* LoadLibraryA(const char* fileName) {
  if (fileName && (SameName(fileName, "kernel32.dll") || SameName(fileName, "kernel32"))) {
    return &g_kernel32Module;
  }
  return nullptr;
}

KERNEL32_API void* GetProcAddress(void* module, const char* procName) {
  if (module != &g_kernel32Module || !procName) return nullptr;
  if (std::strcmp(procName, "GetSystemFirmwareTable") == 0 &&
      Board::Active().HasFirmwareTableFunction()) {
    return reinterpret_cast<void*>(&BoardGetSystemFirmwareTable);
  }
  return nullptr;
}

}  // extern "C"
