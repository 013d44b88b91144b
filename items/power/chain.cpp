// Group 0x0B: power and platform settings. The chain opens with the group's constant and the
// two hidden turbo-profile bytes, then the settings and the preset over them, the hidden
// fields the package power items read, and the four package power items.
#include "core/registry.h"
#include "items/power/package_power.h"
#include "items/power/power_items.h"
#include "platform/variable.h"

namespace {

constexpr ItemWords kHiddenWords = {};
constexpr ItemWords kSettingWords = {};

constexpr ItemRow kPowerRows[] = {
    // slot, id, name, class (width, byte offset), descriptor words, form
    {152,
     0x0B0600A0,
     nullptr,
     Make<C_CONST_ITEM>(),
     {.flags = 0x40000000, .defaultValue = 3},
     REGISTERED},
    {153, 0x0B24FF00, nullptr, Make<C_OCMR_ITEM>(1, 48), kHiddenWords, HIDDEN},  // turbo profile
    {154, 0x0B24FF16, nullptr, Make<C_OCMR_ITEM>(1, 49), kHiddenWords, HIDDEN},  // no profile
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

    {123, 0x0B070060, "Intel(R) SpeedStep(tm)", Make<C_CPU_SETUP_ITEM>(1, 10), kSettingWords,
     REGISTERED},
    {124, 0x0B070061, "CPU C states", Make<C_CPU_SETUP_ITEM>(1, 21), kSettingWords, REGISTERED},
    {125, 0x0B070062, "Package C State Limit", Make<C_CPU_SETUP_ITEM>(1, 76), kSettingWords,
     REGISTERED},
    {126, 0x0B070063, "PCI Express Native Power Management", Make<C_SETUP_ITEM>(1, 83),
     kSettingWords, REGISTERED},
    {127, 0x0B070064, "Native ASPM", Make<C_SETUP_ITEM>(1, 84), kSettingWords, REGISTERED},
    {128, 0x0B070065, "DMI Link ASPM Control", Make<C_PCH_SETUP_ITEM>(1, 1304), kSettingWords,
     REGISTERED},
    {129, 0x0B070066, "ASPM", Make<C_PCH_SETUP_ITEM>(1, 284), kSettingWords, REGISTERED},
    {130, 0x0B070067, "DMI ASPM", Make<C_SA_SETUP_ITEM>(1, 174), kSettingWords, REGISTERED},
    {131, 0x0B070068, "DMI Gen3 ASPM", Make<C_SA_SETUP_ITEM>(1, 173), kSettingWords, REGISTERED},
    {132, 0x0B070069, "PEG - ASPM", Make<C_SA_SETUP_ITEM>(1, 891), kSettingWords, REGISTERED},
    {133, 0x0B070070, "Hot Plug 1", Make<C_PCH_SETUP_ITEM>(1, 83), kSettingWords, REGISTERED},
    {134, 0x0B070071, "Hot Plug 2", Make<C_PCH_SETUP_ITEM>(1, 84), kSettingWords, REGISTERED},
    {135, 0x0B070072, "Hot Plug 3", Make<C_PCH_SETUP_ITEM>(1, 85), kSettingWords, REGISTERED},
    {136, 0x0B070073, "Hot Plug 4", Make<C_PCH_SETUP_ITEM>(1, 86), kSettingWords, REGISTERED},
    {137, 0x0B070074, "Hot Plug 5", Make<C_PCH_SETUP_ITEM>(1, 87), kSettingWords, REGISTERED},
    {138, 0x0B070075, "Hot Plug 6", Make<C_PCH_SETUP_ITEM>(1, 88), kSettingWords, REGISTERED},
    {139,
     0x0B060055,
     "Set Power Save C-state",
     Make<C_POWER_SAVE_C_STATE>(),
     {.flags = 0x08000000},
     REGISTERED},

    // What the package power items keep in the firmware.
    {140, 0x0B24FF84, nullptr, Make<C_OCMR_ITEM>(2, 1009), kHiddenWords, HIDDEN},  // firmware PL2
    {141, 0x0B24FF85, nullptr, Make<C_OCMR_AP_ITEM>(2, 14), kHiddenWords,
     HIDDEN},  // CtdpPowerLimit2
    {142, 0x0B24FF86, nullptr, Make<C_OCMR_AP_ITEM>(1, 16), kHiddenWords, HIDDEN},  // CpuGeneration
    {143, 0x0B24FF87, nullptr, Make<C_OCMR_AP_ITEM>(1, 17), kHiddenWords, HIDDEN},  // cores
    {144, 0x0B24FF88, nullptr, Make<C_OCMR_AP_ITEM>(1, 18), kHiddenWords, HIDDEN},  // atom cores
    {145, 0x0B24FF89, nullptr, Make<C_OCMR_ITEM>(2, 1005), kHiddenWords, HIDDEN},   // firmware PL1
    {146, 0x0B24FF8A, nullptr, Make<C_OCMR_AP_ITEM>(2, 12), kHiddenWords,
     HIDDEN},  // CtdpPowerLimit1
    {147, 0x0B24FF8B, nullptr, Make<C_OCMR_AP_ITEM>(1, 19), kHiddenWords,
     HIDDEN},  // PowerSavingMode

    {148,
     0x0B060080,
     "PPT Ctrl",
     Make<C_PPT_ITEM>(),
     {.flags = 0x08000000, .step = 1, .count = 2},
     REGISTERED},
    {149, 0x0B060081, "PPT Limit[W]", Make<C_PPT_ITEM>(), {.flags = 0x08000000}, REGISTERED},
    {150, 0x0B060082, "PPT Value[W]", Make<C_PPT_ITEM>(), {}, REGISTERED},
    {151, 0x0B060083, "PPT PS Flag", Make<C_PPT_ITEM>(), {.step = 1, .count = 2}, REGISTERED},
};

}  // namespace

ItemConstructor PowerChain() {
  return ChainOf<kPowerRows>();
}
