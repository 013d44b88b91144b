// Groups 0x03, 0x09 and 0x0E. Group 0x03 opens with its marker and the hidden items that bind
// single bytes of the two overclocking variables; the other overclocking items use them
// through their slots.
#include "items/overclocking/chain.h"

#include "core/registry.h"
#include "core/slots.h"
#include "items/overclocking/board_voltage_rows.h"
#include "items/overclocking/processor_rows.h"
#include "platform/variable.h"

namespace {

// Empty braces leave each member at its default, so a hidden row carries no range, flag or default
// of its own. All rows of the table below except the marker share this one object; a value set
// here would reach every hidden field at once, so a field that needs its own words should spell
// them out in its row, as the marker does.
constexpr ItemWords kHiddenWords = {};

// The group marker, then the hidden fields in their construction order.
// clang-format off
constexpr ItemRow kOverclockingVariableRows[] = {
    // slot, id, name, class (width, byte offset), descriptor words, form
    {51, 0x030600A0, nullptr, Make<C_CONST_ITEM>(), {.flags = 0x40000000, .defaultValue = 0}, REGISTERED},

    // "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME": what the firmware reports about the processor.
    {kSlotPerfGroupDefaultRatio[0], 0x0300FF13, nullptr, Make<C_OCMR_AP_ITEM>(1, 2),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupDefaultRatio[1], 0x0300FF14, nullptr, Make<C_OCMR_AP_ITEM>(1, 3),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupDefaultRatio[2], 0x0300FF15, nullptr, Make<C_OCMR_AP_ITEM>(1, 4),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupDefaultRatio[3], 0x0300FF16, nullptr, Make<C_OCMR_AP_ITEM>(1, 5),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupDefaultRatio[4], 0x0300FF17, nullptr, Make<C_OCMR_AP_ITEM>(1, 6),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupDefaultRatio[5], 0x0300FF19, nullptr, Make<C_OCMR_AP_ITEM>(1, 7),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupDefaultRatio[6], 0x0300FF1A, nullptr, Make<C_OCMR_AP_ITEM>(1, 8),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupDefaultRatio[7], 0x0300FF1B, nullptr, Make<C_OCMR_AP_ITEM>(1, 9),  kHiddenWords, HIDDEN},
    {kSlotPerfGroups,               0x0300FF20, nullptr, Make<C_OCMR_AP_ITEM>(1, 0),  kHiddenWords, HIDDEN},
    {kSlotEfficientGroups,          0x0300FF21, nullptr, Make<C_OCMR_AP_ITEM>(1, 1),  kHiddenWords, HIDDEN},
    {66,                            0x0300FF22, nullptr, Make<C_OCMR_AP_ITEM>(1, 10), kHiddenWords, HIDDEN},  // no reader
    {kSlotEfficientBaseRatio,       0x0300FF23, nullptr, Make<C_OCMR_AP_ITEM>(1, 11), kHiddenWords, HIDDEN},

    // "VARSTORE_OCMR_SETTINGS_NAME": the settings the firmware applies at boot.
    {kSlotPerfRatioMode,               0x03FF0001, nullptr, Make<C_OCMR_ITEM>(1, 53),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupSavedRatio[0],      0x03FF0002, nullptr, Make<C_OCMR_ITEM>(1, 54),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupSavedRatio[1],      0x03FF0003, nullptr, Make<C_OCMR_ITEM>(1, 55),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupSavedRatio[2],      0x03FF0004, nullptr, Make<C_OCMR_ITEM>(1, 56),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupSavedRatio[3],      0x03FF0005, nullptr, Make<C_OCMR_ITEM>(1, 57),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupSavedRatio[4],      0x03FF0006, nullptr, Make<C_OCMR_ITEM>(1, 58),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupSavedRatio[5],      0x03FF0007, nullptr, Make<C_OCMR_ITEM>(1, 59),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupSavedRatio[6],      0x03FF0008, nullptr, Make<C_OCMR_ITEM>(1, 60),  kHiddenWords, HIDDEN},
    {kSlotPerfGroupSavedRatio[7],      0x03FF0009, nullptr, Make<C_OCMR_ITEM>(1, 61),  kHiddenWords, HIDDEN},
    {kSlotEfficientRatioMode,          0x03FF0011, nullptr, Make<C_OCMR_ITEM>(1, 71),  kHiddenWords, HIDDEN},
    {kSlotEfficientGroupSavedRatio[0], 0x03FF0012, nullptr, Make<C_OCMR_ITEM>(1, 72),  kHiddenWords, HIDDEN},
    {kSlotEfficientGroupSavedRatio[1], 0x03FF0013, nullptr, Make<C_OCMR_ITEM>(1, 73),  kHiddenWords, HIDDEN},
    {kSlotEfficientGroupSavedRatio[2], 0x03FF0014, nullptr, Make<C_OCMR_ITEM>(1, 74),  kHiddenWords, HIDDEN},
    {kSlotEfficientGroupSavedRatio[3], 0x03FF0015, nullptr, Make<C_OCMR_ITEM>(1, 75),  kHiddenWords, HIDDEN},
    {kSlotEfficientGroupSavedRatio[4], 0x03FF0016, nullptr, Make<C_OCMR_ITEM>(1, 76),  kHiddenWords, HIDDEN},
    {kSlotEfficientGroupSavedRatio[5], 0x03FF0017, nullptr, Make<C_OCMR_ITEM>(1, 77),  kHiddenWords, HIDDEN},
    {kSlotEfficientGroupSavedRatio[6], 0x03FF0018, nullptr, Make<C_OCMR_ITEM>(1, 78),  kHiddenWords, HIDDEN},
    {kSlotEfficientGroupSavedRatio[7], 0x03FF0019, nullptr, Make<C_OCMR_ITEM>(1, 79),  kHiddenWords, HIDDEN},
    {kSlotSavedGraphicsRatio,          0x03FF0050, nullptr, Make<C_OCMR_ITEM>(1, 51),  kHiddenWords, HIDDEN},
    {22,                               0x03FF0090, nullptr, Make<C_OCMR_ITEM>(1, 331), kHiddenWords, HIDDEN},  // no reader
    {23,                               0x03FF0020, nullptr, Make<C_OCMR_ITEM>(1, 411), kHiddenWords, HIDDEN},  // no reader
};
// clang-format on

}  // namespace

