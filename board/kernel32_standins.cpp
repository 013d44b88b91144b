/*
 * Answers a handful of kernel32 calls from whichever board is active at the time of the call, so
 * no board is remembered between calls. StandinFor maps import names to these functions.
 * GetSystemFirmwareTable is missing from that map and is reached through LoadLibraryA and then
 * GetProcAddress, which offers it if the active board has it.
 */
#include "board/kernel32_standins.h"

#include <cstring>

#include "board/board.h"

namespace vboard::kernel32 {
namespace {

// The one module the deliverables load by name.
char g_kernel32Module;

VBOARD_KERNEL32_API uint32_t BoardGetSystemFirmwareTable(uint32_t provider, uint32_t tableId,
                                                         void* buffer, uint32_t bufferSize) {
  Board& board = Board::Active();
  const Board::Call call(board);
  // Calling an empty std::function would throw; 0 is how the Windows function reports failure.
  if (!board.firmwareTableProvider) {
    return 0;
  }
  return board.firmwareTableProvider(provider, tableId, buffer, bufferSize);
}

}  // namespace

VBOARD_KERNEL32_API void OutputDebugStringA(const char* text) {
  Board& board = Board::Active();
  const Board::Call call(board);
  board.Debug().Write(text);
}

VBOARD_KERNEL32_API void Sleep(uint32_t milliseconds) {
  Board& board = Board::Active();
  const Board::Call call(board);
  // Nothing blocks: board time jumps ahead and the clock's observers run before this returns.
  // Sleep(0) moves no time and notifies nobody.
  board.Clock().Advance(milliseconds);
}

VBOARD_KERNEL32_API uint32_t GetTickCount(void) {
  Board& board = Board::Active();
  const Board::Call call(board);
  return board.Clock().TickCount();
}

VBOARD_KERNEL32_API void* LoadLibraryA(const char* fileName) {
  if (fileName && (SameNameIgnoringCase(fileName, "kernel32.dll") ||
                   SameNameIgnoringCase(fileName, "kernel32"))) {
    // Only the address matters, as a unique non-null handle that GetProcAddress can recognise.
    return &g_kernel32Module;
  }
  return nullptr;
}

VBOARD_KERNEL32_API void* GetProcAddress(void* module, const char* procName) {
  if (module != &g_kernel32Module || !procName) {
    return nullptr;
  }
  // Unlike module names, function names must match in case.
  if (std::strcmp(procName, "GetSystemFirmwareTable") == 0 &&
      Board::Active().HasFirmwareTableFunction()) {
    return reinterpret_cast<void*>(&BoardGetSystemFirmwareTable);
  }
  return nullptr;
}

void* StandinFor(const char* name) {
  struct Entry {
    const char* name;
    void* standin;
  };
  const Entry entries[] = {
      {"OutputDebugStringA", reinterpret_cast<void*>(&OutputDebugStringA)},
      {"Sleep", reinterpret_cast<void*>(&Sleep)},
      {"GetTickCount", reinterpret_cast<void*>(&GetTickCount)},
      {"LoadLibraryA", reinterpret_cast<void*>(&LoadLibraryA)},
      {"GetProcAddress", reinterpret_cast<void*>(&GetProcAddress)},
  };
  for (const auto& e : entries) {
    if (std::strcmp(name, e.name) == 0) {
      return e.standin;
    }
  }
  return nullptr;
}

}  // namespace vboard::kernel32

namespace vboard::kernel32 {

bool SameNameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) {
      return false;
    }
  }
  // True only if both strings ended together: "kernel32" against "kernel32.dll" compares the
  // terminator with '.' and fails.
  return *a == *b;
}

}  // namespace vboard::kernel32
