// ResetPluginState puts every plug-in global back as it was at load, so that each test's attach
// starts from what a freshly loaded library has.
#include <gtest/gtest.h>

#include <algorithm>

#include "board/board.h"
#include "core/plugin.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "core/slots.h"
#include "core/trace.h"
#include "host/zolin/zolin.h"
#include "platform/acpi.h"
#include "platform/acpi_cache.h"
#include "platform/variable.h"

namespace {

bool AllZero(const void* bytes, size_t n) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

// A board whose FADT, PM1a block and variable mailbox sit elsewhere than the default board's:
// anything still cached from the first board points the plug-in at the wrong place.
constexpr const char* kMovedBoard = R"({
  "acpi": {"fadt": {"pm1a_evt_blk": "0x400"},
           "dsdt": {"names": {"RAMB": {"value": "0x7EE00000"}}}},
  "variable_mailbox": {"address": "0x7EE00000"}
})";

TEST(PluginStateTest, ResetLeavesNothingOfThePreviousAttach) {
  const char* traceBuffer = nullptr;
  {
    vboard::Board board{vboard::Profile::Default()};
    vboard::ActiveBoardGuard guard{board};
    ResetPluginState();
    Zolin_Forget();
    PluginEntry(nullptr, PLUGIN_PROCESS_ATTACH, nullptr);
    ItemStatus status{};
    SlotGetItem(kSlotEfficientGroups, &status);  // fills the ACPI and mailbox caches
    ASSERT_TRUE(AcquireGlobalLock(3000));
    ReleaseGlobalLock();
    ASSERT_EQ(GetPm1aEventPort(), 0x1800);
    ASSERT_EQ(FindVariableMailbox(), 0x7EF00000u);
    traceBuffer = FormatTrace("%u", 7u);
    ASSERT_GT(ItemPoolUsed(), 0u);
    ResetPluginState();
  }
  Zolin_Forget();

  EXPECT_EQ(ItemPoolUsed(), 0u);
  EXPECT_TRUE(std::all_of(std::begin(ItemTable), std::end(ItemTable),
                          [](C_ITEM* item) { return item == nullptr; }));
  EXPECT_TRUE(AllZero(&ItemBuildRecord, sizeof ItemBuildRecord)) << "build record";
  EXPECT_TRUE(AllZero(traceBuffer, TRACE_BUFFER_SIZE)) << "trace buffer";
  EXPECT_EQ(acpi_cache::g_pm1aEventPort, 0u);
  EXPECT_EQ(acpi_cache::g_facsAddress, 0u);
  EXPECT_TRUE(AllZero(acpi_cache::g_fadtCopy, acpi_cache::kFadtCopySize)) << "FADT copy";
  // The pool hands out the bytes the attach used as fresh zeros again.
  void* block = ItemPoolAlloc(256);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(AllZero(block, 256));
  ResetPluginState();

  // The caches that cannot be seen from outside show on the next board.
  vboard::Board moved{vboard::Profile::Parse(kMovedBoard, "moved board")};
  vboard::ActiveBoardGuard guard{moved};
  EXPECT_EQ(GetPm1aEventPort(), 0x400);
  EXPECT_EQ(FindVariableMailbox(), 0x7EE00000u);
  EXPECT_EQ(moved.OpenMappingCount(), 0u);
  ResetPluginState();
}

}  // namespace
