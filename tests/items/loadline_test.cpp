// Group 0x0E: the load-line and power-phase items on the board's voltage regulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/devices/smbus_controller.h"
#include "board/devices/voltage_regulator.h"
#include "board/firmware/acpi.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"
#include "items/overclocking/loadline.h"
#include "items/overclocking/shared_globals.h"
#include "tests/board/smbus_events.h"
#include "tests/items/lock_window.h"
#include "tests/items/plugin_board.h"
#include "tests/items/row_pins.h"
#include "tests/items/slot_calls.h"
#include "tests/items/unreachable_firmware.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace loadline_test {

namespace {

using vboard::Event;

constexpr uint32_t kCoreSlot = 156;
constexpr uint32_t kPhaseSlot = 157;
constexpr uint32_t kGraphicsSlot = 158;

Event Read(unsigned command, unsigned data) {
  return SmbusTransaction(0x20, "read byte", command, data);
}
Event Write(unsigned command, unsigned data) {
  return SmbusTransaction(0x20, "write byte", command, data);
}

// Group 0x0E built on a fresh plug-in over a board made from the default profile and the
// overrides; IGD_OR_OGD as group 0x03 would have left it.
class LoadLine : public PluginBoard {
 public:
  explicit LoadLine(const std::string& overrides = "{}", uint8_t igd = 1) : PluginBoard(overrides) {
    IGD_OR_OGD = igd;
    RunGroupChain(LoadLineChain);
  }
  std::vector<Event> Smbus(size_t mark) { return board().Log().Events(mark, "smbus"); }
  ItemStatus Get(uint32_t slot) { return GetItemInSlot(slot); }
  ItemStatus Set(uint32_t slot, uint32_t value, uint32_t operation = 0x03) {
    return SetItemInSlot(slot, value, operation);
  }
};

std::string Settings(int core, int phase, int graphics) {
  return R"({"variables": {"VARSTORE_OCMR_SETTINGS_NAME": {"bytes": {"1183": )" +
         std::to_string(core) + R"(, "1192": )" + std::to_string(phase) + R"(, "1196": )" +
         std::to_string(graphics) + "}}}}";
}

TEST(LoadLineTablesTest, CodesAndPowerPhaseRowsAreTheRegulatorsValues) {
  EXPECT_THAT(LoadLineCodes,
              ::testing::ElementsAre(0xEE, 0xCC, 0x99, 0x88, 0x66, 0x44, 0x22, 0x00));
  EXPECT_THAT(PowerPhaseRows[0],
              ::testing::ElementsAre(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x33, 0x33));
  EXPECT_THAT(PowerPhaseRows[1],
              ::testing::ElementsAre(0x20, 0x10, 0x33, 0x33, 0x19, 0x00, 0x00, 0x00, 0x33, 0x33));
}

TEST(LoadLineChainTest, RowsAreBuiltInOrderAndRegistered) {
  const ItemRow expected[] = {
      {155,
       0x0E0600A0,
       nullptr,
       Make<C_CONST_ITEM>(),
       {.flags = 0x40000000, .defaultValue = 3},
       REGISTERED},
      {156,
       0x0E080020,
       "CPU Load-line Calibration",
       Make<C_VRM_OPTION_ITEM>(1, 1183, LoadLineVariableName, &OCMR_GUID, 1),
       {.count = 7, .options = LoadLineLevelOptions},
       REGISTERED},
      {157,
       0x0E080026,
       "CPU Power Phase Control",
       Make<C_VRM_OPTION_ITEM>(1, 1192, LoadLineVariableName, &OCMR_GUID, 1),
       {.count = 2, .options = PowerPhaseOptions},
       REGISTERED},
      {158,
       0x0E08002A,
       "CPU Graphics Load-line Calibration",
       Make<C_VRM_OPTION_ITEM>(1, 1196, LoadLineVariableName, &OCMR_GUID, 1),
       {.count = 7, .options = LoadLineLevelOptions},
       REGISTERED},
  };
  LoadLine group;
  ExpectRowsBuilt(expected);
  ExpectDescribedAsRows(expected);
  EXPECT_EQ(Zolin_Count(), 4u);
  const std::vector<std::string> levels(std::begin(LoadLineLevelOptions),
                                        std::end(LoadLineLevelOptions));
  EXPECT_THAT(levels, ::testing::ElementsAre("Level 1", "Level 2", "Level 3", "Level 4", "Level 5",
                                             "Level 6", "Level 7"));
  EXPECT_STREQ(PowerPhaseOptions[0], "Standard");
  EXPECT_STREQ(PowerPhaseOptions[1], "Extreme");
}

TEST(LoadLineChainTest, WithoutIntegratedGraphicsTheGraphicsLoadLineStaysInternal) {
  LoadLine group("{}", 0);
  ASSERT_EQ(ItemBuildRecord.count, 4u);
  EXPECT_EQ(ItemBuildRecord.entries[3].slot, kGraphicsSlot);
  EXPECT_EQ(ItemBuildRecord.entries[3].form, ITEM_FORM_INTERNAL);
  EXPECT_EQ(Zolin_Count(), 3u) << "marker, core load-line, power phase";
  size_t igdTraces = 0;
  for (const std::string& text : group.board().Debug().Texts()) {
    igdTraces += text == "IGD_OR_OGD = 0 \r\n";
  }
  EXPECT_EQ(igdTraces, 3u) << "each option item traces the flag";
  EXPECT_EQ(group.Get(kGraphicsSlot).status, STATUS_DONE) << "built, and still serves";
}

// The variable holds the option plus one; 0 and 1 both start at option 0. The power-phase
// item reads no register, so it answers the starting option; a load-line item whose registers
// match no code answers it too.
TEST(LoadLineChainTest, TheStartingOptionIsTheSettingsByteLessOne) {
  const int bytes[][2] = {{0, 0}, {1, 0}, {2, 1}, {4, 3}, {8, 7}};
  for (const auto& [byte, option] : bytes) {
    SCOPED_TRACE(byte);
    LoadLine group(Settings(byte, byte, byte));
    EXPECT_EQ(group.Get(kPhaseSlot).value, static_cast<uint32_t>(option));
  }
  LoadLine unmatched(
      R"({"variables": {"VARSTORE_OCMR_SETTINGS_NAME": {"bytes": {"1183": 6, "1196": 3}}},
          "smbus": {"regulator": {"registers": {"13": "0x12", "14": "0x12", "46": "0x13"}}}})");
  EXPECT_EQ(unmatched.Get(kCoreSlot).value, 5u);
  EXPECT_EQ(unmatched.Get(kGraphicsSlot).value, 2u);
}

