// A DLL shaped like the deliverables (no run-time library, imports from TREL.dll and kernel32)
// whose entry routine uses the redirected kernel32 functions: its debug text and its sleep must
// reach the virtual board, which proves the redirection is in place before the entry point runs.
#include "platform/driver.h"

namespace {
uint32_t g_ticksBeforeSleep;
uint32_t g_ticksAfterSleep;
uint32_t g_attachCount;
}  // namespace

extern "C" {

__attribute__((stdcall)) int ProbeEntry(void* /*instance*/, uint32_t reason, void* /*reserved*/) {
  if (reason == 1) {
    ++g_attachCount;
    OutputDebugStringA("attach probe: process attach\n");
    g_ticksBeforeSleep = GetTickCount();
    Sleep(250);
    g_ticksAfterSleep = GetTickCount();
  }
  return 1;
}

// The board time seen around the 250 ms sleep of the entry routine, and the attach count.
__attribute__((stdcall)) uint32_t ProbeAttachTicks(uint32_t which) {
  return which == 0 ? g_ticksBeforeSleep : (which == 1 ? g_ticksAfterSleep : g_attachCount);
}

// A port read through the driver after attach, and GetSystemFirmwareTable as the deliverables
// find it.
__attribute__((stdcall)) uint32_t ProbeReadPort(uint32_t port) {
  uint32_t value = 0;
  GetPortVal(port, &value, 1);
  return value;
}

__attribute__((stdcall)) int ProbeHasFirmwareTable(void) {
  void* kernel = LoadLibraryA("kernel32.dll");
  return kernel && GetProcAddress(kernel, "GetSystemFirmwareTable") ? 1 : 0;
}

// The size of the board's FADT as GetSystemFirmwareTable("ACPI", "FACP") reports it, or 0
// when the function is not there.
__attribute__((stdcall)) uint32_t ProbeFadtSize(void) {
  auto table = reinterpret_cast<GetSystemFirmwareTableFn>(
      GetProcAddress(LoadLibraryA("kernel32.dll"), "GetSystemFirmwareTable"));
  if (!table) {
    return 0;
  }
  const uint32_t facp = 'F' | 'A' << 8 | 'C' << 16 | static_cast<uint32_t>('P') << 24;
  return table(0x41435049, facp, nullptr, 0);
}

}  // extern "C"
