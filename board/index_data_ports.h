// An index/data port pair: a byte written to the index port selects a register, the data port
// reads and writes it (CMOS at 0x70/0x71, a Super I/O chip's configuration ports).
//
// Configuration ports of that kind are locked until the entry key, a fixed sequence of bytes,
// is written to the index port; while locked the index port only watches for the key, the data
// port reads as an open bus (0xFF) and drops writes. The exit value written to the index port
// locks them again. Without a key the pair is always open.
//
// Accesses wider than a byte are split into byte lanes: a 16-bit write at the index port
// writes the index, then the data. A subclass answers ReadData/WriteData for the selected
// index (after the index mask: CMOS keeps the NMI mask in bit 7 of its index).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "board/board.h"

namespace vboard {

class IndexDataPorts : public PortDevice {
 public:
  struct Layout {
    uint16_t indexPort = 0;
    uint16_t dataPort = 0;
    uint8_t indexMask = 0xFF;          // the bits of the index that select a register
    std::vector<uint8_t> entryKey;     // empty: always open
    std::optional<uint8_t> exitValue;  // written to the index port, locks the pair again
  };

  explicit IndexDataPorts(Layout layout);

  // Claims the two ports on the bus (they need not be adjacent).
  void Attach(PortBus& bus);

  uint32_t ReadPort(uint16_t port, unsigned size) override;
  void WritePort(uint16_t port, uint32_t value, unsigned size) override;

  const Layout& GetLayout() const { return layout_; }
  bool Unlocked() const { return unlocked_; }
  // The index byte as last written (all eight bits).
  uint8_t Index() const { return index_; }

 protected:
  virtual uint8_t ReadData(uint8_t index) = 0;
  virtual void WriteData(uint8_t index, uint8_t value) = 0;
  // The entry key was completed / the exit value was written.
  virtual void OnEnter() {}
  virtual void OnExit() {}
  // Locks the pair from the model's side (a chip reset).
  void Lock();
  // Puts the pair back as a powered chip left it: open or locked, and the index selected.
  void RestorePorts(bool unlocked, uint8_t index);

 private:
  uint8_t ReadByte(uint16_t port);
  void WriteByte(uint16_t port, uint8_t value);

  Layout layout_;
  bool unlocked_;
  size_t keyProgress_ = 0;
  uint8_t index_ = 0;
};

}  // namespace vboard
