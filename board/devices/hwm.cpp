/*
 * Answers the monitor's ports, and the board's own calls, from one register file per bank. A write
 * to the address port picks a register, and the data port then acts on it in the bank named by the
 * low four bits of the bank select. Beside the registers stands a copy of each fan bank's source
 * registers, which is what the fan controllers act on. That copy follows writes while the gate is
 * open, and catches up when the gate reopens or a saved state is restored.
 */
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
      // Bits 7-5 of each are set at reset; no source (0x1F) in 0x1D and 0x1E; bit 0 of 0x1F
      // set (the second and third sources count, though they name none).
      return {{"SOURCE1", 0x00, 1, 0xFF},
              {"SOURCE2", 0x1D, 1, 0xFF},
              {"SOURCE3", 0x1E, 1, 0xFF},
              {"SOURCE_CONTROL", 0x1F, 1, 0xE1}};
    default:
      return {};
  }
}

}  // namespace

// The banks must exist before the followed copies are read from them. Only fan banks get an entry
// in followed_, and that is how FollowSources and FollowedSource tell a fan bank from the others.
HardwareMonitor::HardwareMonitor(Board& board) : board_(board) {
  for (uint8_t bank = 0; bank < kBanks; ++bank) {
    banks_.emplace_back(256, BankRows(bank), RegisterFile::Unlisted::Latch);
  }
  for (const uint8_t bank : kFanBanks) {
    followed_[bank] = {Get(bank, kSource1), Get(bank, kSource2), Get(bank, kSource3),
                       Get(bank, kSourceControl)};
  }
}

// Stores the raw bytes but compares only the bits the controller acts on. SOURCE1 going from 0xE1
// to 0x01 still names source 1 and records nothing; going from 0xE1 to 0xFC changes the source to
// 0x1C and counts as a change.
void HardwareMonitor::FollowSources(uint8_t bank, bool tell) {
  auto it = followed_.find(bank);
  if (it == followed_.end()) {
    return;
  }
  const std::array<uint8_t, 4> now = {Get(bank, kSource1), Get(bank, kSource2), Get(bank, kSource3),
                                      Get(bank, kSourceControl)};
  // What the controller acts on: the source codes and the several-sources bit.
  const auto meaning = [](const std::array<uint8_t, 4>& r) {
    return std::array<uint8_t, 4>{
        static_cast<uint8_t>(r[0] & 0x1F), static_cast<uint8_t>(r[1] & 0x1F),
        static_cast<uint8_t>(r[2] & 0x1F), static_cast<uint8_t>(r[3] & 0x01)};
  };
  const bool changed = meaning(now) != meaning(it->second);
  it->second = now;
  if (changed && tell) {
    const std::array<uint8_t, 4> m = meaning(now);
    board_.Log().RecordEvent(Event{"fan_control",
                                   "sources",
                                   {{"bank", bank},
                                    {"source1", m[0]},
                                    {"source2", m[1]},
                                    {"source3", m[2]},
                                    {"several", m[3]}}});
  }
}

// Only the step from closed to open takes the registers over; while the gate stays open, each
// write has already been followed. Several source writes made to one bank behind a closed gate
// thus end in at most one event for that bank.
void HardwareMonitor::SetSourceGate(bool open) {
  const bool opening = open && !gateOpen_;
  gateOpen_ = open;
  if (opening) {
    for (const uint8_t bank : kFanBanks) {
      FollowSources(bank, true);
    }
  }
}

// Differs from Get once a source register is written behind a closed gate. Other banks and
// registers have no followed copy and give their live value.
uint8_t HardwareMonitor::FollowedSource(uint8_t bank, uint8_t reg) const {
  auto it = followed_.find(bank);
  if (it == followed_.end()) {
    return Get(bank, reg);
  }
  switch (reg) {
    case kSource1:
      return it->second[0];
    case kSource2:
      return it->second[1];
    case kSource3:
      return it->second[2];
    case kSourceControl:
      return it->second[3];
    default:
      return Get(bank, reg);
  }
}

