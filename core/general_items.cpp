// Group 0x00: the plug-in describes itself to the host. Fixed values, no hardware.
#include "core/registry.h"

namespace {

// clang-format off
constexpr ItemRow kGeneralRows[] = {
    // slot, id, name, class and constructor argument, descriptor words, form
    {0, 0x000600A0, nullptr,             Make<C_CONST_ITEM>(),   {.flags = 0x40000000, .defaultValue = 0},     REGISTERED},
    {1, 0x00060001, "Item flag",         Make<C_VALUE_ITEM>(64), {.flags = 0x40000000},                        REGISTERED},
    {2, 0x00060008, "Item capability",   Make<C_VALUE_ITEM>(0),  {.flags = 0x40000000},                        REGISTERED},
    {3, 0x00060009, "Item control",      Make<C_VALUE_ITEM>(0),  {.flags = 0x40000000},                        REGISTERED},
    {4, 0x00070005, "New CPU Installed", Make<C_VALUE_ITEM>(0),  {.flags = 0x40000000, .step = 1, .count = 2}, REGISTERED},
    {5, 0x0006000C, nullptr,             Make<C_CONST_ITEM>(),   {.flags = 0x40000000, .defaultValue = 0},     REGISTERED},
};
// clang-format on

}  // namespace

ItemConstructor GeneralChain() {
  return ChainOf<kGeneralRows>();
}

ItemConstructor EmptyChain() {
  return EndOfChain();
}
