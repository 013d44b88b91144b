#include "board/devices/pm1a.h"

namespace vboard {

uint8_t Pm1EventBlock::ReadByte(uint16_t offset) const {
  switch (offset) {
    case kStatus:
    case kStatus + 1:
      return static_cast<uint8_t>(status_ >> (8 * (offset - kStatus)));
    case kEnable:
    case kEnable + 1:
      return static_cast<uint8_t>(enable_ >> (8 * (offset - kEnable)));
    case kSmiEnable:
    case kSmiEnable + 1:
    case kSmiEnable + 2:
    case kSmiEnable + 3:
      return static_cast<uint8_t>(smiEnable_ >> (8 * (offset - kSmiEnable)));
    default: {
      auto it = other_.find(offset);
      return it == other_.end() ? 0 : it->second;
    }
  }
}

void Pm1EventBlock::WriteByte(uint16_t offset, uint8_t value) {
  switch (offset) {
    case kStatus:
    case kStatus + 1:
      // Status bits are cleared by writing 1 to them.
      status_ = static_cast<uint16_t>(status_ & ~(value << (8 * (offset - kStatus))));
      break;
    case kEnable:
    case kEnable + 1: {
      const unsigned shift = 8 * (offset - kEnable);
      enable_ = static_cast<uint16_t>((enable_ & ~(0xFFu << shift)) | (value << shift));
      break;
    }
    case kSmiEnable:
      // BIOS_RLS is write-only: a 1 raises the release event, which sets GBL_STS.
      if (value & kBiosRls) {
        SignalRelease();
      }
      smiEnable_ = (smiEnable_ & ~0xFFu) | (value & ~kBiosRls & 0xFFu);
      break;
    case kSmiEnable + 1:
    case kSmiEnable + 2:
    case kSmiEnable + 3: {
      const unsigned shift = 8 * (offset - kSmiEnable);
      smiEnable_ = (smiEnable_ & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
      break;
    }
    default:
      other_[offset] = value;
  }
}

void Pm1EventBlock::SignalRelease() {
  status_ |= kGblSts;
  ++releaseSignals_;
}

uint32_t Pm1EventBlock::ReadPort(uint16_t port, unsigned size) {
  uint32_t value = 0;
  for (unsigned i = 0; i < size; ++i) {
    value |= static_cast<uint32_t>(ReadByte(static_cast<uint16_t>(port - base_ + i))) << (8 * i);
  }
  return value;
}

void Pm1EventBlock::WritePort(uint16_t port, uint32_t value, unsigned size) {
  for (unsigned i = 0; i < size; ++i) {
    WriteByte(static_cast<uint16_t>(port - base_ + i), static_cast<uint8_t>(value >> (8 * i)));
  }
}

}  // namespace vboard