TEST(LoadLineItemTest, AReadMatchesTheRegistersAgainstTheCodes) {
  struct Case {
    uint8_t r13, r14, r46;
    uint32_t core, graphics;  // the settings start both at option 5
  };
  const Case cases[] = {
      {0xEE, 0xEE, 0xEE, 0, 0},
      {0x88, 0x88, 0x22, 3, 6},
      {0x00, 0x00, 0x00, 7, 7},  // the eighth code, beyond the named options
      {0x88, 0x44, 0x5A, 5, 5},  // 13 and 14 disagree; 46 holds no code
  };
  for (const Case& c : cases) {
    char profile[256];
    std::snprintf(
        profile, sizeof profile,
        R"({"variables": {"VARSTORE_OCMR_SETTINGS_NAME": {"bytes": {"1183": 6, "1196": 6}}},
                      "smbus": {"regulator": {"registers": {"13": %u, "14": %u, "46": %u}}}})",
        c.r13, c.r14, c.r46);
    SCOPED_TRACE(profile);
    LoadLine group(profile);
    const size_t mark = group.board().Log().Mark();
    const ItemStatus core = group.Get(kCoreSlot);
    EXPECT_TRUE(lock_window::HeldAround(group.board(), mark, 2)) << "both reads under the lock";
    const size_t graphicsMark = group.board().Log().Mark();
    const ItemStatus graphics = group.Get(kGraphicsSlot);
    EXPECT_TRUE(lock_window::HeldAround(group.board(), graphicsMark, 1));
    EXPECT_EQ(core.status, STATUS_DONE);
    EXPECT_EQ(core.value, c.core);
    EXPECT_EQ(graphics.status, STATUS_DONE);
    EXPECT_EQ(graphics.value, c.graphics);
    EXPECT_EQ(group.Smbus(mark),
              (std::vector<Event>{Read(13, c.r13), Read(14, c.r14), Read(46, c.r46)}));
    EXPECT_EQ(group.Get(kCoreSlot).value, c.core) << "a read leaves the starting option";
  }
}