// The hidden fields come first because later constructors already read them through their slots.
// C_CORE_SELECT_ITEM takes its count from kSlotPerfGroups or kSlotEfficientGroups while it is
// being built, and C_TURBO_RATIO_ITEM may take its base from kSlotEfficientBaseRatio. With the
// group byte at 8, the performance selector gets count 8 and PerfCoreCount becomes 8. If the slot
// lookup gave no value, both would stay 0, and ApplyCommit would then scan no groups and find a
// highest ratio of 0.
ItemConstructor OverclockingChain() {
  // The tables are template arguments, so their sequence is fixed at compile time. A new table
  // whose constructors read the hidden fields belongs after the first argument.
  return ChainOf<kOverclockingVariableRows, kBaseClockRows, kProcessorRows, kBoardVoltageRows>();
}
// Built from the same table that opens the full chain, so a changed row shows up in both. It holds
// no ratio or regulator items, so the MSR, CPUID and SMBus reads in those constructors do not run
// when this chain is built alone.
ItemConstructor OverclockingFieldsChain() {
  return ChainOf<kOverclockingVariableRows>();
}
// The profile rows form a chain of their own and are not among the arguments of OverclockingChain,
// so adding one leaves that sequence unchanged. The hidden fields are not part of this chain
// either: a row that goes through their slots depends on the other chain having been built.
ItemConstructor OcProfileChain() {
  return ChainOf<kOcProfileRows>();
}
