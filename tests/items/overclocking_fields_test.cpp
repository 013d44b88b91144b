/*
 * Builds the group 0x03 marker and its hidden fields on a simulated board, then follows the
 * fields' values between the firmware variables and the plug-in's caches. The first get of a field
 * sends one variable request and later gets are answered from memory; an applied set writes
 * through and fills the cache. Tests check this by taking a log mark before a call and examining
 * what was logged since. The fixture resets the plug-in and host state around each test, since
 * both outlive the board.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"
#include "items/overclocking/chain.h"
#include "tests/items/board_state.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace overclocking_fields_test {

namespace {

using vboard::Access;
namespace logged = vboard::logged;

constexpr const char* kOcmrGuid = "A3A3B874-7636-4182-BA1E-F52C584494E3";

// A request to an overclocking variable that the firmware served.
vboard::Event Request(const char* command, const char* name, unsigned offset, unsigned width,
                      unsigned value) {
  // The outcome is fixed, so an expectation made with this helper describes a request that went
  // through.
  return {"variables",
          "request",
          {{"command", command},
           {"name", name},
           {"guid", kOcmrGuid},
           {"offset", offset},
           {"width", width},
           {"value", value},
           {"outcome", "served"}}};
}

// The group 0x03 marker and hidden fields built on a fresh plug-in over the default board.
class OverclockingFieldsTest : public ::testing::Test {
 protected:
  // The members are initialized before this body runs, so the board is already the active one when
  // the chain builds. Both resets have to precede the chain, or records of an earlier test would
  // be counted with its own.
  OverclockingFieldsTest() {
    ResetPluginState();
    Zolin_Forget();
    RunGroupChain(OverclockingFieldsChain);
  }
  // The body runs before the members are destroyed, so the board can still be asked for its open
  // mappings here.
  ~OverclockingFieldsTest() override {
    EXPECT_EQ(board.OpenMappingCount(), 0u) << "a mapping was left open";
    ResetPluginState();
    Zolin_Forget();
  }

  std::vector<vboard::Event> Requests(size_t mark) { return board.Log().Events(mark, "variables"); }

  // The guard refers to the board and must be declared after it: it is then created later and
  // destroyed earlier.
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
};

TEST_F(OverclockingFieldsTest, TheChainBuildsTheMarkerAndThenTheHiddenFieldsWithoutATrace) {
  // The order is the construction order, which does not follow the slot numbers: the list runs up
  // to 70 and then goes on at 6.
  const uint8_t hiddenSlots[] = {53, 55, 56, 58, 59, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 6, 7,
                                 8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
  // One marker plus 33 fields makes 34 entries. This has to stop the test on a mismatch, because
  // the loop below indexes the record by position.
  ASSERT_EQ(ItemBuildRecord.count, 1 + std::size(hiddenSlots));
  EXPECT_EQ(ItemBuildRecord.entries[0].slot, 51);
  EXPECT_EQ(ItemBuildRecord.entries[0].form, ITEM_FORM_REGISTERED);
  for (size_t i = 0; i < std::size(hiddenSlots); ++i) {
    EXPECT_EQ(ItemBuildRecord.entries[1 + i].slot, hiddenSlots[i]) << "position " << i;
    EXPECT_EQ(ItemBuildRecord.entries[1 + i].form, ITEM_FORM_HIDDEN);
    ItemDescriptor d{};
    ItemInSlot(hiddenSlots[i])->GetInfo(&d);
    EXPECT_EQ(d.name, nullptr);
    // The OR is zero just when each of the seven values is zero.
    EXPECT_EQ(d.flags | d.defaultValue | d.base | d.step | d.count | d.minimum | d.maximum, 0u)
        << "a hidden descriptor holds only its id";
  }

  // Only the marker reaches the host, and only the marker traces.
  ASSERT_EQ(Zolin_Count(), 1u);
  ItemDescriptor marker{};
  Zolin_Describe(0, &marker);
  EXPECT_EQ(marker.id, 0x030600A0u);
  EXPECT_EQ(marker.flags, 0x40000000u);
  EXPECT_THAT(board.Debug().Texts(), ::testing::ElementsAre("to initialize item 030600A0\r\n",
                                                            "register item 030600A0\r\n"));
  // Reading is left to the first get, so building the chain must not raise an SMI.
  EXPECT_EQ(board.Log().Count<logged::Smi>(), 0u) << "nothing is read while building";
}

TEST_F(OverclockingFieldsTest, EveryHiddenFieldReadsItsByteOnceThroughTheMailbox) {
  for (uint32_t i = 0; i < ItemBuildRecord.count; ++i) {
    if (ItemBuildRecord.entries[i].form != ITEM_FORM_HIDDEN) {
      continue;
    }
    const uint32_t slot = ItemBuildRecord.entries[i].slot;
    SCOPED_TRACE("slot " + std::to_string(slot));
    const size_t mark = board.Log().Mark();
    ItemStatus first{};
    SlotGetItem(slot, &first);
    const auto requests = Requests(mark);
    // Stops here on a wrong count, since the first request is taken by index next.
    ASSERT_EQ(requests.size(), 1u);
    // One byte read from an overclocking variable: the value is the store's byte.
    const vboard::Event& request = requests[0];
    EXPECT_EQ(request.S("command"), "read") << request;
    EXPECT_EQ(request.U("width"), 1u) << request;
    EXPECT_EQ(request.S("guid"), kOcmrGuid) << request;
    EXPECT_EQ(request.S("outcome"), "served") << request;
    EXPECT_THAT(request.S("name"), ::testing::StartsWith("VARSTORE_OCMR_SETTINGS_"));
    // The answer is compared twice, with the value the request returned and with the byte in the
    // board's store, so a field that altered the byte on the way would fail.
    EXPECT_EQ(first.value, request.U("value"));
    EXPECT_EQ(static_cast<int>(first.value),
              StoredVariableByte(board, request.S("name"), kOcmrGuid,
                                 static_cast<unsigned>(request.U("offset"))));

    const size_t again = board.Log().Mark();
    ItemStatus second{};
    SlotGetItem(slot, &second);
    EXPECT_EQ(second.value, first.value);
    // The whole log is checked rather than just the variable requests, so a cached answer may not
    // touch the hardware in another way either.
    EXPECT_EQ(board.Log().Since(again).size(), 0u) << "answered from the cache";
  }
}

TEST_F(OverclockingFieldsTest, EfficientCoreGroupsComeFromByteOneOfTheApData) {
  ItemStatus status{};
  SlotGetItem(65, &status);
  EXPECT_EQ(status.value, 4u);
  EXPECT_EQ(status.status, STATUS_DONE);
  // Counting from mark 0 covers the build too: this one byte is the first and so far the sole
  // request.
  EXPECT_THAT(Requests(0), ::testing::ElementsAre(
                               Request("read", "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", 1, 1, 0x04)));

  ItemStatus groups{};
  SlotGetItem(64, &groups);
  EXPECT_EQ(groups.value, 8u) << "performance-core groups, byte 0";
  // The status does not depend on the value matching the descriptor's default, which is 0 for
  // hidden fields.
  ItemStatus unread{};
  SlotGetItem(66, &unread);
  EXPECT_EQ(unread.status, STATUS_DONE) << "44 differs from the default 0";
}

TEST_F(OverclockingFieldsTest, AnAppliedSetWritesOnceAndTheNextGetSendsNothing) {
  const size_t mark = board.Log().Mark();
  // No get comes before this set, so the value 2 read back further down can only have entered the
  // cache through the write.
  ItemStatus set{};
  set.value = 2;
  set.operation = OPERATION_APPLY;
  SlotSetItem(68, &set);
  EXPECT_EQ(set.status, STATUS_DONE);
  EXPECT_THAT(Requests(mark),
              ::testing::ElementsAre(Request("write", "VARSTORE_OCMR_SETTINGS_NAME", 53, 1, 0x02)));
  EXPECT_EQ(StoredVariableByte(board, "VARSTORE_OCMR_SETTINGS_NAME", kOcmrGuid, 53), 2);
  // The neighbouring byte stays 0, which shows that the write was one byte wide.
  EXPECT_EQ(StoredVariableByte(board, "VARSTORE_OCMR_SETTINGS_NAME", kOcmrGuid, 54), 0);

  const size_t after = board.Log().Mark();
  ItemStatus get{};
  SlotGetItem(68, &get);
  EXPECT_EQ(get.value, 2u);
  EXPECT_TRUE(board.Log().Since(after).empty());

  // Without OPERATION_APPLY nothing goes to the firmware and the cache keeps its value.
  ItemStatus preview{};
  // A set without the apply flag still reports success, so the status alone does not tell a caller
  // that the firmware has the value.
  preview.value = 7;
  SlotSetItem(68, &preview);
  EXPECT_EQ(preview.status, STATUS_DONE);
  SlotGetItem(68, &get);
  EXPECT_EQ(get.value, 2u);
  EXPECT_TRUE(board.Log().Since(after).empty());
}

}  // namespace

}  // namespace overclocking_fields_test