// Only the options the descriptors name are written: "Level 1" to "Level 7" (0-6) and
// "Standard" and "Extreme" (0, 1); the eighth load-line code and the power-phase options
// without a row are not offered.
TEST(LoadLineItemTest, WritesProgramTheRegulatorOrAreRefusedBeforeTheLock) {
  struct Case {
    const char* what;
    uint32_t slot;
    uint32_t option;
    uint32_t status;
    std::vector<Event> events;
    uint32_t readBack;  // the item's value afterwards
  };
  const Case cases[] = {
      {"core level 1", kCoreSlot, 0, STATUS_DONE, {Write(13, 0xEE), Write(14, 0xEE)}, 0},
      {"core level 7", kCoreSlot, 6, STATUS_DONE, {Write(13, 0x22), Write(14, 0x22)}, 6},
      {"core option 7", kCoreSlot, 7, STATUS_OUT_OF_RANGE, {}, 3},
      {"core option 8", kCoreSlot, 8, STATUS_OUT_OF_RANGE, {}, 3},
      {"core option past a byte", kCoreSlot, 0x100, STATUS_OUT_OF_RANGE, {}, 3},
      {"graphics level 5", kGraphicsSlot, 4, STATUS_DONE, {Write(46, 0x66)}, 4},
      {"graphics option 7", kGraphicsSlot, 7, STATUS_OUT_OF_RANGE, {}, 3},
      {"extreme phases",
       kPhaseSlot,
       1,
       STATUS_DONE,
       {Read(29, 0x40), Write(29, 0x60), Read(30, 0x00), Write(30, 0x10), Write(1, 0x33),
        Write(2, 0x33), Write(3, 0x19), Write(4, 0x00), Read(5, 0x00), Write(5, 0x00),
        Write(6, 0x00), Write(11, 0x33), Write(12, 0x33)},
       1},
      {"standard phases",
       kPhaseSlot,
       0,
       STATUS_DONE,
       {Read(29, 0x40), Write(29, 0x40), Read(30, 0x00), Write(30, 0x00), Write(1, 0x00),
        Write(2, 0x00), Write(3, 0x00), Write(4, 0x00), Read(5, 0x00), Write(5, 0x00),
        Write(6, 0x00), Write(11, 0x33), Write(12, 0x33)},
       0},
      // Options 2 and 3 have no row and no name: refused, the option stays.
      {"phase option 2", kPhaseSlot, 2, STATUS_OUT_OF_RANGE, {}, 3},
      {"phase option 3", kPhaseSlot, 3, STATUS_OUT_OF_RANGE, {}, 3},
      {"phase option 4", kPhaseSlot, 4, STATUS_OUT_OF_RANGE, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadLine group(Settings(4, 4, 4));
    const size_t mark = group.board().Log().Mark();
    const size_t lockAccessesBefore = group.board().Log().Count<vboard::logged::Map>();
    EXPECT_EQ(group.Set(c.slot, c.option).status, c.status);
    EXPECT_EQ(group.Smbus(mark), c.events);
    if (c.status == STATUS_OUT_OF_RANGE) {
      EXPECT_EQ(group.board().Log().Count<vboard::logged::Map>(), lockAccessesBefore)
          << "refused before the lock is taken";
    }
    if (!c.events.empty()) {
      EXPECT_TRUE(lock_window::HeldAround(group.board(), mark, c.events.size()))
          << "the whole register sequence under one hold of the lock";
    }
    if (c.slot == kPhaseSlot) {
      EXPECT_EQ(group.Get(kPhaseSlot).value, c.readBack);
    }
  }
}

// Back from "Extreme": the standard row clears the bits the extreme row merged into registers
// 29 and 30 and puts the phase registers back, leaving the regulator as it was before.
TEST(LoadLineItemTest, PowerPhaseBackFromExtremeRestoresTheStandardRegisters) {
  LoadLine group(Settings(1, 1, 1));
  const auto* regulator = static_cast<const vboard::VoltageRegulator*>(
      group.board().Find<vboard::SmbusController>()->Slave(0x20));
  const uint8_t kPhaseRegisters[] = {1, 2, 3, 4, 5, 6, 11, 12, 29, 30};
  std::vector<uint8_t> before;
  for (uint8_t reg : kPhaseRegisters) {
    before.push_back(regulator->Get(reg));
  }
  ASSERT_EQ(group.Set(kPhaseSlot, 1).status, STATUS_DONE);
  const size_t mark = group.board().Log().Mark();
  EXPECT_EQ(group.Set(kPhaseSlot, 0).status, STATUS_DONE);
  EXPECT_EQ(group.Smbus(mark),
            (std::vector<Event>{Read(29, 0x60), Write(29, 0x40), Read(30, 0x10), Write(30, 0x00),
                                Write(1, 0x00), Write(2, 0x00), Write(3, 0x00), Write(4, 0x00),
                                Read(5, 0x00), Write(5, 0x00), Write(6, 0x00), Write(11, 0x33),
                                Write(12, 0x33)}));
  std::vector<uint8_t> after;
  for (uint8_t reg : kPhaseRegisters) {
    after.push_back(regulator->Get(reg));
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(group.Get(kPhaseSlot).value, 0u);
}

// A transfer the regulator does not complete answers STATUS_FAILED: the lock is released, the
// option stays, and a merged register whose read failed is not written.
TEST(LoadLineItemTest, AFailedTransferAnswersFailedAndReleasesTheLock) {
  struct Case {
    const char* what;
    uint32_t slot;
    bool write;
    uint32_t option;
    unsigned firstRegister;  // the one transfer sent
  };
  const Case cases[] = {
      {"core read", kCoreSlot, false, 0, 13},
      {"core write", kCoreSlot, true, 2, 13},
      {"graphics read", kGraphicsSlot, false, 0, 46},
      {"graphics write", kGraphicsSlot, true, 2, 46},
      {"phase write", kPhaseSlot, true, 0, 29},  // starting at "Extreme"

  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadLine group(Settings(4, 2, 4));
    group.board().Find<vboard::SmbusController>()->GetFaults().busError = true;
    const size_t mark = group.board().Log().Mark();
    const ItemStatus status = c.write ? group.Set(c.slot, c.option) : group.Get(c.slot);
    EXPECT_EQ(status.status, STATUS_FAILED);
    const std::vector<Event> sent = group.Smbus(mark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].U("command"), c.firstRegister);
    EXPECT_EQ(sent[0].S("outcome"), "bus error");
    group.board().Find<vboard::SmbusController>()->GetFaults().busError = false;
    const ItemStatus after = group.Get(c.slot);
    EXPECT_EQ(after.status, STATUS_DONE) << "the lock was given back";
    if (c.slot == kPhaseSlot) {
      EXPECT_EQ(after.value, 1u) << "the option stays as it was";
    }
  }
}

TEST(LoadLineItemTest, TheWriteDoesNotLookAtTheOperationAndNeverWritesTheVariable) {
  LoadLine group;
  const size_t mark = group.board().Log().Mark();
  EXPECT_EQ(group.Set(kCoreSlot, 2, 0).status, STATUS_DONE);
  EXPECT_EQ(group.Smbus(mark), (std::vector<Event>{Write(13, 0x99), Write(14, 0x99)}));
  EXPECT_TRUE(group.board().Log().Events(mark, "variables").empty());
  const auto* regulator = static_cast<const vboard::VoltageRegulator*>(
      group.board().Find<vboard::SmbusController>()->Slave(0x20));
  EXPECT_EQ(regulator->Get(13), 0x99);
}

// Whatever an operation ends in (done, refused, failed on the bus), the global lock is free
// afterwards: the firmware would otherwise wait on it forever.
TEST(LoadLineItemTest, TheGlobalLockIsFreeAfterEveryOperation) {
  struct Case {
    const char* what;
    bool write;
    uint32_t value;
    bool busError;
    uint32_t status;
  };
  const Case cases[] = {
      {"read", false, 0, false, STATUS_DONE},
      {"write", true, 1, false, STATUS_DONE},
      {"refused write", true, 9, false, STATUS_OUT_OF_RANGE},
      {"read on a failing bus", false, 0, true, STATUS_FAILED},
      {"write on a failing bus", true, 1, true, STATUS_FAILED},
  };
  for (uint32_t slot : {kCoreSlot, kPhaseSlot, kGraphicsSlot}) {
    for (const Case& c : cases) {
      if (slot == kPhaseSlot && !c.write && c.busError) {
        continue;  // the power phase reads no register
      }
      SCOPED_TRACE(std::to_string(slot) + " " + c.what);
      LoadLine group;
      group.board().Find<vboard::SmbusController>()->GetFaults().busError = c.busError;
      const ItemStatus status = c.write ? group.Set(slot, c.value) : group.Get(slot);
      EXPECT_EQ(status.status, c.status);
      EXPECT_EQ(group.board().Find<vboard::AcpiFirmware>()->LockWord() & 0x3, 0u)
          << "neither owned nor pending";
    }
  }
}

// The plug-in's rule for an item that gives up: the status stays unanswered.
TEST(LoadLineItemTest, WithoutTheGlobalLockNothingIsAnsweredAndTheRegulatorIsUntouched) {
  LoadLine group(R"({"acpi": {"global_lock": {"firmware_holds": "forever"}}})");
  const size_t mark = group.board().Log().Mark();
  for (uint32_t slot : {kCoreSlot, kPhaseSlot, kGraphicsSlot}) {
    SCOPED_TRACE(slot);
    ItemStatus status{};
    EXPECT_EQ(InvokeGetItem(ItemInSlot(slot), &status)->status, STATUS_PENDING);
    status.value = 1;
    EXPECT_EQ(InvokeSetItem(ItemInSlot(slot), &status)->status, STATUS_PENDING);
  }
  EXPECT_TRUE(group.Smbus(mark).empty());
  ItemStatus three{};
  three.value = 3;
  EXPECT_EQ(InvokeSetItem(ItemInSlot(kPhaseSlot), &three)->status, STATUS_OUT_OF_RANGE)
      << "a refusal needs no lock";
}

// ---- when the starting options could not be read ----

// Settings bytes that never reached the firmware at load give no starting option: a read that
// would fall back on it (the power phase always, a load-line whose registers hold no code)
// answers STATUS_FAILED with the lock given back; registers that hold a code still answer, and
// a write gives the item its option.
TEST(LoadLineUnreachableFirmware, NoStartingOptionIsMadeUp) {
  const struct {
    const char* what;
    uint32_t slot;
    bool write;
    uint32_t option;
    uint32_t status;
    uint32_t value;  // what a read answers; 0x55 when it is left as it came
  } cases[] = {
      {"phase read", kPhaseSlot, false, 0, STATUS_FAILED, 0x55},
      {"core read: the registers hold option 3", kCoreSlot, false, 0, STATUS_DONE, 3},
      {"graphics read: register 46 holds no code", kGraphicsSlot, false, 0, STATUS_FAILED, 0x55},
      {"phase write", kPhaseSlot, true, 1, STATUS_DONE, 0},
      {"phase read after it", kPhaseSlot, false, 0, STATUS_DONE, 1},
      {"graphics write", kGraphicsSlot, true, 2, STATUS_DONE, 0},
      {"graphics read after it", kGraphicsSlot, false, 0, STATUS_DONE, 2},
  };
  OnEveryUnreachableBoard([&](const std::string& overrides) {
    nlohmann::json profile = nlohmann::json::parse(overrides);
    profile.merge_patch(nlohmann::json::parse(
        R"({"smbus": {"regulator": {"registers": {"13": "0x88", "14": "0x88", "46": "0x5A"}}}})"));
    LoadLine group(profile.dump());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const size_t mark = group.board().Log().Mark();
      const ItemStatus status = c.write ? group.Set(c.slot, c.option) : GetItemInSlot(c.slot, 0x55);
      EXPECT_EQ(status.status, c.status);
      if (!c.write) {
        EXPECT_EQ(status.value, c.value);
      }
      EXPECT_TRUE(NothingReachedAndLockGivenBack(group.board(), mark, 1));
    }
  });
}

}  // namespace

}  // namespace loadline_test
