#include "board/devices/superio.h"

#include <cstdio>

#include "board/events.h"

namespace vboard {

const std::array<SuperIoChip::GpioPort, 10> SuperIoChip::kGpioPorts = {{
    // device, activation bit, direction register, data register
    {0x08, 0x02, 0xE0, 0xE1},  // GPIO port 0
    {0x08, 0x80, 0xF0, 0xF1},  // port 1
    {0x09, 0x01, 0xE0, 0xE1},  // port 2
    {0x09, 0x02, 0xE4, 0xE5},  // port 3
    {0x09, 0x04, 0xF0, 0xF1},  // port 4
    {0x09, 0x08, 0xF4, 0xF5},  // port 5
    {0x07, 0x01, 0xF4, 0xF5},  // port 6
    {0x07, 0x02, 0xE0, 0xE1},  // port 7
    {0x07, 0x04, 0xE4, 0xE5},  // port 8
    {0x07, 0x08, 0xE8, 0xE9},  // port 9
}};

std::string SuperIoChip::Summary() const {
  char text[160];
  std::snprintf(text, sizeof text,
                "id 0x%02X%02X, %s, device 0x%02X selected, watchdog %u s%s, %zu logical devices",
                global_[kChipIdHigh], global_[kChipIdLow],
                configMode_ ? "in configuration mode" : "locked", global_[kDeviceSelect],
                Get(kWatchdogDevice, kWatchdogCounter), WatchdogExpired() ? " (expired)" : "",
                devices_.size());
  return text;
}

uint8_t* SuperIoChip::Slot(uint8_t device, uint8_t reg) {
  if (reg < kFirstDeviceRegister) return &global_[reg];
  return &devices_[device][reg];
}

uint8_t SuperIoChip::Get(uint8_t device, uint8_t reg) const {
  if (reg < kFirstDeviceRegister) return global_[reg];
  auto it = devices_.find(device);
  return it == devices_.end() ? 0 : it->second[reg];
}

void SuperIoChip::Set(uint8_t device, uint8_t reg, uint8_t value) {
  *Slot(device, reg) = value;
}

void SuperIoChip::SetInputLevel(uint8_t pin, bool high) {
  const unsigned port = pin / 10;
  const unsigned bit = pin % 10;
  if (port >= kGpioPorts.size() || bit > 7) return;
  const auto mask = static_cast<uint8_t>(1u << bit);
  inputLevels_[port] = high ? (inputLevels_[port] | mask) : (inputLevels_[port] & ~mask);
}

std::optional<bool> SuperIoChip::DrivenLevel(uint8_t pin) const {
  const unsigned port = pin / 10;
  const unsigned bit = pin % 10;
  if (port >= kGpioPorts.size() || bit > 7) return std::nullopt;
  const GpioPort& p = kGpioPorts[port];
  if ((Get(p.device, kActivate) & p.activation) == 0) return std::nullopt;
  if ((Get(p.device, p.direction) >> bit & 1) != 0) return std::nullopt;
  return (Get(p.device, p.data) >> bit & 1) != 0;
}

const SuperIoChip::GpioPort* SuperIoChip::PortWithData(uint8_t device, uint8_t reg) const {
  for (const GpioPort& p : kGpioPorts) {
    if (p.device == device && p.data == reg) return &p;
  }
  return nullptr;
}

uint8_t SuperIoChip::ReadRegister(uint8_t reg) const {
  const uint8_t device = global_[kDeviceSelect];
  const uint8_t latch = Get(device, reg);
  // A data register reads the pins: the latch for outputs, the sensed level for inputs.
  if (const GpioPort* p = PortWithData(device, reg)) {
    const uint8_t inputs = Get(device, p->direction);
    const uint8_t levels = inputLevels_[static_cast<size_t>(p - kGpioPorts.data())];
    return static_cast<uint8_t>((latch & ~inputs) | (levels & inputs));
  }
  return latch;
}

void SuperIoChip::WriteRegister(uint8_t reg, uint8_t value) {
  // The identification registers are read-only.
  if (reg == kChipIdHigh || reg == kChipIdLow) return;
  const uint8_t device = global_[kDeviceSelect];
  if (device == kWatchdogDevice && reg == kWatchdogStatus) {
    // Only the expiry bit lives here, and software can only clear it.
    Set(device, reg, Get(device, reg) & value & kWatchdogExpired);
    return;
  }
  Set(device, reg, value);
}

void SuperIoChip::Note(const char* type, uint8_t device, uint8_t reg, uint8_t value) {
  // Global registers belong to no logical device; they are reported with the device selected.
  board_.Log().RecordEvent(
      Event{"superio", type, {{"device", device}, {"register", reg}, {"value", value}}});
}

uint32_t SuperIoChip::ReadPort(uint16_t port, unsigned /*size*/) {
  // Outside configuration mode the pair does not decode: the bus floats.
  if (!configMode_) return 0xFF;
  if (port == kIndexPort) return index_;
  const uint8_t value = ReadRegister(index_);
  Note("config_read", global_[kDeviceSelect], index_, value);
  return value;
}

void SuperIoChip::WritePort(uint16_t port, uint32_t value, unsigned /*size*/) {
  const auto byte = static_cast<uint8_t>(value);
  if (!configMode_) {
    // The chip listens for its entry key on the index port only.
    if (port != kIndexPort) return;
    if (byte == kEnterKey && keyHalf_) {
      configMode_ = true;
      keyHalf_ = false;
      board_.Log().RecordEvent(Event{"superio", "enter", {}});
    } else {
      keyHalf_ = byte == kEnterKey;
    }
    return;
  }
  if (port == kIndexPort) {
    if (byte == kExitKey) {
      configMode_ = false;
      board_.Log().RecordEvent(Event{"superio", "exit", {}});
      return;
    }
    index_ = byte;
    return;
  }
  WriteRegister(index_, byte);
  if (index_ == kDeviceSelect) {
    board_.Log().RecordEvent(Event{"superio", "select", {{"device", byte}}});
    return;
  }
  Note("config_write", global_[kDeviceSelect], index_, byte);
}

void SuperIoChip::Tick(uint64_t now) {
  const uint64_t second = now / 1000;
  if (second <= lastSecond_) return;
  uint64_t elapsed = second - lastSecond_;
  lastSecond_ = second;
  if ((Get(kWatchdogDevice, kActivate) & kWatchdogEnable) == 0) return;
  uint8_t counter = Get(kWatchdogDevice, kWatchdogCounter);
  if (counter == 0) return;
  if (elapsed < counter) {
    Set(kWatchdogDevice, kWatchdogCounter, static_cast<uint8_t>(counter - elapsed));
    return;
  }
  Set(kWatchdogDevice, kWatchdogCounter, 0);
  Set(kWatchdogDevice, kWatchdogStatus, Get(kWatchdogDevice, kWatchdogStatus) | kWatchdogExpired);
  const bool reset = (Get(kWatchdogRouteDevice, kWatchdogRouteRegister) & kWatchdogRouteReset) != 0;
  if (reset) ++watchdogResets_;
  board_.Log().RecordEvent(Event{"superio", "watchdog_expired", {{"reset", reset ? 1 : 0}}});
}

}  // namespace vboard
