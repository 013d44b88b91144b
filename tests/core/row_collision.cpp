// Chains that must not compile: the build checks each chain's rows for a shared slot or id and
// for a slot beyond the table, and each row's class for the pool's alignment. Compiled by the
// row_collision_* tests with ROW_CASE set; case 0 is a sound chain of two tables and compiles.
#include "core/registry.h"

namespace {

constexpr ItemRow kFirst[] = {
    {6, 0x03000001, nullptr, Make<C_CONST_ITEM>(), {}, HIDDEN},
    {7, 0x03000002, nullptr, Make<C_VALUE_ITEM>(1), {}, HIDDEN},
};

#if ROW_CASE == 0
constexpr ItemRow kSecond[] = {
    {8, 0x03000003, nullptr, Make<C_CONST_ITEM>(), {}, HIDDEN},
};
#elif ROW_CASE == 1  // the second table reuses slot 7
constexpr ItemRow kSecond[] = {
    {7, 0x03000003, nullptr, Make<C_CONST_ITEM>(), {}, HIDDEN},
};
#elif ROW_CASE == 2  // the second table reuses id 0x03000001
constexpr ItemRow kSecond[] = {
    {8, 0x03000001, nullptr, Make<C_CONST_ITEM>(), {}, HIDDEN},
};
#elif ROW_CASE == 4  // a class that needs more alignment than the pool's blocks keep
class WIDE_ITEM : public C_ITEM {
 public:
  explicit WIDE_ITEM(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {}
  alignas(16) uint8_t wide[16];
};
constexpr ItemRow kSecond[] = {
    {8, 0x03000003, nullptr, Make<WIDE_ITEM>(), {}, HIDDEN},
};
#elif ROW_CASE == 3  // one past the last slot
constexpr ItemRow kSecond[] = {
    {ITEM_TABLE_SLOTS, 0x03000003, nullptr, Make<C_CONST_ITEM>(), {}, HIDDEN},
};
#endif

}  // namespace

ItemConstructor CollisionChain() {
  return ChainOf<kFirst, kSecond>();
}
