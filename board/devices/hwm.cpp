#include "board/devices/hwm.h"

#include <cstdio>

#include "board/events.h"

namespace vboard {

namespace {

// The registers the chip gives a meaning to, by bank; every other byte of a bank latches.
std::vector<RegisterRow> BankRows(uint8_t bank) {
  switch (bank) {
    case HardwareMonitor::kSensorBank:
      return {
          {"VCORE", 0x00, 1},         {"V5", 0x01, 1},
          {"V3_3", 0x03, 1},          {"V12", 0x04, 1},
          {"VDRAM", 0x0A, 1},         {"TEMP_BOARD", 0x10, 1},
          {"FAN_SYS_HIGH", 0x3A, 1},  {"FAN_SYS_LOW", 0x3B, 1},
          {"FAN_CPU_HIGH", 0x3C, 1},  {"FAN_CPU_LOW", 0x3D, 1},
          {"FAN_AUX1_HIGH", 0x40, 1}, {"FAN_AUX1_LOW", 0x41, 1},
          {"FAN_AUX2_HIGH", 0x42, 1}, {"FAN_AUX2_LOW", 0x43, 1},
          {"FAN_PUMP_HIGH", 0x44, 1}, {"FAN_PUMP_LOW", 0x45, 1},
          {"TEMP_PACKAGE", 0x52, 1},  {"TEMP_CPU", 0x71, 1},
      };
    case HardwareMonitor::kSoftwareTemperatureBank:
      return {{"SW_TEMP_BANK1", 0x2F, 1},
              {"SW_TEMP_BANK8", 0x35, 1},
              {"SW_TEMP_BANK9", 0x37, 1},
              {"SW_TEMP_BANKA", 0x39, 1}};
    case 0x01:
    case 0x02:
    case 0x08:
    case 0x09:
    case 0x0A:
      return {{"SOURCE1", 0x00, 1, 0x1F},
              {"SOURCE2", 0x1D, 1, 0x1F},
              {"SOURCE3", 0x1E, 1, 0x1F},
              {"SOURCE_CONTROL", 0x1F, 1, 0x00}};
    default:
      return {};
  }
}

}  // namespace

HardwareMonitor::HardwareMonitor(Board& board) : board_(board) {
  for (uint8_t bank = 0; bank < kBanks; ++bank) {
    banks_.emplace_back(256, BankRows(bank), RegisterFile::Unlisted::Latch);
  }
}

std::string HardwareMonitor::Summary() const {
  char text[96];
  std::snprintf(text, sizeof text, "bank select 0x%02X (bank %u), %zu sensor registers pinned",
                bankSelect_, Bank(), pinned_.size());
  return text;
}

uint8_t HardwareMonitor::Get(uint8_t bank, uint8_t reg) const {
  if (reg == kBankSelect) {
    return bankSelect_;
  }
  auto& file = const_cast<RegisterFile&>(banks_[bank & kBankMask]);
  return static_cast<uint8_t>(file.Read(reg, 1));
}

void HardwareMonitor::Set(uint8_t bank, uint8_t reg, uint8_t value) {
  if (reg == kBankSelect) {
    bankSelect_ = value;
    return;
  }
  banks_[bank & kBankMask].Write(reg, value, 1);
}

bool HardwareMonitor::IsMeasurement(uint8_t bank, uint8_t reg) {
  static const std::vector<RegisterRow> sensors = BankRows(kSensorBank);
  if (bank != kSensorBank) {
    return false;
  }
  for (const RegisterRow& row : sensors) {
    if (row.offset == reg) {
      return true;
    }
  }
  return false;
}

HardwareMonitor::State HardwareMonitor::Snapshot() const {
  State state;
  for (const RegisterFile& bank : banks_) {
    state.banks.push_back(bank.Bytes());
  }
  state.bankSelect = bankSelect_;
  state.address = address_;
  return state;
}

void HardwareMonitor::Restore(const State& state) {
  for (size_t bank = 0; bank < banks_.size() && bank < state.banks.size(); ++bank) {
    std::vector<uint8_t> bytes = state.banks[bank];
    const std::vector<uint8_t> now = banks_[bank].Bytes();
    for (size_t reg = 0; reg < bytes.size() && reg < now.size(); ++reg) {
      const auto r = static_cast<uint8_t>(reg);
      if (IsMeasurement(static_cast<uint8_t>(bank), r) || (bank == kSensorBank && Pinned(r))) {
        bytes[reg] = now[reg];
      }
    }
    banks_[bank].LoadBytes(bytes);
  }
  bankSelect_ = state.bankSelect;
  address_ = state.address;
}

void HardwareMonitor::Pin(uint8_t reg, uint8_t value) {
  pinned_[reg] = value;
  banks_[kSensorBank].Write(reg, value, 1);
}

void HardwareMonitor::Measure(uint8_t reg, uint8_t value) {
  if (!Pinned(reg)) {
    banks_[kSensorBank].Write(reg, value, 1);
  }
}

uint32_t HardwareMonitor::ReadPort(uint16_t port, unsigned /*size*/) {
  if (port >= kWindowFirst && port <= kWindowLast) {
    const auto reg = static_cast<uint8_t>(port - kWindowFirst);
    const uint8_t value = Get(kSensorBank, reg);
    board_.Log().RecordEvent(Event{"hwm", "window_read", {{"register", reg}, {"value", value}}});
    return value;
  }
  if (port == kAddressPort) {
    return address_;
  }
  // The bank-select register answers in every bank.
  const uint8_t bank = Bank();
  const uint8_t value = Get(bank, address_);
  board_.Log().RecordEvent(
      Event{"hwm", "read", {{"bank", bank}, {"register", address_}, {"value", value}}});
  return value;
}

void HardwareMonitor::WritePort(uint16_t port, uint32_t value, unsigned /*size*/) {
  const auto byte = static_cast<uint8_t>(value);
  if (port >= kWindowFirst && port <= kWindowLast) {
    return;  // the window is read-only
  }
  if (port == kAddressPort) {
    address_ = byte;
    return;
  }
  const uint8_t bank = Bank();
  const uint8_t reg = address_;
  // A pinned sensor register keeps its value.
  if (!(bank == kSensorBank && Pinned(reg))) {
    Set(bank, reg, byte);
  }
  board_.Log().RecordEvent(
      Event{"hwm", "write", {{"bank", bank}, {"register", reg}, {"value", byte}}});
}

}  // namespace vboard
