// PCI configuration space (bus 0) and plain memory-mapped register pages.
#include "board/devices/pci.h"

#include <cstring>
#include <sstream>

#include "board/bytes.h"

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

// Writes the low byte first, as configuration space is little-endian: 0x1234 at width 2 becomes
// 0x34, 0x12.
void Put(uint8_t* at, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace

void PciConfigSpace::Build(Board& board, const Settings& settings) {
  window_ = settings.window;
  // An absent function answers all ones, as a master abort does.
  space_.assign(kBusSize, 0xFF);
  board.Memory().AddDevice("pci configuration", window_, kBusSize, space_.data());
  for (const FunctionHeader& f : settings.functions) {
    uint8_t* config = Function(f.device, f.function);
    // Clearing the all-ones fill makes registers that are not set below read zero.
    std::memset(config, 0, kFunctionSize);
    Put(config + kVendorId, f.vendor, 2);
    Put(config + kDeviceId, f.deviceId, 2);
    Put(config + kCommand, f.command, 2);
    Put(config + kStatus, 0x0010, 2);  // capabilities list
    Put(config + kRevision, f.revision, 1);
    Put(config + kClassCode, f.classCode, 3);
    Put(config + kHeaderType, f.headerType, 1);
    Put(config + kSubsystemVendor, f.subsystemVendor, 2);
    Put(config + kSubsystemId, f.subsystem, 2);
    // Applied after the fixed fields, so an entry here overrides them. Each one writes four bytes:
    // offset 0x04 replaces both command and status.
    for (const auto& [offset, value] : f.registers) {
      Put(config + offset, value, 4);
    }
    present_.push_back(f.address);
  }
}

// A function starts at device × 32 KB + function × 4 KB: device 31, function 5 is at 0xF8000 +
// 0x5000 = 0xFD000.
uint8_t* PciConfigSpace::Function(unsigned device, unsigned function) {
  return space_.data() + (device << 15) + (function << 12);
}

bool PciConfigSpace::Present(unsigned device, unsigned function) const {
  // Vendor and device identification are read together; all ones is the fill that Build leaves for
  // an absent function.
  return Read32(device, function, kVendorId) != 0xFFFFFFFFu;
}

uint32_t PciConfigSpace::Read32(unsigned device, unsigned function, unsigned reg) const {
  uint32_t v = 0;
  // memcpy lets reg be unaligned; the four bytes must lie within the space.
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

// Call it once: the second loop goes over all of pages_, so another call would add the earlier
// pages again.
void MmioPages::Build(Board& board, const std::vector<Page>& pages) {
  for (const Page& page : pages) {
    Mapped mapped{page.name, page.base, std::vector<uint8_t>(0x1000, 0)};
    for (const auto& [offset, value] : page.bytes) {
      // The offset must be below 0x1000, the page size; bytes not listed stay zero.
      mapped.bytes[offset] = value;
    }
    pages_.push_back(std::move(mapped));
  }
  // The storage of every page is in place before the memory map points at it.
  for (Mapped& page : pages_) {
    board.Memory().AddDevice(page.name, page.base, page.bytes.size(), page.bytes.data());
  }
}

std::string MmioPages::Summary() const {
  std::ostringstream out;
  for (const Mapped& page : pages_) {
    // tellp is zero until something is written, so the first page gets no comma.
    out << (out.tellp() ? ", " : "") << page.name << " " << Hex(page.base);
  }
  return out.str();
}

}  // namespace vboard
