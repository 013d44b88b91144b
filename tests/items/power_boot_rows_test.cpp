// The rows of groups 0x0B, 0x10, 0x11 and 0x13 pinned as the item tables give them: slot, id,
// name, class and constructor arguments, descriptor words and form, in chain order.
#include <gtest/gtest.h>

#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"
#include "items/boot/boot_items.h"
#include "items/power/package_power.h"
#include "items/power/power_items.h"
#include "platform/variable.h"
#include "tests/items/item_rig.h"
#include "tests/items/row_pins.h"
#include "tests/items/variable_pins.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace power_boot_rows_test {

namespace {

// Stands for rows whose constructor call gives no descriptor words. The empty initializer leaves
// each member at its default, as the designated initializers below do for members they don't name,
// so kNone and {.count = 2} differ in count alone.
constexpr ItemWords kNone = {};

// Rows stand in chain order, which is not slot order: 152, 153 and 154 come before 121. For the
// variable items the first constructor argument is the width in bytes and the second the offset,
// so C_OCMR_ITEM(2, 1009) is a two-byte field at offset 1009. These are the table's words and
// form, not what an item reports once attached: slot 122 is REGISTERED here yet ends up internal
// while its hide flag is set.
constexpr ItemRow kPowerRows[] = {
    {152,
     0x0B0600A0,
     nullptr,
     Make<C_CONST_ITEM>(),
     {.flags = 0x40000000, .defaultValue = 3},
     REGISTERED},
    {153, 0x0B24FF00, nullptr, Make<C_OCMR_ITEM>(1, 48), kNone, HIDDEN},
    {154, 0x0B24FF16, nullptr, Make<C_OCMR_ITEM>(1, 49), kNone, HIDDEN},
    {121,
     0x0B060001,
     "System Performance",
     Make<C_SYSTEM_PERFORMANCE_ITEM>(),
     {.flags = 0x08000000},
     REGISTERED},
    {122,
     0x0B060024,
     "Set Turbo Profile",
     Make<C_TURBO_PROFILE>(),
     {.step = 1, .count = 3},
     REGISTERED},
    {123, 0x0B070060, "Intel(R) SpeedStep(tm)", Make<C_CPU_SETUP_ITEM>(1, 10), kNone, REGISTERED},
    {124, 0x0B070061, "CPU C states", Make<C_CPU_SETUP_ITEM>(1, 21), kNone, REGISTERED},
    {125, 0x0B070062, "Package C State Limit", Make<C_CPU_SETUP_ITEM>(1, 76), kNone, REGISTERED},
    {126, 0x0B070063, "PCI Express Native Power Management", Make<C_SETUP_ITEM>(1, 83), kNone,
     REGISTERED},
    {127, 0x0B070064, "Native ASPM", Make<C_SETUP_ITEM>(1, 84), kNone, REGISTERED},
    {128, 0x0B070065, "DMI Link ASPM Control", Make<C_PCH_SETUP_ITEM>(1, 1304), kNone, REGISTERED},
    {129, 0x0B070066, "ASPM", Make<C_PCH_SETUP_ITEM>(1, 284), kNone, REGISTERED},
    {130, 0x0B070067, "DMI ASPM", Make<C_SA_SETUP_ITEM>(1, 174), kNone, REGISTERED},
    {131, 0x0B070068, "DMI Gen3 ASPM", Make<C_SA_SETUP_ITEM>(1, 173), kNone, REGISTERED},
    {132, 0x0B070069, "PEG - ASPM", Make<C_SA_SETUP_ITEM>(1, 891), kNone, REGISTERED},
    {133, 0x0B070070, "Hot Plug 1", Make<C_PCH_SETUP_ITEM>(1, 83), kNone, REGISTERED},
    {134, 0x0B070071, "Hot Plug 2", Make<C_PCH_SETUP_ITEM>(1, 84), kNone, REGISTERED},
    {135, 0x0B070072, "Hot Plug 3", Make<C_PCH_SETUP_ITEM>(1, 85), kNone, REGISTERED},
    {136, 0x0B070073, "Hot Plug 4", Make<C_PCH_SETUP_ITEM>(1, 86), kNone, REGISTERED},
    {137, 0x0B070074, "Hot Plug 5", Make<C_PCH_SETUP_ITEM>(1, 87), kNone, REGISTERED},
    {138, 0x0B070075, "Hot Plug 6", Make<C_PCH_SETUP_ITEM>(1, 88), kNone, REGISTERED},
    {139,
     0x0B060055,
     "Set Power Save C-state",
     Make<C_POWER_SAVE_C_STATE>(),
     {.flags = 0x08000000},
     REGISTERED},
    {140, 0x0B24FF84, nullptr, Make<C_OCMR_ITEM>(2, 1009), kNone, HIDDEN},
    {141, 0x0B24FF85, nullptr, Make<C_OCMR_AP_ITEM>(2, 14), kNone, HIDDEN},
    {142, 0x0B24FF86, nullptr, Make<C_OCMR_AP_ITEM>(1, 16), kNone, HIDDEN},
    {143, 0x0B24FF87, nullptr, Make<C_OCMR_AP_ITEM>(1, 17), kNone, HIDDEN},
    {144, 0x0B24FF88, nullptr, Make<C_OCMR_AP_ITEM>(1, 18), kNone, HIDDEN},
    {145, 0x0B24FF89, nullptr, Make<C_OCMR_ITEM>(2, 1005), kNone, HIDDEN},
    {146, 0x0B24FF8A, nullptr, Make<C_OCMR_AP_ITEM>(2, 12), kNone, HIDDEN},
    {147, 0x0B24FF8B, nullptr, Make<C_OCMR_AP_ITEM>(1, 19), kNone, HIDDEN},
    {148,
     0x0B060080,
     "PPT Ctrl",
     Make<C_PPT_ITEM>(),
     {.flags = 0x08000000, .step = 1, .count = 2},
     REGISTERED},
    {149, 0x0B060081, "PPT Limit[W]", Make<C_PPT_ITEM>(), {.flags = 0x08000000}, REGISTERED},
    {150, 0x0B060082, "PPT Value[W]", Make<C_PPT_ITEM>(), kNone, REGISTERED},
    {151, 0x0B060083, "PPT PS Flag", Make<C_PPT_ITEM>(), {.step = 1, .count = 2}, REGISTERED},
};

// Three chains in one array, told apart by the top byte of the id: slots 159 to 162 are group
// 0x10, 163 and 164 group 0x11, 165 and 166 group 0x13. The two boot choices share one name array:
// slot 161 starts at element 0 and slot 162 at element 2, each with a count of 2, so inserting a
// name at the front would shift both.
constexpr ItemRow kBootWatchdogLightingRows[] = {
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

// Pins only how the rows are built. The described check of the next test is not made here, since
// some power items report other words than their table: slot 149 has no step or count in its row
// but reports 1 and 4096 after attach.
TEST(RowPins, GroupZeroBIsBuiltAsItsTableSays) {
  // The empty JSON object overrides nothing, so the items attach over the default board.
  ItemRig rig(nlohmann::json::object(), {PowerChain});
  ExpectRowsBuilt(kPowerRows);
}

TEST(RowPins, GroupsTenElevenAndThirteenAreBuiltAsTheirTablesSay) {
  // The chains are given in the order in which the array lists their rows; a reordering here has
  // to be made there too.
  ItemRig rig(nlohmann::json::object(), {BootChain, WatchdogChain, LightingChain});
  ExpectRowsBuilt(kBootWatchdogLightingRows);
  ExpectDescribedAsRows(kBootWatchdogLightingRows);
}

// The variable items no constructor reads at attach (the package power items read and cache
// the hidden fields of slots 140-147 while they are built; the row pins above hold those).
TEST(RowPins, TheSettingsAndBootOptionsServeTheirFieldsAndCacheThem) {
  // Both chains are needed in one rig: slots 123 to 138, 153 and 154 belong to the power group,
  // 161 and 162 to the boot group.
  ItemRig rig(nlohmann::json::object(), {PowerChain, BootChain});
  // Each pin is slot, variable, GUID text, offset and width. Offset and width stand the other way
  // round than in the constructors above: C_CPU_SETUP_ITEM(1, 10) becomes 10, 1 here.
  const VariableFieldPin pins[] = {
      {153, kOcmr, kOcmrGuidText, 48, 1},           {154, kOcmr, kOcmrGuidText, 49, 1},
      {123, "CpuSetup", kCpuSetupGuidText, 10, 1},  {124, "CpuSetup", kCpuSetupGuidText, 21, 1},
      {125, "CpuSetup", kCpuSetupGuidText, 76, 1},  {126, "Setup", kSetupGuidText, 83, 1},
      {127, "Setup", kSetupGuidText, 84, 1},        {128, "PchSetup", kPchSetupGuidText, 1304, 1},
      {129, "PchSetup", kPchSetupGuidText, 284, 1}, {130, "SaSetup", kSaSetupGuidText, 174, 1},
      {131, "SaSetup", kSaSetupGuidText, 173, 1},   {132, "SaSetup", kSaSetupGuidText, 891, 1},
      {133, "PchSetup", kPchSetupGuidText, 83, 1},  {134, "PchSetup", kPchSetupGuidText, 84, 1},
      {135, "PchSetup", kPchSetupGuidText, 85, 1},  {136, "PchSetup", kPchSetupGuidText, 86, 1},
      {137, "PchSetup", kPchSetupGuidText, 87, 1},  {138, "PchSetup", kPchSetupGuidText, 88, 1},
  };
  // All pins share one rig, and each slot appears once because an item that has served its field
  // holds a cached value from then on.
  for (const VariableFieldPin& pin : pins) {
    // Names the slot in a failure message, as the pins run through the same helper and would
    // otherwise look alike.
    SCOPED_TRACE("slot " + std::to_string(pin.slot));
    // One value does for all of these fields, since each is one byte wide and 0x5A fits in it.
    ExpectVariableFieldServes(rig.board, pin, 0x5A);
  }
  // The two boot choices offer options 0 and 1 only: each is written with the one the default
  // board does not hold.
  ExpectVariableFieldServes(rig.board, {161, "Setup", kSetupGuidText, 2, 1}, 0);
  // Writes 1 where the line before writes 0, because the default board holds 1 at offset 2 and 0
  // at offset 0xD00. A change of those defaults means swapping the values here.
  ExpectVariableFieldServes(rig.board, {162, "Setup", kSetupGuidText, 0xD00, 1}, 1);
}

}  // namespace

}  // namespace power_boot_rows_test
