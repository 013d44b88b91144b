// What the board is made of under its chips, from the profile: RAM regions and the allocator's
// block, mappings that fail, the clock, the MSRs and CPUID leaves, kernel32's firmware-table
// function and the chipset's SMI command port.
#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/installers/installers.h"
#include "board/profile.h"

namespace vboard {

// Lays down the machine the chips are later attached to: memory first, then clock, processor
// registers, the firmware-table function and the SMI command port. It creates no component of its
// own but sets up objects the board already has. It has to run before the other installers, since
// firmware tables are laid out in the RAM added here. Settings that are absent get the defaults
// given in each read.
void InstallCore(Board& board) {
  const Profile& p = board.GetProfile();
  // Read now so that a wrong type fails the build of the board, not a later summary.
  (void)p.String("/board/name", "virtual board");
  if (const nlohmann::json* regions = p.Node("/memory/regions")) {
    if (!regions->is_object()) {
      p.Fail("/memory/regions", "expected an object of named regions");
    }
    for (const auto& [name, region] : regions->items()) {
      if (region.is_null()) {
        continue;
      }
      const std::string where = "/memory/regions/" + name;
      const uint64_t base = p.U64(where + "/base", 0);
      const uint64_t size = p.U64(where + "/size", 0);
      // A region may end exactly at 4 GB: base 0xFFFF0000 with size 0x10000 gives 0x100000000 and
      // passes, one byte more fails. A missing size reads as 0 and is refused.
      if (size == 0 || base + size > 0x100000000ull) {
        p.Fail(where, "region outside 4 GB or empty");
      }
      board.Memory().AddRam(name, base, size);
    }
  }
  const uint64_t allocBase = p.U64("/memory/allocation/base", 0x40000000);
  const uint64_t allocSize = p.U64("/memory/allocation/size", 0x4000000);
  // The allocator hands out addresses from this block, so the same range is added as RAM and given
  // to it. The defaults cover 0x40000000 up to 0x44000000. A size of 0 leaves out both steps.
  if (allocSize != 0) {
    board.Memory().AddRam("allocation", allocBase, allocSize);
    board.Allocator().Reset(allocBase, allocSize);
  }
  if (const nlohmann::json* failures = p.Node("/memory/map_failures")) {
    if (!failures->is_array()) {
      p.Fail("/memory/map_failures", "expected an array");
    }
    for (size_t i = 0; i < failures->size(); ++i) {
      const std::string where = "/memory/map_failures/" + std::to_string(i);
      // An entry without a size covers a single byte at its base.
      board.FailMappings(p.U64(where + "/base", 0), p.U64(where + "/size", 1));
    }
  }

  board.Clock().SetNow(p.U64("/clock/start_ms", 0));
  board.Clock().SetTickStep(p.U32("/clock/tick_step_ms", 1));

  p.ForEachNumbered("/processor/msr", "expected an object of MSR values",
                    [&](uint64_t msr, const nlohmann::json& value, const std::string& where) {
                      // The key is the MSR number and must fit in 32 bits, or the cast below would
                      // cut it down to another register's number.
                      if (msr >> 32 != 0) {
                        p.Fail(where, "the value does not fit in 32 bits");
                      }
                      board.Msrs().Set(static_cast<uint32_t>(msr), p.Number(value, where));
                    });
  if (const nlohmann::json* leaves = p.Node("/processor/cpuid")) {
    if (!leaves->is_array()) {
      p.Fail("/processor/cpuid", "expected an array of leaves");
    }
    for (size_t i = 0; i < leaves->size(); ++i) {
      const std::string where = "/processor/cpuid/" + std::to_string(i);
      CpuidTable::Regs regs{p.U32(where + "/eax", 0), p.U32(where + "/ebx", 0),
                            p.U32(where + "/ecx", 0), p.U32(where + "/edx", 0)};
      // An entry without a subleaf is stored under 0xFFFFFFFF, which keeps it apart from one
      // written for subleaf 0.
      board.Cpuid().Set(p.U32(where + "/leaf", 0), p.U32(where + "/subleaf", 0xFFFFFFFFu), regs);
    }
  }

  board.SetFirmwareTableFunction(p.Bool("/kernel32/GetSystemFirmwareTable", true));
  // The FADT's smi_cmd is a separate setting, so a profile that moves the port has to change both
  // for them to agree.
  board.Smi().AttachPort(board.Ports(), p.U16("/chipset/smi_command_port", 0xB2));
}

}  // namespace vboard
