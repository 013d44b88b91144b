// Group 0x04: its rows, the fan table, the Control bytes and the sensed drive modes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/slots.h"
#include "items/fan/fan_table.h"
#include "tests/items/board_state.h"
#include "tests/items/group_rig.h"
#include "tests/items/lock_window.h"
#include "tests/items/row_pins.h"
#include "tests/items/slot_calls.h"
#include "tests/items/unreachable_firmware.h"
#include "tests/items/variable_pins.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace fan_group_test {

namespace {

using vboard::Event;

// UEFI keeps a variable under its name and GUID together, so the field pins and the raw store
// reads below must both pass this GUID to reach the same VymoVentixSetupData.
constexpr const char* kSetupGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
// Bit 27 alone, 1 << 27. In the table below the rows of slots 72 to 81 and slot 98 carry it.
constexpr uint32_t B27 = 0x08000000;

// The rows stand in the order in which the chain builds them, which is not slot order: slot 99
// comes first, then 100 to 103, then 71 to 98. The registration test walks this table in step with
// the registered items, so a row moved here fails it even when its contents are right. The second
// argument of C_FAN_SETUP_ITEM is the fan's byte offset in the setup variable, 28 bytes a fan: 0,
// 28, 56, 84, 112.
const ItemRow kExpectedRows[] = {
    {99,
     0x040600A0,
     nullptr,
     Make<C_CONST_ITEM>(),
     {.flags = 0x40000000, .defaultValue = 23},
     REGISTERED},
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
    {72, 0x04060018, "CPU fan PWM-DC", Make<C_FAN_MODE_DETECT_ITEM>(), {.flags = B27}, REGISTERED},
    {73, 0x04070078, "SYS fan PWM-DC", Make<C_FAN_MODE_DETECT_ITEM>(), {.flags = B27}, REGISTERED},
    {74, 0x04070068, "AUX1 fan PWM-DC", Make<C_FAN_MODE_DETECT_ITEM>(), {.flags = B27}, REGISTERED},
    {75, 0x04070058, "AUX2 fan PWM-DC", Make<C_FAN_MODE_DETECT_ITEM>(), {.flags = B27}, REGISTERED},
    {76, 0x04070048, "AUX3 fan PWM-DC", Make<C_FAN_MODE_DETECT_ITEM>(), {.flags = B27}, REGISTERED},
    {77,
     0x040D007D,
     "SYS Fan Low Speed Control Switch",
     Make<C_FAN_LOW_SPEED_SWITCH>(),
     {.flags = B27},
     REGISTERED},
    {78,
     0x040D006D,
     "AUX1 Fan Low Speed Control Switch",
     Make<C_FAN_LOW_SPEED_SWITCH>(),
     {.flags = B27},
     REGISTERED},
    {79,
     0x040D005D,
     "AUX2 Fan Low Speed Control Switch",
     Make<C_FAN_LOW_SPEED_SWITCH>(),
     {.flags = B27},
     REGISTERED},
    {80, 0x04060022, "SIO Fan Source", Make<C_SIO_FAN_SOURCE>(), {.flags = B27}, REGISTERED},
    {81,
     0x040D002B,
     "VENTIX Multi Source Switch",
     Make<C_FAN_MULTI_SOURCE_SWITCH>(),
     {.flags = B27},
     REGISTERED},
    {82, 0x04070080, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {83, 0x04070081, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {84, 0x04070082, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {85, 0x04070083, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {86, 0x04070084, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {87, 0x04070085, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {88, 0x04070086, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {89, 0x04070087, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {90, 0x04070088, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {91, 0x04070089, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {92, 0x0407008A, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {93, 0x0407008B, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {94, 0x0407008C, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {95, 0x0407008D, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {96, 0x0407008E, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {97, 0x0407008F, nullptr, Make<C_FAN_SOURCE_LIST>(), {}, HIDDEN},
    {98, 0x0406002C, "GPU Temperature", Make<C_GPU_TEMPERATURE_ITEM>(), {.flags = B27}, REGISTERED},
};

// An applied write of one value to the item in a slot.
ItemStatus Apply(uint32_t slot, uint32_t value) {
  // Value-initialised, so no buffer is passed and the status returned does not come from an
  // earlier call.
  ItemStatus s{};
  s.value = value;
  s.operation = OPERATION_APPLY;
  SlotSetItem(slot, &s);
  return s;
}

// Ties the chain to the table in both directions a host can notice: the objects built and the
// descriptions handed out.
TEST(FanGroupRows, TheChainBuildsTheDocumentedTable) {
  GroupRig rig(FanChain);
  ExpectRowsBuilt(kExpectedRows);
  ExpectDescribedAsRows(kExpectedRows);
  // Code that reaches the lists through this constant depends on slot 82 being the first of them;
  // the other lists follow it without a gap up to slot 97.
  EXPECT_EQ(SLOT_FAN_SOURCE_LIST_0, 82u);
}

// The expected ids are derived from the table's form column instead of being listed twice, so a
// row that changes between REGISTERED and HIDDEN has to be changed in one place.
TEST(FanGroupRows, BuildingRegistersAllButTheSourceListsAndReadsNothing) {
  GroupRig rig(FanChain);
  ASSERT_EQ(ItemBuildRecord.count, std::size(kExpectedRows));
  std::vector<uint32_t> registered;
  for (const ItemRow& row : kExpectedRows) {
    if (row.form == REGISTERED) {
      registered.push_back(row.id);
    }
  }
  // 33 rows less the 16 source lists in slots 82 to 97 leave 17 registered items.
  EXPECT_EQ(registered.size(), std::size(kExpectedRows) - FAN_SOURCE_LISTS);
  // Fatal on a mismatch, because the loop below indexes registered by the plug-in's own count.
  ASSERT_EQ(Zolin_Count(), registered.size());
  for (uint32_t i = 0; i < Zolin_Count(); ++i) {
    ItemDescriptor d{};
    Zolin_Describe(i, &d);
    EXPECT_EQ(d.id, registered[i]) << "registration follows the chain";
  }
  // Counted from the start of the log, so a variable read made while the rig was building the
  // chain would show up here too.
  EXPECT_TRUE(rig.Events(0, "variables").empty()) << "no fan item reads at load";
}

// Pins the table that the drive modes, the low-speed switches and the source registers depend on.
// A wrong bank or pin here would send writes to another fan's registers.
TEST(FanTableRows, FansHaveTheirBanksFeatureBytesAndPins) {
  struct Expected {
    const char* name;
    uint8_t bank;
    uint8_t feature;
    uint8_t firstKind, firstPin;
    uint8_t senseKind;
    GpioPad sensePad;
    uint8_t senseEnable;
    uint8_t secondKind, secondPin;
  };
  // The feature bytes skip index 2: the fans use 0, 1, 3, 4 and 5. The CPU fan has no mode pin and
  // no sense pad, and the pump has a first mode pin but no second.
  const Expected expected[FAN_COUNT] = {
      {"CPU Fan", 0x02, 0, 0, 0, 0, 0, 0, 0, 0},
      {"Chassis Fan 1", 0x01, 1, 2, 50, 0, 0x080B000D, 2, 2, 52},
      {"Chassis Fan 2", 0x08, 3, 2, 26, 0, 0x08070011, 2, 2, 27},
      {"Chassis Fan 3", 0x09, 4, 2, 44, 0, 0x080B0009, 2, 2, 45},
      {"AIO Pump", 0x0A, 5, 2, 34, 0, 0x08050015, 0, 0, 0},
  };
  for (uint32_t f = 0; f < FAN_COUNT; ++f) {
    SCOPED_TRACE(expected[f].name);
    const FanTableRow& row = FanTable[f];
    EXPECT_STREQ(row.name, expected[f].name);
    EXPECT_EQ(row.bank, expected[f].bank);
    EXPECT_EQ(row.featureIndex, expected[f].feature);
    EXPECT_EQ(row.firstModePin.kind, expected[f].firstKind);
    // The pin number is compared just for a Super I/O pin; for another kind the table may hold
    // anything there.
    if (row.firstModePin.kind == FAN_GPIO_SIO_PIN) {
      EXPECT_EQ(row.firstModePin.pin, expected[f].firstPin);
    }
    EXPECT_EQ(row.modeSense.kind, expected[f].senseKind);
    EXPECT_EQ(row.modeSense.pad, expected[f].sensePad);
    EXPECT_EQ(row.modeSense.enable, expected[f].senseEnable);
    EXPECT_EQ(row.secondModePin.kind, expected[f].secondKind);
    if (row.secondModePin.kind == FAN_GPIO_SIO_PIN) {
      EXPECT_EQ(row.secondModePin.pin, expected[f].secondPin);
    }
  }
  // The first index past the table and the largest byte value both give null, so a caller with a
  // fan number from the host has to test the result before using it.
  EXPECT_EQ(FanRow(FAN_COUNT), nullptr);
  EXPECT_EQ(FanRow(255), nullptr);
}

// ---- drive modes ----

TEST(FanDriveMode, TheControlByteDecidesAndZeroDefersToTheDetectedMode) {
  // Control 1 and 2 name the mode themselves, whatever was detected. Control 0 takes the detected
  // mode, where 1 gives mode 1 and both 0 and 2 give mode 2. With Control 0 and DetectMode 1, slot
  // 72 answers 1 - 1 = 0 while slot 73 answers the mode itself, 1.
  struct Case {
    int control;
    int detect;
    uint32_t status;
    uint32_t cpu;  // "CPU fan PWM-DC" reports the mode minus one
    uint32_t sys;
  };
  const Case cases[] = {
      {0, 1, STATUS_DONE, 0, 1},   {0, 0, STATUS_DONE, 1, 2}, {0, 2, STATUS_DONE, 1, 2},
      {1, 2, STATUS_DONE, 0, 1},   {2, 1, STATUS_DONE, 1, 2}, {2, 0, STATUS_DONE, 1, 2},
      {3, 1, STATUS_FAILED, 0, 0},  // no mode for a Control byte the firmware does not define
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Control " + std::to_string(c.control) + ", DetectMode " +
                 std::to_string(c.detect));
    // Gives the CPU fan (setup byte 0, feature byte 0) and the SYS fan (setup byte 28, feature
    // byte 1) the same pair, so one board checks both ways of reporting a mode.
    const std::string profile =
        R"({"variables": {"VymoVentixSetupData": {"bytes": {"0": )" + std::to_string(c.control) +
        R"(, "28": )" + std::to_string(c.control) +
        R"(}}, "VymoFanSetupFeatures": {"bytes": {"0": )" + std::to_string(c.detect) +
        R"(, "1": )" + std::to_string(c.detect) + "}}}}";
    GroupRig rig(FanChain, profile);
    ItemStatus cpu{};
    // 77 is no value either item reports, so finding it afterwards proves that a failed read left
    // the field alone.
    cpu.value = 77;
    SlotGetItem(72, &cpu);
    ItemStatus sys{};
    sys.value = 77;
    SlotGetItem(73, &sys);
    EXPECT_EQ(cpu.status, c.status);
    EXPECT_EQ(sys.status, c.status);
    if (c.status == STATUS_DONE) {
      EXPECT_EQ(cpu.value, c.cpu);
      EXPECT_EQ(sys.value, c.sys);
    } else {
      EXPECT_EQ(cpu.value, 77u);
    }
  }
}

TEST(FanDriveMode, EachFanReadsItsFeatureByteAndItsControlByteEveryTime) {
  GroupRig rig(FanChain);
  // Slot, feature byte and setup byte of each fan. The feature offsets are those of the fan table,
  // with 2 left out, and the setup offsets are multiples of 28.
  const struct {
    uint32_t slot;
    uint32_t feature;
    uint32_t setup;
  } fans[] = {{72, 0, 0}, {73, 1, 28}, {74, 3, 56}, {75, 4, 84}, {76, 5, 112}};
  for (const auto& f : fans) {
    SCOPED_TRACE("slot " + std::to_string(f.slot));
    // The second round must produce the same two requests as the first. An item that cached its
    // mode would miss a change made to the variables in between.
    for (int twice = 0; twice < 2; ++twice) {
      const size_t mark = rig.Mark();
      ItemStatus s{};
      SlotGetItem(f.slot, &s);
      const auto requests = rig.Events(mark, "variables");
      // Fatal, since the next lines index both requests. The order is part of the check: the
      // detected mode first, then the Control byte.
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[0].S("name"), "VymoFanSetupFeatures");
      EXPECT_EQ(requests[0].U("offset"), f.feature);
      EXPECT_EQ(requests[1].S("name"), "VymoVentixSetupData");
      EXPECT_EQ(requests[1].U("offset"), f.setup);
      EXPECT_EQ(requests[1].U("width"), 1u);
      EXPECT_TRUE(lock_window::HeldAround(rig.board(), mark, 2,
                                          {"VymoFanSetupFeatures", "VymoVentixSetupData"}))
          << "both variable reads under the lock";
    }
  }
  // Both reads happen under the ACPI global lock, which is free again afterwards.
  const size_t t = rig.TraceMark();
  ItemStatus s{};
  // Slot 74 with DetectMode 2 and Control 0 is in mode 2 and reports 2, because subtracting one is
  // particular to the CPU item.
  SlotGetItem(74, &s);
  EXPECT_THAT(rig.Traces(t), ::testing::ElementsAre(
                                 "Group04 Auto detect - GetItem 0x4070068.\r\n",
                                 "Group04 GetFanModeFromNVRAM DetectMode = 2, Control = 0\r\n"));
  EXPECT_EQ(s.value, 2u);
}

// The log is compared as a whole, so the refusal has to come before the lock is taken as well as
// before any variable is touched.
TEST(FanDriveMode, AWriteIsRefusedAndChangesNothing) {
  GroupRig rig(FanChain);
  const size_t mark = rig.Mark();
  EXPECT_EQ(Apply(73, 1).status, STATUS_UNSUPPORTED);
  EXPECT_TRUE(rig.board().Log().Since(mark).empty());
}

TEST(FanDriveMode, WithTheLockHeldElsewhereTheReadDoesNotAnswer) {
  // The firmware model holds the global lock for the whole test, so the plug-in's attempt to take
  // it has to run out.
  GroupRig rig(FanChain, R"({"acpi": {"global_lock": {"firmware_holds": "forever"}}})");
  ItemStatus s{};
  s.value = 9;
  // The host's callback: the item gives up without a status, the spine reports it unanswered.
  ItemStatus* answer = InvokeGetItem(ItemInSlot(72), &s);
  EXPECT_EQ(answer, &s);
  EXPECT_EQ(s.status, STATUS_PENDING);
  EXPECT_EQ(s.value, 9u);
  EXPECT_EQ(rig.Traces().back(), "item 04060018 did not answer\r\n");
  // The lock is taken before the first variable read; without it neither byte is requested.
  EXPECT_TRUE(rig.Events(0, "variables").empty());
}

// ---- Control bytes ----

TEST(FanSetup, EachFansControlByteIsAFieldOfTheFanSetupVariable) {
  // Slot, variable, GUID, byte offset and width. The slots do not follow the offsets: the last
  // fan, at byte 112, sits in slot 71.
  const VariableFieldPin pins[] = {
      {100, "VymoVentixSetupData", kSetupGuid, 0, 1},
      {101, "VymoVentixSetupData", kSetupGuid, 28, 1},
      {102, "VymoVentixSetupData", kSetupGuid, 56, 1},
      {103, "VymoVentixSetupData", kSetupGuid, 84, 1},
      {71, "VymoVentixSetupData", kSetupGuid, 112, 1},
  };
  for (const VariableFieldPin& pin : pins) {
    SCOPED_TRACE("slot " + std::to_string(pin.slot));
    // A new board for each pin, so the byte written through one slot cannot be mistaken for the
    // result of the next.
    GroupRig rig(FanChain);
    // A switch: the board holds 0, so 1 is the value that shows the write.
    ExpectVariableFieldServes(rig.board(), pin, 1);
  }
}

// Bytes 55 and 57 sit on either side of the one written and catch a write that is too wide or off
// by one; 0, 28, 84 and 112 are the other fans' Control bytes.
TEST(FanSetup, AnAppliedWriteChangesTheFansByteAndNoOther) {
  GroupRig rig(FanChain);
  EXPECT_EQ(Apply(102, 1).status, STATUS_DONE);  // "AUX1 Fan"
  for (size_t offset : {0u, 28u, 55u, 56u, 57u, 84u, 112u}) {
    EXPECT_EQ(StoredVariableByte(rig.board(), "VymoVentixSetupData", kSetupGuid, offset),
              offset == 56 ? 1 : 0)
        << "byte " << offset;
  }
  ItemStatus g{};
  SlotGetItem(102, &g);
  EXPECT_EQ(g.status, STATUS_DONE) << "1 differs from the default 0";
  ItemStatus cpu{};
  SlotGetItem(100, &cpu);
  // Byte 0 still holds 0, the default, so the read sets STATUS_DEFAULT next to STATUS_DONE. The
  // AUX1 fan above lost that flag when it became 1.
  EXPECT_EQ(cpu.status, STATUS_DONE | STATUS_DEFAULT);
}

// A Control byte the firmware does not define never reaches the variable, so the fan's drive
// mode stays readable.
TEST(FanSetup, AControlByteNotOfferedLeavesTheDriveModeReadable) {
  GroupRig rig(FanChain);
  EXPECT_EQ(Apply(100, 5).status, STATUS_OUT_OF_RANGE);  // "CPU Fan"
  EXPECT_EQ(StoredVariableByte(rig.board(), "VymoVentixSetupData", kSetupGuid, 0), 0);
  ItemStatus mode{};
  SlotGetItem(72, &mode);  // "CPU fan PWM-DC"
  EXPECT_EQ(mode.status, STATUS_DONE);
  EXPECT_EQ(mode.value, 0u) << "Control 0 defers to DetectMode 1: mode 1, reported as 0";
}

// ---- when no variable request reaches the firmware ----

// A drive mode whose bytes never reached the firmware is no mode (their 0 and 0 would read as
// mode 2): STATUS_FAILED with the lock given back, the value left as it came and no mode
// traced. The fan setting bytes fail as every variable item does.
TEST(FanUnreachableFirmware, NoDriveModeIsMadeUpAndNoSettingIsWritten) {
  // lockWindows is how often the item takes the global lock on such a board: once for a drive
  // mode, which reads under the lock, and not at all for a setting byte.
  struct Case {
    uint32_t slot;
    bool write;
    size_t lockWindows;
  };
  const Case cases[] = {
      {72, false, 1}, {73, false, 1},  {74, false, 1}, {75, false, 1},
      {76, false, 1}, {100, false, 0}, {101, true, 0}, {71, true, 0},
  };
  // The helper runs this body once for each way in which requests can fail to arrive. All cases of
  // one way share a board, so the marks taken inside the loop keep their events and traces apart.
  OnEveryUnreachableBoard([&](const std::string& overrides) {
    GroupRig rig(FanChain, overrides);
    for (const Case& c : cases) {
      SCOPED_TRACE("slot " + std::to_string(c.slot));
      const size_t mark = rig.Mark();
      const size_t traces = rig.TraceMark();
      // The value written, 1, is one the item accepts on a working board, so the failure comes
      // from the firmware and not from a range check. 0x55 marks a value the read must leave as it
      // was.
      const ItemStatus status =
          c.write ? SetItemInSlot(c.slot, 1, OPERATION_APPLY) : GetItemInSlot(c.slot, 0x55);
      EXPECT_EQ(status.status, STATUS_FAILED);
      EXPECT_TRUE(NothingReachedAndLockGivenBack(rig.board(), mark, c.lockWindows));
      if (c.lockWindows != 0) {
        EXPECT_EQ(status.value, 0x55u);
        const std::vector<std::string> lines = rig.Traces(traces);
        // A successful read traces a second line with DetectMode and Control. Its absence shows
        // that no mode was worked out from bytes that did not arrive; the check is fatal because
        // lines[0] is used next.
        ASSERT_EQ(lines.size(), 1u) << "only the item's own line";
        EXPECT_THAT(lines[0], ::testing::StartsWith("Group04 Auto detect - GetItem"));
      }
    }
  });
}

}  // namespace

}  // namespace fan_group_test
