// The kernel32 redirection of TREL.dll under Wine: a deliverable-shaped DLL loaded after the
// board is open has its OutputDebugStringA, Sleep, GetTickCount, LoadLibraryA and
// GetProcAddress answered by the board from its entry routine on, while this program keeps the
// real kernel32. A DLL with entry point 0 loads and runs nothing.
//
//   redirect_test PROFILE START_MS FIRMWARE_TABLE(0|1)
// PROFILE holds the board clock still (tick step 0) at START_MS.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "board/control.h"
#include "host/common/board_client.h"
#include "tests/windows/check.h"

using wintest::Check;

namespace {

template <class Fn>
Fn Proc(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: redirect_test PROFILE START_MS FIRMWARE_TABLE\n");
    return 2;
  }
  const uint32_t start = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
  const bool firmwareTable = std::string(argv[3]) == "1";
  Check(VirtualBoard_Open(argv[1]) == 0, "the profile opens: " + tools::BoardError());

  // This program is not a deliverable: its debug text does not reach the board.
  const size_t before = VirtualBoard_DebugCount();
  OutputDebugStringA("redirect_test: own text\n");
  Check(VirtualBoard_DebugCount() == before, "the program's own kernel32 is not redirected");

  HMODULE probe = LoadLibraryA("attach_probe.dll");
  Check(probe != nullptr, "attach_probe.dll loads");
  if (probe) {
    using Ticks = uint32_t(WINAPI*)(uint32_t);
    using ReadPort = uint32_t(WINAPI*)(uint32_t);
    using HasTable = int(WINAPI*)(void);
    auto ticks = Proc<Ticks>(probe, "ProbeAttachTicks");
    auto readPort = Proc<ReadPort>(probe, "ProbeReadPort");
    auto hasTable = Proc<HasTable>(probe, "ProbeHasFirmwareTable");
    using Size = uint32_t(WINAPI*)(void);
    auto fadtSize = Proc<Size>(probe, "ProbeFadtSize");
    Check(ticks && readPort && hasTable && fadtSize, "the probe's exports are found");
    if (ticks && readPort && hasTable) {
      Check(ticks(2) == 1, "the entry routine ran once");
      Check(tools::BoardDebugText(before) == "attach probe: process attach\n",
            "the entry routine's debug text is in the board's sink: \"" +
                tools::BoardDebugText(before) + "\"");
      Check(ticks(0) == start,
            "GetTickCount in the entry routine is board time: " + std::to_string(ticks(0)));
      Check(ticks(1) == start + 250,
            "Sleep(250) in the entry routine advanced board time by 250: " +
                std::to_string(ticks(1)));
      const size_t mark = VirtualBoard_LogMark();
      readPort(0xB2);
      Check(VirtualBoard_LogMark() > mark, "the probe's driver call reaches the board");
      Check(hasTable() == (firmwareTable ? 1 : 0),
            "GetSystemFirmwareTable is found exactly when the profile has it");
      if (fadtSize) {
        const uint32_t size = fadtSize();
        Check(firmwareTable ? size > 0 : size == 0,
              "the board answers GetSystemFirmwareTable(ACPI, FACP): " + std::to_string(size));
      }
    }
  }

  HMODULE none = LoadLibraryA("entry_none_probe.dll");
  Check(none != nullptr, "a DLL with entry point 0 loads");
  if (none) {
    using Bump = uint32_t (*)(uint32_t);
    auto* counter = Proc<uint32_t*>(none, "ProbeCounter");
    auto bump = Proc<Bump>(none, "ProbeBump");
    Check(counter && *counter == 0x1234, "its data keeps the initial value (nothing ran)");
    Check(bump && bump(1) == 0x1235, "its cdecl export is callable");
  }

  VirtualBoard_Close();
  return wintest::Finish("redirect_test");
}
