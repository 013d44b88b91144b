// Group 0x04: fan control. The marker, the fans' Control bytes, their sensed drive modes, the
// chassis fans' low-speed switches, and the temperature-source items.
#include "core/registry.h"
#include "core/slots.h"
#include "items/fan/fan_table.h"

namespace {

// The flag word of the named rows other than the five Control items, which set step and count
// instead.
constexpr uint32_t kBit27 = ITEM_FLAG_BIT27;
// The sixteen source lists set no descriptor word of their own and have no name. The multi-source
// switch reaches them by slot and calls their methods directly.
constexpr ItemWords kHidden = {};

// Row order is not slot order: slot 99 comes first, then 100 to 103, then 71 to 98. The ids are
// also lookup keys: the drive-mode and low-speed classes take no arguments and find their bytes
// and masks by id, so an id absent from their tables reads as mode 2 in the first and fails in the
// second. The Control offsets must agree with the setup bytes of the mode items, such as 84 for
// AUX2 in both.
constexpr ItemRow kFanRows[] = {
    // slot, id, name, class (constructor arguments), descriptor words, form
    {99,
     0x040600A0,
     nullptr,
     Make<C_CONST_ITEM>(),
     {.flags = 0x40000000, .defaultValue = 23},
     REGISTERED},
    // "VymoVentixSetupData": each fan's Control byte (width 1, offset 28 × fan).
    {100, 0x04070010, "CPU Fan", Make<C_FAN_SETUP_ITEM>(1, 0), {.step = 1, .count = 2}, REGISTERED},
    {101,
     0x04070070,
     "SYS Fan",
     Make<C_FAN_SETUP_ITEM>(1, 28),
     {.step = 1, .count = 2},
     REGISTERED},
    {102,
     0x04070060,
     "AUX1 Fan",
     Make<C_FAN_SETUP_ITEM>(1, 56),
     {.step = 1, .count = 2},
     REGISTERED},
    {103,
     0x04070050,
     "AUX2 Fan",
     Make<C_FAN_SETUP_ITEM>(1, 84),
     {.step = 1, .count = 2},
     REGISTERED},
    {71,
     0x04070040,
     "AUX3 Fan",
     Make<C_FAN_SETUP_ITEM>(1, 112),
     {.step = 1, .count = 2},
     REGISTERED},
    // The drive modes (feature byte and setup byte by id, in the class).
    {72,
     0x04060018,
     "CPU fan PWM-DC",
     Make<C_FAN_MODE_DETECT_ITEM>(),
     {.flags = kBit27},
     REGISTERED},
    {73,
     0x04070078,
     "SYS fan PWM-DC",
     Make<C_FAN_MODE_DETECT_ITEM>(),
     {.flags = kBit27},
     REGISTERED},
    {74,
     0x04070068,
     "AUX1 fan PWM-DC",
     Make<C_FAN_MODE_DETECT_ITEM>(),
     {.flags = kBit27},
     REGISTERED},
    {75,
     0x04070058,
     "AUX2 fan PWM-DC",
     Make<C_FAN_MODE_DETECT_ITEM>(),
     {.flags = kBit27},
     REGISTERED},
    {76,
     0x04070048,
     "AUX3 fan PWM-DC",
     Make<C_FAN_MODE_DETECT_ITEM>(),
     {.flags = kBit27},
     REGISTERED},
    // Low-speed switches of the headers with feature index 1, 3 and 4.
    {77,
     0x040D007D,
     "SYS Fan Low Speed Control Switch",
     Make<C_FAN_LOW_SPEED_SWITCH>(),
     {.flags = kBit27},
     REGISTERED},
    {78,
     0x040D006D,
     "AUX1 Fan Low Speed Control Switch",
     Make<C_FAN_LOW_SPEED_SWITCH>(),
     {.flags = kBit27},
     REGISTERED},
    {79,
     0x040D005D,
     "AUX2 Fan Low Speed Control Switch",
     Make<C_FAN_LOW_SPEED_SWITCH>(),
     {.flags = kBit27},
     REGISTERED},
    // Temperature sources.
    {80, 0x04060022, "SIO Fan Source", Make<C_SIO_FAN_SOURCE>(), {.flags = kBit27}, REGISTERED},
    {81,
     0x040D002B,
     "VENTIX Multi Source Switch",
     Make<C_FAN_MULTI_SOURCE_SWITCH>(),
     {.flags = kBit27},
     REGISTERED},
    {82, 0x04070080, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},  // fan 0
    {83, 0x04070081, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},
    {84, 0x04070082, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},
    {85, 0x04070083, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},
    {86, 0x04070084, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},
    {87, 0x04070085, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},
    {88, 0x04070086, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},
    {89, 0x04070087, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},
    {90, 0x04070088, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},
    {91, 0x04070089, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},
    {92, 0x0407008A, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},
    {93, 0x0407008B, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},
    {94, 0x0407008C, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},
    {95, 0x0407008D, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},
    {96, 0x0407008E, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},
    {97, 0x0407008F, nullptr, Make<C_FAN_SOURCE_LIST>(), kHidden, HIDDEN},  // fan 15
    {98,
     0x0406002C,
     "GPU Temperature",
     Make<C_GPU_TEMPERATURE_ITEM>(),
     {.flags = kBit27},
     REGISTERED},
};

// Row 18 holds slot 84, the list of fan 2, so the base slot has to be 82. ListOf() adds the fan
// number to that base, and a shifted slot would give a fan another fan's list or a different item.
// Only this row is checked; the other fifteen must be kept at slot 82 + n by hand.
static_assert(kFanRows[18].slot == SLOT_FAN_SOURCE_LIST_0 + 2, "fan n's list in slot 82 + n");

}  // namespace

ItemConstructor FanChain() {
  // The table is passed as a template argument, which requires static storage; a local automatic
  // array would not compile here.
  return ChainOf<kFanRows>();
}
