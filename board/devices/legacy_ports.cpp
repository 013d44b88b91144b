/*
 * Serves the CMOS data port from a byte array and the POST port from a latch that also keeps every
 * code written, in order; with a log given, CMOS accesses and POST writes become events.
 */
#include <cstdio>

#include "board/devices/legacy_ports.h"

namespace vboard {

std::string CmosRam::Summary() const {
  char text[64];
  std::snprintf(text, sizeof text, "index 0x%02X, 0x6E=0x%02X 0x78=0x%02X", Index(), bytes_[0x6E],
                bytes_[0x78]);
  return text;
}

// The index must be below 128, the size of bytes_.
uint8_t CmosRam::ReadData(uint8_t index) {
  if (log_) {
    log_->RecordEvent({"cmos", "read", {{"index", index}, {"value", bytes_[index]}}});
  }
  return bytes_[index];
}

void CmosRam::WriteData(uint8_t index, uint8_t value) {
  bytes_[index] = value;
  if (log_) {
    log_->RecordEvent({"cmos", "write", {{"index", index}, {"value", value}}});
  }
}

std::string PostCodePort::Summary() const {
  char text[48];
  std::snprintf(text, sizeof text, "code 0x%02X, %zu written", current_, history_.size());
  return text;
}

uint32_t PostCodePort::ReadPort(uint16_t /*port*/, unsigned /*size*/) {
  return current_;
}

void PostCodePort::WritePort(uint16_t /*port*/, uint32_t value, unsigned /*size*/) {
  // Only the low byte counts, whatever the access size: 0x12AB latches 0xAB.
  current_ = static_cast<uint8_t>(value);
  history_.push_back(current_);
  if (log_) {
    log_->RecordEvent({"post", "code", {{"value", current_}}});
  }
}

}  // namespace vboard
