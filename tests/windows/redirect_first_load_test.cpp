// A deliverable-shaped DLL loaded by a program that has not loaded TREL.dll: the driver library
// comes in as the DLL's import and is attached first, and the DLL's kernel32 calls are already
// the board's when its entry routine runs (the built-in default board: time starts at 0).
#include <windows.h>

#include <cstdint>
#include <string>

#include "tests/windows/check.h"

using wintest::Check;

namespace {

template <class Fn>
Fn Proc(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

int main() {
  Check(GetModuleHandleA("TREL.dll") == nullptr, "TREL.dll is not loaded before the probe");
  HMODULE probe = LoadLibraryA("attach_probe.dll");
  HMODULE trel = GetModuleHandleA("TREL.dll");
  Check(probe && trel, "attach_probe.dll loads and brings TREL.dll with it");
  if (!probe || !trel) {
    return wintest::Finish("redirect_first_load_test");
  }

  using DebugText = size_t (*)(size_t, char*, size_t);
  using Ticks = uint32_t(WINAPI*)(uint32_t);
  auto debugText = Proc<DebugText>(trel, "VirtualBoard_DebugText");
  auto ticks = Proc<Ticks>(probe, "ProbeAttachTicks");
  Check(debugText && ticks, "the exports are found");
  if (debugText && ticks) {
    char text[256] = {};
    debugText(0, text, sizeof text);
    Check(std::string(text) == "attach probe: process attach\n",
          std::string("the entry routine's text is in the board's sink: \"") + text + "\"");
    const uint32_t before = ticks(0);
    const uint32_t after = ticks(1);
    Check(before < 100,
          "board time at attach is near the default board's start: " + std::to_string(before));
    Check(after - before >= 250 && after - before < 260,
          "Sleep(250) advanced board time by 250 (plus the tick step): " +
              std::to_string(after - before));
  }
  return wintest::Finish("redirect_first_load_test");
}
