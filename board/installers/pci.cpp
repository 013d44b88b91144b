// PCI configuration space and plain memory-mapped register pages, from the profile.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/devices/pci.h"
#include "board/installers/installers.h"
#include "board/profile.h"

namespace vboard {

namespace {

// "00:1f.4": bus, device and function in hex, as lspci writes them. Bus 0 only.
bool ParseAddress(const std::string& text, unsigned* device, unsigned* function) {
  unsigned bus = 0;
  char tail = 0;
  // The extra %c catches trailing text. "00:1f.4" fills three fields and passes as device 31,
  // function 4, while "00:1f.4x" fills four and is refused, as is anything that stops early.
  if (std::sscanf(text.c_str(), "%x:%x.%x%c", &bus, device, function, &tail) != 3) {
    return false;
  }
  return bus == 0 && *device < 32 && *function < 8;
}

// Reads the window and the functions into settings. Without a functions node the result carries
// only the window, so the configuration space is still built, with no functions listed.
PciConfigSpace::Settings PciSettings(const Profile& p) {
  PciConfigSpace::Settings settings;
  settings.window = p.U64("/pci/window", settings.window);
  const nlohmann::json* functions = p.Node("/pci/functions");
  if (!functions) {
    return settings;
  }
  if (!functions->is_object()) {
    p.Fail("/pci/functions", "expected an object keyed by \"00:dd.f\"");
  }
  for (const auto& [address, entry] : functions->items()) {
    if (entry.is_null()) {
      continue;
    }
    const std::string where = "/pci/functions/" + address;
    PciConfigSpace::FunctionHeader f;
    f.address = address;
    if (!ParseAddress(address, &f.device, &f.function)) {
      p.Fail(where, "a function on bus 0 is written \"00:dd.f\" (hex device < 20, function < 8)");
    }
    // Each header field falls back to the default in FunctionHeader, so an entry need only name
    // what differs.
    f.vendor = p.U32(where + "/vendor", f.vendor);
    f.deviceId = p.U32(where + "/device", f.deviceId);
    f.command = p.U32(where + "/command", f.command);
    f.revision = p.U32(where + "/revision", f.revision);
    f.classCode = p.U32(where + "/class", f.classCode);
    f.headerType = p.U32(where + "/header_type", f.headerType);
    f.subsystemVendor = p.U32(where + "/subsystem_vendor", f.subsystemVendor);
    f.subsystem = p.U32(where + "/subsystem", f.subsystem);
    p.ForEachNumbered(where + "/registers", "expected an object of dwords",
                      [&](uint64_t offset, const nlohmann::json& value, const std::string& at) {
                        // Offsets must be dword aligned, and the last one allowed is four bytes
                        // before the end so that the whole register fits: 0x10 passes, 0x12 does
                        // not.
                        if (offset % 4 != 0 || offset > PciConfigSpace::kFunctionSize - 4) {
                          p.Fail(at, "a dword register offset");
                        }
                        const uint64_t v = p.Number(value, at);
                        if (v > 0xFFFFFFFFull) {
                          p.Fail(at, "does not fit in 32 bits");
                        }
                        // A later entry for the same offset ("0x10" and "16") wins.
                        f.registers[static_cast<uint32_t>(offset)] = static_cast<uint32_t>(v);
                      });
    settings.functions.push_back(std::move(f));
  }
  return settings;
}

// Works in two passes: the first checks the bases and collects the pages, the second fills in
// their bytes. Null entries are dropped in the first, so the second does not look for their bytes.
std::vector<MmioPages::Page> MmioSettings(const Profile& p) {
  std::vector<MmioPages::Page> pages;
  const nlohmann::json* node = p.Node("/mmio/pages");
  if (!node) {
    return pages;
  }
  if (!node->is_object()) {
    p.Fail("/mmio/pages", "expected an object of named pages");
  }
  for (const auto& [name, entry] : node->items()) {
    if (entry.is_null()) {
      continue;
    }
    const std::string where = "/mmio/pages/" + name;
    MmioPages::Page page;
    page.name = name;
    page.base = p.U64(where + "/base", 0);
    // 0xFFFFF000 is the last page that ends within 4 GB. A base of 0xFED10000 passes, 0xFED10800
    // is not on a page boundary and fails. A missing base reads as 0, which passes.
    if (page.base % 0x1000 != 0 || page.base > 0xFFFFF000ull) {
      p.Fail(where + "/base", "a 4 KB page below 4 GB");
    }
    pages.push_back(std::move(page));
  }
  // Taken by reference, since the lambda writes the bytes into the page held in the vector; a copy
  // would lose them.
  for (MmioPages::Page& page : pages) {
    p.ForEachByteValue(
        "/mmio/pages/" + page.name + "/bytes", "expected an object of offset: byte", 0x1000,
        "an offset below 0x1000 and a byte value",
        [&](uint64_t offset, uint8_t value) { page.bytes[static_cast<uint32_t>(offset)] = value; });
  }
  return pages;
}

}  // namespace

// The two models are independent: a profile may have either, both or neither, and plain pages do
// not need the PCI section.
void InstallPciDevices(Board& board) {
  const Profile& p = board.GetProfile();
  if (p.Has("/pci")) {
    auto pci = std::make_unique<PciConfigSpace>();
    pci->Build(board, PciSettings(p));
    board.Add(std::move(pci));
  }
  if (p.Has("/mmio/pages")) {
    auto mmio = std::make_unique<MmioPages>();
    mmio->Build(board, MmioSettings(p));
    board.Add(std::move(mmio));
  }
}

}  // namespace vboard
