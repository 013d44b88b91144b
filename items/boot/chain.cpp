// Groups 0x10, 0x11 and 0x13: boot, watchdog timer and lighting. Every item is given to the
// host; group 0x13 has no marker.
#include "core/registry.h"
#include "items/boot/boot_items.h"
#include "platform/variable.h"

namespace {

constexpr ItemRow kBootRows[] = {
    // slot, id, name, class and constructor arguments, descriptor words, form
    {159,
     0x100600A0,
     nullptr,
     Make<C_CONST_ITEM>(),
     {.flags = 0x40000000, .defaultValue = 0},
     REGISTERED},
    {160,
     0x10070002,
     "Enter Bios Setting",
     Make<C_ENTER_SETUP_ITEM>(),
     {.step = 1, .count = 2},
     REGISTERED},
    {161,
     0x10080003,
     "Fast Boot",
     Make<C_VARIABLE_ITEM>(kSetupVariableName, &SETUP_GUID, 1, 2),
     {.count = 2, .options = &kBootOptionNames[0]},
     REGISTERED},
    {162,
     0x10080004,
     "Boot mode afer G3",
     Make<C_VARIABLE_ITEM>(kSetupVariableName, &SETUP_GUID, 1, 0xD00),
     {.count = 2, .options = &kBootOptionNames[2]},
     REGISTERED},
};

constexpr ItemRow kWatchdogRows[] = {
    {163,
     0x110600A0,
     nullptr,
     Make<C_CONST_ITEM>(),
     {.flags = 0x40000000, .defaultValue = 0},
     REGISTERED},
    {164,
     0x11060007,
     "Watch Dog Timer",
     Make<C_WATCHDOG_ITEM>(),
     {.flags = 0x08000000},
     REGISTERED},
};

constexpr ItemRow kLightingRows[] = {
    {165,
     0x13060040,
     "RGB LED S0 Switch",
     Make<C_LED_SWITCH_ITEM>(1, 3),
     {.defaultValue = 1, .step = 1, .count = 2},
     REGISTERED},
    {166,
     0x13060044,
     "RGB LED S5 Switch",
     Make<C_LED_SWITCH_ITEM>(1, 4),
     {.defaultValue = 1, .step = 1, .count = 2},
     REGISTERED},
};

}  // namespace

ItemConstructor BootChain() {
  return ChainOf<kBootRows>();
}
ItemConstructor WatchdogChain() {
  return ChainOf<kWatchdogRows>();
}
ItemConstructor LightingChain() {
  return ChainOf<kLightingRows>();
}
