/*
 * Checks how the item pool hands out memory: blocks follow one another without rounding, a request
 * may end exactly at ITEM_POOL_SIZE, and one refusal makes the requests after it fail too,
 * whatever their size. The fixture resets the plug-in state before and after each test, because
 * the pool's count and its refusal are global and would carry over.
 */
#include <gtest/gtest.h>

#include "core/plugin_state.h"
#include "core/registry.h"

namespace {

class PoolTest : public ::testing::Test {
 protected:
  PoolTest() { ResetPluginState(); }
  ~PoolTest() override { ResetPluginState(); }
};

TEST_F(PoolTest, HandsOutBytesBackToBackWithoutRounding) {
  auto* first = static_cast<uint8_t*>(ItemPoolAlloc(13));
  auto* second = static_cast<uint8_t*>(ItemPoolAlloc(40));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second, first + 13);
  EXPECT_EQ(ItemPoolUsed(), 53u);
}

TEST_F(PoolTest, RequestEndingExactlyAtThePoolSizeSucceedsAndTheNextIsRefused) {
  auto* start = static_cast<uint8_t*>(ItemPoolAlloc(16));
  ASSERT_NE(start, nullptr);
  auto* last = static_cast<uint8_t*>(ItemPoolAlloc(ITEM_POOL_SIZE - 16));
  ASSERT_EQ(last, start + 16);
  last[ITEM_POOL_SIZE - 17] = 0xA5;  // the pool's very last byte is ours
  EXPECT_EQ(ItemPoolAlloc(1), nullptr);
  EXPECT_EQ(ItemPoolAlloc(0), nullptr) << "the refusal is sticky, even for nothing";
}

TEST_F(PoolTest, RefusalIsStickyAfterARequestBeyondTheEnd) {
  ASSERT_NE(ItemPoolAlloc(ITEM_POOL_SIZE - 8), nullptr);
  EXPECT_EQ(ItemPoolAlloc(9), nullptr) << "would end one byte beyond the pool";
  EXPECT_EQ(ItemPoolAlloc(1), nullptr) << "would have fitted before the refusal";
  EXPECT_EQ(ItemPoolAlloc(8), nullptr);
}

TEST_F(PoolTest, HugeRequestCannotWrapTheCountBackIntoThePool) {
  ASSERT_NE(ItemPoolAlloc(64), nullptr);
  // In 32 bits 64 + 0xFFFFFFF0 wraps to 0x30, which would pass for a fit if only the sum were
  // compared.
  EXPECT_EQ(ItemPoolAlloc(0xFFFFFFF0u), nullptr);
  EXPECT_EQ(ItemPoolAlloc(4), nullptr);
}

}  // namespace
