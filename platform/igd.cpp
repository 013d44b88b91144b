// The two probes of the integrated graphics device. They trace what they read, so they live
// with the plug-in's trace formatter.
#include "core/trace.h"
#include "platform/hardware.h"

namespace {
// Host bridge 0:0.0: graphics control (bit 1 disables the device's VGA decode and the device)
// and device enable (bit 4 enables device 2).
constexpr uint16_t kGraphicsControl = 0x50;
constexpr uint16_t kDeviceEnable = 0x54;
constexpr uint32_t kIgdDisabled = 1u << 1;
constexpr uint32_t kDevice2Enabled = 1u << 4;
}  // namespace

// A register that cannot be read counts as 0, so the device is then taken as not enabled.
void IsIgdEnabled(uint8_t* destination) {
  uint32_t graphicsControl = 0;
  uint32_t deviceEnable = 0;
  ReadPciConfig32(0, 0, 0, kGraphicsControl, &graphicsControl);
  ReadPciConfig32(0, 0, 0, kDeviceEnable, &deviceEnable);
  TRACE("Reg50 = 0x%x.\n", graphicsControl);
  TRACE("Reg54 = 0x%x.\n", deviceEnable);
  *destination = (graphicsControl & kIgdDisabled) == 0 && (deviceEnable & kDevice2Enabled) != 0;
}

void ReadIgdVendorId(uint16_t* destination) {
  ReadPciConfig16(0, 2, 0, 0, destination);
  TRACE("IGD Present = 0x%x.\n", static_cast<uint32_t>(*destination));
}
