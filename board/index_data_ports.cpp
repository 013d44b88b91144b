/*
 * Splits each port access into bytes and puts a lock in front of the register pair. While locked,
 * bytes at the index port only advance or reset the key match; once open, they select a register,
 * and data-port bytes reach the subclass through ReadData and WriteData with the masked index.
 */
#include "board/index_data_ports.h"

#include <utility>

#include "board/bytes.h"

namespace vboard {

// unlocked_ reads the member because the parameter has been moved from, so layout_ must stay
// declared before it.
IndexDataPorts::IndexDataPorts(Layout layout)
    : layout_(std::move(layout)), unlocked_(layout_.entryKey.empty()) {}

void IndexDataPorts::Attach(PortBus& bus) {
  bus.Claim(layout_.indexPort, layout_.indexPort, this);
  if (layout_.dataPort != layout_.indexPort) {
    bus.Claim(layout_.dataPort, layout_.dataPort, this);
  }
}

void IndexDataPorts::RestorePorts(bool unlocked, uint8_t index) {
  unlocked_ = unlocked || layout_.entryKey.empty();
  keyProgress_ = 0;
  index_ = index;
}

void IndexDataPorts::Lock() {
  // Without a key nothing could open the pair again, and the key match in WriteByte would index an
  // empty vector.
  if (layout_.entryKey.empty()) {
    return;
  }
  unlocked_ = false;
  keyProgress_ = 0;
}

uint8_t IndexDataPorts::ReadByte(uint16_t port) {
  if (!unlocked_) {
    return 0xFF;
  }
  if (port == layout_.indexPort) {
    return index_;
  }
  if (port == layout_.dataPort) {
    return ReadData(static_cast<uint8_t>(index_ & layout_.indexMask));
  }
  return 0xFF;
}

void IndexDataPorts::WriteByte(uint16_t port, uint8_t value) {
  if (port == layout_.indexPort) {
    if (!unlocked_) {
      // Watch for the key; a wrong byte starts the sequence over (it may be the key's first).
      const std::vector<uint8_t>& key = layout_.entryKey;
      if (value == key[keyProgress_]) {
        ++keyProgress_;
      } else {
        // With the key 1 2 3, writing 1 2 1 2 3 still opens the pair.
        keyProgress_ = value == key[0] ? 1 : 0;
      }
      if (keyProgress_ == key.size()) {
        unlocked_ = true;
        keyProgress_ = 0;
        OnEnter();
      }
      return;
    }
    if (layout_.exitValue && value == *layout_.exitValue && !layout_.entryKey.empty()) {
      // The exit value never reaches index_, and OnExit runs with the pair already locked.
      Lock();
      OnExit();
      return;
    }
    index_ = value;
    return;
  }
  if (port == layout_.dataPort && unlocked_) {
    WriteData(static_cast<uint8_t>(index_ & layout_.indexMask), value);
  }
}

uint32_t IndexDataPorts::ReadPort(uint16_t port, unsigned size) {
  return ReadPortBytes(port, size, [this](uint16_t at) { return ReadByte(at); });
}

void IndexDataPorts::WritePort(uint16_t port, uint32_t value, unsigned size) {
  WritePortBytes(port, value, size, [this](uint16_t at, uint8_t byte) { WriteByte(at, byte); });
}

}  // namespace vboard
