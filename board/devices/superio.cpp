/*
 * Models the chip behind its index/data ports: the port base class unlocks on the key sequence and
 * hands data accesses to ReadData and WriteData, which use the selected logical device to pick a
 * register file and log the access. Port accesses go through the register files' own read and
 * write rules, while Get and Set reach a named register's stored value directly, which the pin
 * queries, the watchdog and the profile rely on. Tick must be called with advancing board time for
 * the watchdog to count. Snapshot and Restore carry the registers and port state across as plain
 * bytes.
 */
#include "board/devices/superio.h"

#include <cstdio>

#include "board/events.h"

namespace vboard {

// The row's position is the port number, which also indexes inputLevels_ and forms the register
// names, so the order must stay. Pin code 73, for example, is port 7, bit 3: device 0x07,
// activation bit 0x02, direction 0xE0 and data 0xE1.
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

namespace {

// Covers every 8-bit register index, so rows keep their absolute numbers. Indexes below 0x30 exist
// in each device's file, but FileOf directs them to the global file.
constexpr uint32_t kDeviceSpan = 0x100;

// Register 0x30 and the chip's named registers of one logical device; the rest of its space
// is plain latches.
std::vector<RegisterRow> DeviceRows(uint8_t device) {
  std::vector<RegisterRow> rows = {{"ACTIVATE", SuperIoChip::kActivate, 1, 0x00}};
  for (size_t port = 0; port < SuperIoChip::kGpioPorts.size(); ++port) {
    const SuperIoChip::GpioPort& p = SuperIoChip::kGpioPorts[port];
    if (p.device != device) {
      continue;
    }
    const std::string n = std::to_string(port);
    // The reset value 0xFF makes all eight pins inputs, so a port drives nothing until software
    // clears direction bits.
    rows.push_back({"GPIO" + n + "_DIRECTION", p.direction, 1, 0xFF});
    rows.push_back({"GPIO" + n + "_DATA", p.data, 1, 0x00});
  }
  if (device == SuperIoChip::kWatchdogDevice) {
    rows.push_back({"WDT_COUNTER", SuperIoChip::kWatchdogCounter, 1, 0x00});
    // Bit 0 is the expiry flag, which has its own mask because a port write of 1 clears it; 0xFE
    // covers the other seven bits.
    rows.push_back({"WDT_STATUS", SuperIoChip::kWatchdogStatus, 1, 0x00, 0xFE, 0x01});
  }
  if (device == SuperIoChip::kWatchdogRouteDevice) {
    rows.push_back({"WDT_ROUTE", SuperIoChip::kWatchdogRouteRegister, 1, 0x00});
  }
  return rows;
}

}  // namespace

SuperIoChip::SuperIoChip(Board& board)
    : IndexDataPorts(Layout{kIndexPort, kDataPort, 0xFF, {kEnterKey, kEnterKey}, kExitKey}),
      board_(board),
      global_(kFirstDeviceRegister,
              {
                  {"LDN", kDeviceSelect, 1, 0x00},
                  {"CHIP_ID_HIGH", kChipIdHigh, 1, 0x00, 0xFF},
                  {"CHIP_ID_LOW", kChipIdLow, 1, 0x00, 0xFF},
              },
              RegisterFile::Unlisted::Latch) {
  // Only the devices with named registers are built up front; FileOf adds others when they are
  // first accessed.
  for (const uint8_t device : {uint8_t{0x07}, uint8_t{0x08}, uint8_t{0x09}, uint8_t{0x0D}}) {
    devices_.emplace(device,
                     RegisterFile(kDeviceSpan, DeviceRows(device), RegisterFile::Unlisted::Latch));
  }
  // A data register reads the pins: the latch for outputs, the sensed level for inputs.
  for (size_t port = 0; port < kGpioPorts.size(); ++port) {
    const GpioPort& p = kGpioPorts[port];
    // The hook below keeps this reference. It stays valid when FileOf later adds devices, because
    // inserting into a std::map does not move existing elements.
    RegisterFile& file = devices_.at(p.device);
    const RegisterFile::Handle direction =
        file.HandleOf("GPIO" + std::to_string(port) + "_DIRECTION");
    file.Hook("GPIO" + std::to_string(port) + "_DATA",
              [this, &file, direction, port](const Register&, uint32_t latch) {
                const uint32_t inputs = file.Get(direction);
                // With direction 0xF0, latch 0x35 and sensed levels 0xA0, the low half comes from
                // the latch (0x05) and the high half from the pins (0xA0), giving 0xA5.
                return (latch & ~inputs) | (inputLevels_[port] & inputs);
              },
              {});
  }
}

std::string SuperIoChip::Summary() const {
  char text[160];
  // The device argument 0 in the chip ID reads has no effect, because registers below 0x30 come
  // from the global file whatever the device.
  std::snprintf(text, sizeof text,
                "id 0x%02X%02X, %s, device 0x%02X selected, watchdog %u s%s, %zu logical devices",
                Get(0, kChipIdHigh), Get(0, kChipIdLow),
                InConfigMode() ? "in configuration mode" : "locked", SelectedDevice(),
                Get(kWatchdogDevice, kWatchdogCounter), WatchdogExpired() ? " (expired)" : "",
                devices_.size());
  return text;
}

uint8_t SuperIoChip::SelectedDevice() const {
  return static_cast<uint8_t>(global_.Get(deviceSelect_));
}

RegisterFile& SuperIoChip::FileOf(uint8_t device, uint8_t reg) {
  if (reg < kFirstDeviceRegister) {
    return global_;
  }
  auto it = devices_.find(device);
  if (it == devices_.end()) {
    // A logical device the chip has no rows for still latches its registers.
    it = devices_.emplace(device, RegisterFile(kDeviceSpan, {}, RegisterFile::Unlisted::Latch))
             .first;
  }
  return it->second;
}

// Unlike the overload above, this one cannot add a device, so it answers null for an unknown one
// and Get turns that into 0.
const RegisterFile* SuperIoChip::FileOf(uint8_t device, uint8_t reg) const {
  if (reg < kFirstDeviceRegister) {
    return &global_;
  }
  auto it = devices_.find(device);
  return it == devices_.end() ? nullptr : &it->second;
}

uint8_t SuperIoChip::Get(uint8_t device, uint8_t reg) const {
  const RegisterFile* file = FileOf(device, reg);
  if (!file) {
    return 0;
  }
  // The stored byte: a row's value, or the latch (reading a latch has no side effect).
  auto& f = const_cast<RegisterFile&>(*file);
  // Taking the row's value bypasses the read hook, so a GPIO data register gives its latch here
  // and not the pin levels. DrivenLevel depends on that.
  if (const Register* r = f.At(reg)) {
    return static_cast<uint8_t>(r->value);
  }
  return static_cast<uint8_t>(f.Read(reg, 1));
}

void SuperIoChip::Set(uint8_t device, uint8_t reg, uint8_t value) {
  RegisterFile& file = FileOf(device, reg);
  // Storing straight into a named row skips the write rules. Tick needs this to raise the expiry
  // flag, since an ordinary write of 1 would clear it. Nothing is logged and the fan-gate observer
  // is not called.
  if (Register* r = file.At(reg)) {
    r->value = value;
  } else {
    file.Write(reg, value, 1);
  }
}

SuperIoChip::State SuperIoChip::Snapshot() const {
  State state;
  state.global = global_.Bytes();
  for (const auto& [device, file] : devices_) {
    state.devices[device] = file.Bytes();
  }
  state.configMode = InConfigMode();
  state.index = Index();
  state.watchdogResets = watchdogResets_;
  return state;
}

void SuperIoChip::Restore(const State& state) {
  global_.LoadBytes(state.global);
  for (const auto& [device, bytes] : state.devices) {
    // The register argument only steers FileOf past the global file; the whole device file is
    // loaded. A device that was added on demand before the snapshot is created again here if it is
    // missing.
    FileOf(device, kFirstDeviceRegister).LoadBytes(bytes);
  }
  RestorePorts(state.configMode, state.index);
  watchdogResets_ = state.watchdogResets;
}

void SuperIoChip::SetInputLevel(uint8_t pin, bool high) {
  const unsigned port = pin / 10;
  const unsigned bit = pin % 10;
  // Pin codes are decimal pairs: 47 is port 4, bit 7, mask 0x80. Codes ending in 8 or 9 name no
  // pin and are ignored, as are codes from 100 up.
  if (port >= kGpioPorts.size() || bit > 7) {
    return;
  }
  const auto mask = static_cast<uint8_t>(1u << bit);
  inputLevels_[port] = high ? (inputLevels_[port] | mask) : (inputLevels_[port] & ~mask);
}

std::optional<bool> SuperIoChip::DrivenLevel(uint8_t pin) const {
  const unsigned port = pin / 10;
  const unsigned bit = pin % 10;
  if (port >= kGpioPorts.size() || bit > 7) {
    return std::nullopt;
  }
  const GpioPort& p = kGpioPorts[port];
  // Activation is tested before direction, so a switched-off port gives no level even when its
  // direction bits say output.
  if ((Get(p.device, kActivate) & p.activation) == 0) {
    return std::nullopt;
  }
  if ((Get(p.device, p.direction) >> bit & 1) != 0) {
    return std::nullopt;
  }
  return (Get(p.device, p.data) >> bit & 1) != 0;
}

void SuperIoChip::Note(const char* type, uint8_t device, uint8_t reg, uint8_t value) {
  // Global registers belong to no logical device; they are reported with the device selected.
  board_.Log().RecordEvent(
      Event{"superio", type, {{"device", device}, {"register", reg}, {"value", value}}});
}

uint8_t SuperIoChip::ReadData(uint8_t index) {
  const uint8_t device = SelectedDevice();
  const auto value = static_cast<uint8_t>(FileOf(device, index).Read(index, 1));
  Note("config_read", device, index, value);
  return value;
}

void SuperIoChip::WriteData(uint8_t index, uint8_t value) {
  const uint8_t device = SelectedDevice();
  FileOf(device, index).Write(index, value, 1);
  // A device selection gets its own event carrying the newly selected device, and returns before
  // the general write event is logged.
  if (index == kDeviceSelect) {
    board_.Log().RecordEvent(Event{"superio", "select", {{"device", value}}});
    return;
  }
  Note("config_write", device, index, value);
  // The observer runs after the register is stored, so FanSourceGateOpen sees the new value. It is
  // called even when the gate bit did not change.
  if (index == kFanControl && gate_) {
    gate_(FanSourceGateOpen());
  }
}

void SuperIoChip::OnEnter() {
  board_.Log().RecordEvent(Event{"superio", "enter", {}});
}

void SuperIoChip::OnExit() {
  board_.Log().RecordEvent(Event{"superio", "exit", {}});
}

void SuperIoChip::Tick(uint64_t now) {
  // Board time arrives in milliseconds, and the watchdog counts crossed second boundaries. A
  // counter of 1 loaded at 1900 ms therefore runs out at the first tick from 2000 ms on.
  const uint64_t second = now / 1000;
  if (second <= lastSecond_) {
    return;
  }
  const uint64_t elapsed = second - lastSecond_;
  // Updated before the enable and counter checks, so seconds that pass while the watchdog is off
  // or at zero are not charged to it later.
  lastSecond_ = second;
  if ((Get(kWatchdogDevice, kActivate) & kWatchdogEnable) == 0) {
    return;
  }
  const uint8_t counter = Get(kWatchdogDevice, kWatchdogCounter);
  if (counter == 0) {
    return;
  }
  // One tick may cover several seconds: from second 4 to 7300 ms is 3 elapsed, so a counter of 5
  // becomes 2. Comparing first keeps the subtraction from wrapping below zero.
  if (elapsed < counter) {
    Set(kWatchdogDevice, kWatchdogCounter, static_cast<uint8_t>(counter - elapsed));
    return;
  }
  // Leaving the counter at 0 makes later ticks return early, so a timeout is recorded once until
  // software loads a new count.
  Set(kWatchdogDevice, kWatchdogCounter, 0);
  Set(kWatchdogDevice, kWatchdogStatus, Get(kWatchdogDevice, kWatchdogStatus) | kWatchdogExpired);
  // The route bit decides whether this timeout counts as a reset; the expiry flag and the event
  // are produced either way.
  const bool reset = (Get(kWatchdogRouteDevice, kWatchdogRouteRegister) & kWatchdogRouteReset) != 0;
  if (reset) {
    ++watchdogResets_;
  }
  board_.Log().RecordEvent(Event{"superio", "watchdog_expired", {{"reset", reset ? 1 : 0}}});
}

}  // namespace vboard