std::string HardwareMonitor::Summary() const {
  char text[96];
  std::snprintf(text, sizeof text, "bank select 0x%02X (bank %u), %zu sensor registers pinned",
                bankSelect_, Bank(), pinned_.size());
  return text;
}

uint8_t HardwareMonitor::Get(uint8_t bank, uint8_t reg) const {
  // The bank select is one register shared by all banks, so it is answered before a bank's file is
  // consulted.
  if (reg == kBankSelect) {
    return bankSelect_;
  }
  auto& file = const_cast<RegisterFile&>(banks_[bank & kBankMask]);
  return static_cast<uint8_t>(file.Read(reg, 1));
}

// Unlike a port write, this overrides a pinned register and records no event.
void HardwareMonitor::Set(uint8_t bank, uint8_t reg, uint8_t value) {
  if (reg == kBankSelect) {
    bankSelect_ = value;
    return;
  }
  banks_[bank & kBankMask].Write(reg, value, 1);
  // The board setting a register (its profile) is no change the log tells.
  if (gateOpen_) {
    FollowSources(bank & kBankMask, false);
  }
}

// The sensor bank's named rows double as the list of measurements, so a row added there is also
// left out of Restore.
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

// Pins, the gate and the followed sources are not part of the state.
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
  // Banks missing from the state stay as they are, and surplus ones are ignored.
  for (size_t bank = 0; bank < banks_.size() && bank < state.banks.size(); ++bank) {
    std::vector<uint8_t> bytes = state.banks[bank];
    const std::vector<uint8_t> now = banks_[bank].Bytes();
    for (size_t reg = 0; reg < bytes.size() && reg < now.size(); ++reg) {
      const auto r = static_cast<uint8_t>(reg);
      if (IsMeasurement(static_cast<uint8_t>(bank), r) || (bank == kSensorBank && Pinned(r))) {
        // The live value replaces the saved one, so that the bank can be loaded whole without
        // disturbing it.
        bytes[reg] = now[reg];
      }
    }
    banks_[bank].LoadBytes(bytes);
  }
  bankSelect_ = state.bankSelect;
  address_ = state.address;
  // The controllers follow the sources the chip kept.
  for (const uint8_t bank : kFanBanks) {
    FollowSources(bank, false);
  }
}

void HardwareMonitor::Pin(uint8_t reg, uint8_t value) {
  pinned_[reg] = value;
  // Written straight to the bank, because Measure would refuse the register now that it is pinned.
  // Pinning again replaces the value.
  banks_[kSensorBank].Write(reg, value, 1);
}

void HardwareMonitor::Measure(uint8_t reg, uint8_t value) {
  if (!Pinned(reg)) {
    banks_[kSensorBank].Write(reg, value, 1);
  }
}

uint32_t HardwareMonitor::ReadPort(uint16_t port, unsigned /*size*/) {
  if (port >= kWindowFirst && port <= kWindowLast) {
    // Port 0x0A52 reads register 0x52 of the sensor bank, whatever bank is selected.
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
  // With a bank select of 0x84 the data port reads bank 4; the upper bits play no part in the
  // choice.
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
  // Taken before the write, since writing the bank select changes what Bank() returns; the event
  // names the bank the write was made in.
  const uint8_t bank = Bank();
  const uint8_t reg = address_;
  // A pinned sensor register keeps its value.
  if (!(bank == kSensorBank && Pinned(reg))) {
    if (reg == kBankSelect) {
      bankSelect_ = byte;
    } else {
      banks_[bank].Write(reg, byte, 1);
    }
  }
  // A write that a pin held back is recorded too, with the byte that was sent.
  board_.Log().RecordEvent(
      Event{"hwm", "write", {{"bank", bank}, {"register", reg}, {"value", byte}}});
  if (gateOpen_) {
    // Needs no check of the register: FollowSources ignores banks without fans and stays silent
    // when no source changed.
    FollowSources(bank, true);
  }
}

}  // namespace vboard
