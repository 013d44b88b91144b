// The I/O port bus: devices claim port ranges and answer the accesses inside them; a port
// no device claims reads as an open bus.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace vboard {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // Reads `size` bytes (1, 2 or 4) at `port`.
  virtual uint32_t ReadPort(uint16_t port, unsigned size) = 0;
  virtual void WritePort(uint16_t port, uint32_t value, unsigned size) = 0;
  // A write that carries a register block (SetPortValReg). Devices that do not care about the
  // registers see a plain write.
  virtual void WritePortWithRegisters(uint16_t port, uint32_t value, unsigned size,
                                      const std::array<uint32_t, 7>& /*regs*/) {
    WritePort(port, value, size);
  }
};

// Devices claim port ranges; an unclaimed port reads as an open bus (0xFF in every byte) and
// drops what is written to it.
class PortBus {
 public:
  void Claim(uint16_t first, uint16_t last, PortDevice* device);
  void Release(PortDevice* device);
  PortDevice* Find(uint16_t port) const;
  uint32_t Read(uint16_t port, unsigned size);
  void Write(uint16_t port, uint32_t value, unsigned size);
  void WriteWithRegisters(uint16_t port, uint32_t value, unsigned size,
                          const std::array<uint32_t, 7>& regs);

 private:
  struct Range {
    uint16_t first;
    uint16_t last;
    PortDevice* device;
  };
  std::vector<Range> ranges_;
};

// A port device that keeps plain byte registers (a latch per port); handy for scratch ports
// and as a base for simple chips.
class LatchPorts : public PortDevice {
 public:
  uint32_t ReadPort(uint16_t port, unsigned size) override;
  void WritePort(uint16_t port, uint32_t value, unsigned size) override;
  uint8_t Get(uint16_t port) const;
  void Set(uint16_t port, uint8_t value) { bytes_[port] = value; }

 private:
  std::map<uint16_t, uint8_t> bytes_;
};

}  // namespace vboard
