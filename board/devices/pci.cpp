// PCI configuration space (bus 0) and plain memory-mapped register pages.
#include "board/devices/pci.h"

#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>
#include "board/bytes.h"
#include "board/installers.h"

namespace vboard {

namespace {

// Configuration header fields.
constexpr unsigned kVendorId = 0x00;
constexpr unsigned kDeviceId = 0x02;
constexpr unsigned kCommand = 0x04;
constexpr unsigned kStatus = 0x06;
constexpr unsigned kRevision = 0x08;
constexpr unsigned kClassCode = 0x09;
constexpr unsigned kHeaderType = 0x0E;
constexpr unsigned kSubsystemVendor = 0x2C;
constexpr unsigned kSubsystemId = 0x2E;

void Put(uint8_t* at, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// "00:1f.4": bus, device and function in hex, as lspci writes them. Bus 0 only.
bool ParseAddress(const std::string& text, unsigned* device, unsigned* function) {
  unsigned bus = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%x:%x.%x%c", &bus, device, function, &tail) != 3) {
    return false;
  }
  return bus == 0 && *device < 32 && *function < 8;
}

}  // namespace

void PciConfigSpace::Build(Board& board) {
  const Profile& p = board.GetProfile();
  window_ = p.U64("/pci/window", 0xC0000000);
  // An absent function answers all ones, as a master abort does.
  space_.assign(kBusSize, 0xFF);
  board.Memory().AddDevice("pci configuration", window_, kBusSize, space_.data());
  const nlohmann::json* functions = p.Node("/pci/functions");
  if (!functions) {
    return;
  }
  if (!functions->is_object()) {
    p.Fail("/pci/functions", "expected an object keyed by \"00:dd.f\"");
  }
  for (const auto& [address, entry] : functions->items()) {
    if (entry.is_null()) {
      continue;
    }
    const std::string where = "/pci/functions/" + address;
    unsigned device = 0;
    unsigned function = 0;
    if (!ParseAddress(address, &device, &function)) {
      p.Fail(where, "a function on bus 0 is written \"00:dd.f\" (hex device < 20, function < 8)");
    }
    uint8_t* config = Function(device, function);
    std::memset(config, 0, kFunctionSize);
    Put(config + kVendorId, p.U32(where + "/vendor", 0x8086), 2);
    Put(config + kDeviceId, p.U32(where + "/device", 0), 2);
    Put(config + kCommand, p.U32(where + "/command", 0x0006), 2);
    Put(config + kStatus, 0x0010, 2);  // capabilities list
    Put(config + kRevision, p.U32(where + "/revision", 0), 1);
    Put(config + kClassCode, p.U32(where + "/class", 0), 3);
    Put(config + kHeaderType, p.U32(where + "/header_type", 0), 1);
    Put(config + kSubsystemVendor, p.U32(where + "/subsystem_vendor", 0), 2);
    Put(config + kSubsystemId, p.U32(where + "/subsystem", 0), 2);
    if (const nlohmann::json* registers = p.Node(where + "/registers")) {
      if (!registers->is_object()) {
        p.Fail(where + "/registers", "expected an object of dwords");
      }
      for (const auto& [reg, value] : registers->items()) {
        const std::string at = where + "/registers/" + reg;
        const uint64_t offset = p.Number(nlohmann::json(reg), at);
        if (offset % 4 != 0 || offset > kFunctionSize - 4) {
          p.Fail(at, "a dword register offset");
        }
        const uint64_t v = p.Number(value, at);
        if (v > 0xFFFFFFFFull) {
          p.Fail(at, "does not fit in 32 bits");
        }
        Put(config + static_cast<size_t>(offset), v, 4);
      }
    }
    present_.push_back(address);
  }
}

uint8_t* PciConfigSpace::Function(unsigned device, unsigned function) {
  return space_.data() + (device << 15) + (function << 12);
}

bool PciConfigSpace::Present(unsigned device, unsigned function) const {
  return Read32(device, function, kVendorId) != 0xFFFFFFFFu;
}

uint32_t PciConfigSpace::Read32(unsigned device, unsigned function, unsigned reg) const {
  uint32_t v = 0;
  std::memcpy(&v, space_.data() + (device << 15) + (function << 12) + reg, 4);
  return v;
}

void PciConfigSpace::Write32(unsigned device, unsigned function, unsigned reg, uint32_t value) {
  std::memcpy(Function(device, function) + reg, &value, 4);
}

std::string PciConfigSpace::Summary() const {
  std::ostringstream out;
  out << "window " << Hex(window_) << ", functions";
  for (const std::string& f : present_) {
    out << " " << f;
  }
  return out.str();
}

void MmioPages::Build(Board& board) {
  const Profile& p = board.GetProfile();
  const nlohmann::json* pages = p.Node("/mmio/pages");
  if (!pages) {
    return;
  }
  if (!pages->is_object()) {
    p.Fail("/mmio/pages", "expected an object of named pages");
  }
  for (const auto& [name, entry] : pages->items()) {
    if (entry.is_null()) {
      continue;
    }
    const std::string where = "/mmio/pages/" + name;
    const uint64_t base = p.U64(where + "/base", 0);
    if (base % 0x1000 != 0 || base > 0xFFFFF000ull) {
      p.Fail(where + "/base", "a 4 KB page below 4 GB");
    }
    pages_.push_back({name, base, std::vector<uint8_t>(0x1000, 0)});
  }
  // The storage of every page is in place before the memory map points at it.
  for (Page& page : pages_) {
    const std::string where = "/mmio/pages/" + page.name;
    if (const nlohmann::json* bytes = p.Node(where + "/bytes")) {
      if (!bytes->is_object()) {
        p.Fail(where + "/bytes", "expected an object of offset: byte");
      }
      for (const auto& [offset, value] : bytes->items()) {
        const std::string at = where + "/bytes/" + offset;
        const uint64_t o = p.Number(nlohmann::json(offset), at);
        const uint64_t v = p.Number(value, at);
        if (o >= 0x1000 || v > 0xFF) {
          p.Fail(at, "an offset below 0x1000 and a byte value");
        }
        page.bytes[static_cast<size_t>(o)] = static_cast<uint8_t>(v);
      }
    }
    board.Memory().AddDevice(page.name, page.base, page.bytes.size(), page.bytes.data());
  }
}

std::string MmioPages::Summary() const {
  std::ostringstream out;
  for (const Page& page : pages_) {
    out << (out.tellp() ? ", " : "") << page.name << " " << Hex(page.base);
  }
  return out.str();
}

void InstallPciDevices(Board& board) {
  if (board.GetProfile().Has("/pci")) {
    auto pci = std::make_unique<PciConfigSpace>();
    pci->Build(board);
    board.Add(std::move(pci));
  }
  if (board.GetProfile().Has("/mmio/pages")) {
    auto mmio = std::make_unique<MmioPages>();
    mmio->Build(board);
    board.Add(std::move(mmio));
  }
}

}  // namespace vboard
