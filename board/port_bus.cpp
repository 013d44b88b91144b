/*
 * Routes each port access to the device whose claimed range holds the port, and provides a device
 * that stores one byte per port. Only the access's first port selects the device, which then
 * receives the full width. The bus keeps plain pointers and does not own them, so a device must be
 * released before it is destroyed.
 */
#include "board/port_bus.h"

#include <algorithm>

#include "board/bytes.h"

namespace vboard {

void PortBus::Claim(uint16_t first, uint16_t last, PortDevice* device) {
  ranges_.push_back({first, last, device});
}

void PortBus::Release(PortDevice* device) {
  // Drops all of the device's ranges at once; older claims beneath them answer again.
  std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
}

PortDevice* PortBus::Find(uint16_t port) const {
  // The most recent claim wins, so a model can sit in front of a broader one.
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
    // Both ends of a range are inclusive.
    if (port >= it->first && port <= it->last) {
      return it->device;
    }
  }
  return nullptr;
}

uint32_t PortBus::Read(uint16_t port, unsigned size) {
  if (PortDevice* device = Find(port)) {
    return device->ReadPort(port, size);
  }
  // Open bus: every byte lane floats high.
  return size >= 4 ? 0xFFFFFFFFu : (size == 2 ? 0xFFFFu : 0xFFu);
}

void PortBus::Write(uint16_t port, uint32_t value, unsigned size) {
  if (PortDevice* device = Find(port)) {
    device->WritePort(port, value, size);
  }
}

void PortBus::WriteWithRegisters(uint16_t port, uint32_t value, unsigned size,
                                 const std::array<uint32_t, 7>& regs) {
  if (PortDevice* device = Find(port)) {
    device->WritePortWithRegisters(port, value, size, regs);
  }
}

uint32_t LatchPorts::ReadPort(uint16_t port, unsigned size) {
  return ReadPortBytes(port, size, [this](uint16_t at) { return Get(at); });
}

void LatchPorts::WritePort(uint16_t port, uint32_t value, unsigned size) {
  WritePortBytes(port, value, size, [this](uint16_t at, uint8_t byte) { bytes_[at] = byte; });
}

uint8_t LatchPorts::Get(uint16_t port) const {
  auto it = bytes_.find(port);
  // A latch that was never set reads 0, unlike an unclaimed port.
  return it == bytes_.end() ? 0 : it->second;
}

}  // namespace vboard
