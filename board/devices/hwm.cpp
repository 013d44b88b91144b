#include "board/devices/hwm.h"

#include <cstdio>

#include "board/events.h"

namespace vboard {

std::string HardwareMonitor::Summary() const {
  char text[96];
  std::snprintf(text, sizeof text, "bank select 0x%02X (bank %u), %zu sensor registers pinned",
                bankSelect_, Bank(), pinned_.size());
  return text;
}

uint8_t HardwareMonitor::Get(uint8_t bank, uint8_t reg) const {
  if (reg == kBankSelect) return bankSelect_;
  return banks_[bank & kBankMask][reg];
}

void HardwareMonitor::Set(uint8_t bank, uint8_t reg, uint8_t value) {
  if (reg == kBankSelect) {
    bankSelect_ = value;
    return;
  }
  banks_[bank & kBankMask][reg] = value;
}

void HardwareMonitor::Pin(uint8_t reg, uint8_t value) {
  pinned_[reg] = value;
  banks_[kSensorBank][reg] = value;
}

void HardwareMonitor::Measure(uint8_t reg, uint8_t value) {
  if (!Pinned(reg)) banks_[kSensorBank][reg] = value;
}

uint32_t HardwareMonitor::ReadPort(uint16_t port, unsigned /*size*/) {
  if (port >= kWindowFirst && port <= kWindowLast) {
    const auto reg = static_cast<uint8_t>(port - kWindowFirst);
    const uint8_t value = banks_[kSensorBank][reg];
    board_.Log().RecordEvent(Event{"hwm", "window_read", {{"register", reg}, {"value", value}}});
    return value;
  }
  if (port == kAddressPort) return address_;
  // The bank-select register answers in every bank.
  const uint8_t bank = Bank();
  const uint8_t value = Get(bank, address_);
  board_.Log().RecordEvent(
      Event{"hwm", "read", {{"bank", bank}, {"register", address_}, {"value", value}}});
  return value;
}

void HardwareMonitor::WritePort(uint16_t port, uint32_t value, unsigned /*size*/) {
  const auto byte = static_cast<uint8_t>(value);
  if (port >= kWindowFirst && port <= kWindowLast) return;  // the window is read-only
  if (port == kAddressPort) {
    address_ = byte;
    return;
  }
  const uint8_t bank = Bank();
  const uint8_t reg = address_;
  // A pinned sensor register keeps its value.
  if (!(bank == kSensorBank && Pinned(reg))) Set(bank, reg, byte);
  board_.Log().RecordEvent(
      Event{"hwm", "write", {{"bank", bank}, {"register", reg}, {"value", byte}}});
}

}  // namespace vboard
