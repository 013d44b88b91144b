// Group 0x03's board voltages and base clock on the board's regulators and chipset pads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/devices/smbus_controller.h"
#include "board/devices/voltage_regulator.h"
#include "core/plugin.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"
#include "items/overclocking/board_voltage_rows.h"
#include "items/overclocking/loadline.h"
#include "items/overclocking/shared_globals.h"
#include "tests/board/smbus_events.h"
#include "tests/items/plugin_board.h"
#include "tests/items/row_pins.h"
#include "tests/items/slot_calls.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace board_voltage_test {

namespace {

using vboard::Event;

// The base clock's rows come first in the list, and that is the order in which the items are
// built.
ItemConstructor BoardVoltageChain() {
  return ChainOf<kBaseClockRows, kBoardVoltageRows>();
}

constexpr uint32_t kBclkSlot = 24;
constexpr uint32_t kCoreSlot = 37;
constexpr uint32_t kDramSlot = 38;
constexpr uint32_t kCpuInputSlot = 39;
constexpr uint32_t kSmallRailSlot = 40;
constexpr uint32_t kPllSlot = 50;
constexpr uint32_t kPchCoreSlot = 52;
constexpr uint32_t kGraphicsSlot = 60;

// The two operation bits are independent: this one programs the hardware, and kSave stores the
// choice in a firmware variable. The tests pass them singly and together to show which part of a
// call each one starts.
constexpr uint32_t kWrite = 0x02;
constexpr uint32_t kSave = OPERATION_APPLY;

// An expected read on the regulator at address 0x20; value is what the register answers, so a
// sequence of these also pins the register contents the code starts from.
Event R(unsigned command, unsigned value) {
  return SmbusTransaction(0x20, "read byte", command, value);
}
Event W(unsigned command, unsigned value) {
  return SmbusTransaction(0x20, "write byte", command, value);
}

// The board-voltage rows (and the base clock) built on a fresh plug-in over a board made from
// the default profile and the overrides.
class Rails : public PluginBoard {
 public:
  // The mark is taken before the chain runs, so the transfers made by the constructors can be
  // examined later from BuildMark(). Tests of a single call take a new mark of their own to leave
  // those transfers out.
  explicit Rails(const std::string& overrides = "{}") : PluginBoard(overrides) {
    mark_ = board().Log().Mark();
    RunGroupChain(BoardVoltageChain);
  }
  size_t BuildMark() const { return mark_; }
  std::vector<Event> Events(size_t mark, const char* device) {
    return board().Log().Events(mark, device);
  }
  // Asks the built item rather than its table row, since a constructor may have replaced the row's
  // range.
  ItemDescriptor Describe(uint32_t slot) {
    ItemDescriptor d{};
    ItemInSlot(slot)->GetInfo(&d);
    return d;
  }
  ItemStatus Get(uint32_t slot) { return GetItemInSlot(slot); }
  ItemStatus Set(uint32_t slot, uint32_t value, uint32_t operation) {
    return SetItemInSlot(slot, value, operation);
  }

 private:
  size_t mark_ = 0;
};

constexpr const char* kOffsetMode = R"({"smbus": {"regulator": {"mode": "offset"}}})";

// The expected rows repeat the tables by hand: slot, id, name, constructor with its arguments,
// descriptor and form. A change to a table therefore has to be made here as well, which guards the
// variable offsets and register numbers among the arguments.
TEST(BoardVoltageRowsTest, RowsAreBuiltInOrderFromTheirTables) {
  const ItemRow expected[] = {
      {24,
       0x03010011,
       "BCLK Frequency",
       Make<C_OCMR_ITEM_BCLK>(4, 1),
       {.flags = 0x40000000, .defaultValue = 6000, .base = 0xFF009C40, .step = 10, .count = 49801},
       REGISTERED},
      {37,
       0x03020027,
       "Actual VRM Core Voltage",
       Make<C_VRM_VOLTAGE_ITEM>(1, 331, 29, 30, 20),
       {.flags = 0x08000000, .base = 60000, .step = 500, .count = 221},
       REGISTERED},
      {38,
       0x03020019,
       "DRAM Voltage",
       Make<C_MISC_VOLTAGE>(2, 399, 0x20, 3),
       {.flags = 0x08000000, .defaultValue = 40, .base = 0xFE0186A0, .step = 500, .count = 161},
       REGISTERED},
      {39,
       0x03020034,
       "CPU Input Voltage",
       Make<C_MISC_VOLTAGE>(2, 379, 0x20, 1),
       {.flags = 0x08000000, .defaultValue = 30, .base = 0xFE0249F0, .step = 1000, .count = 61},
       REGISTERED},
      {40,
       0x03020035,
       "CPU 1.8V Small Rail",
       Make<C_GPIO_RAIL_ITEM>(2, 389),
       {.flags = 0x08000000, .base = 0xFE02BF20, .step = 10000, .count = 2},
       REGISTERED},
      {50,
       0x03020036,
       "PLL Termination Voltage",
       Make<C_MISC_VOLTAGE>(2, 391, 0x20, 2),
       {.flags = 0x08000000, .defaultValue = 25, .base = 0xFE013880, .step = 1000, .count = 101},
       REGISTERED},
      {52,
       0x03020037,
       "PCH Core Voltage",
       Make<C_GPIO_RAIL_ITEM>(2, 518),
       {.flags = 0x08000000, .base = 0xFE014050, .step = 10000, .count = 2},
       REGISTERED},
      {54,
       0x03020038,
       "PCH 1.05V Primary Voltage",
       Make<C_GPIO_RAIL_ITEM>(2, 516),
       {.flags = 0x08000000, .base = 0xFE019A28, .step = 10000, .count = 2},
       REGISTERED},
      {57,
       0x03020039,
       "PCH 1.8V Primary Voltage",
       Make<C_GPIO_RAIL_ITEM>(2, 520),
       {.flags = 0x08000000, .base = 0xFE02BF20, .step = 10000, .count = 2},
       REGISTERED},
      {60,
       0x03020061,
       "CPU Graphics Voltage",
       Make<C_VRM_VOLTAGE_ITEM>(1, 349, 57, 58, 50),
       {.flags = 0x08000000, .base = 60000, .step = 500, .count = 221},
       REGISTERED},
  };
  Rails rails;
  ExpectRowsBuilt(expected);
  // Everything but the two regulator rails describes itself as its row says.
  const ItemRow unchanged[] = {expected[0], expected[2], expected[3], expected[4],
                               expected[5], expected[6], expected[7], expected[8]};
  // Slots 37 and 60 are left out because their constructors put the range of the regulator's mode
  // in place of the row's: base 60000 and step 500 become 600 and 5 in fixed mode.
  ExpectDescribedAsRows(unchanged);
  EXPECT_EQ(Zolin_Count(), std::size(expected));
  // The pad is looked up by item id, not by slot. An id that has no pad, such as the core
  // voltage's below, gives 0.
  EXPECT_EQ(GpioRailPad(0x03020035), 0x08000014u);
  EXPECT_EQ(GpioRailPad(0x03020037), 0x08000013u);
  EXPECT_EQ(GpioRailPad(0x03020038), 0x08000015u);
  EXPECT_EQ(GpioRailPad(0x03020039), 0x08110015u);
  EXPECT_EQ(GpioRailPad(0x03020027), 0u);
}

TEST(VrmVoltageTest, TheModeRegistersReadAtLoadGiveTheRange) {
  struct Case {
    const char* profile;
    uint32_t base, step, count, defaultValue;
  };
  // In fixed mode the range runs from 600 mV to 600 + 220 * 5 = 1700 mV. In offset mode the 24-bit
  // base 0xFFFD85 is -635, so the default index 127 stands for -635 + 127 * 5 = 0 mV, no offset at
  // all.
  const Case cases[] = {
      {"{}", 600, 5, 221, 0},
      {kOffsetMode, 0x00FFFD85, 5, 255, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Rails rails(c.profile);
    // One mode setting in the profile governs both rails, so the core and the graphics item must
    // describe the same range.
    for (uint32_t slot : {kCoreSlot, kGraphicsSlot}) {
      const ItemDescriptor d = rails.Describe(slot);
      EXPECT_EQ(d.base, c.base);
      EXPECT_EQ(d.step, c.step);
      EXPECT_EQ(d.count, c.count);
      EXPECT_EQ(d.defaultValue, c.defaultValue);
      EXPECT_EQ(d.flags, 0x08000000u);
    }
    // The constructors read the two mode registers each.
    const std::vector<Event> built = rails.Events(rails.BuildMark(), "smbus");
    // Stops the test here if the number differs, since the lines below index the list. The order
    // follows the build order: the core rail's registers 29 and 30, then the graphics rail's 57
    // and 58.
    ASSERT_EQ(built.size(), 4u);
    EXPECT_EQ(built[0].U("command"), 29u);
    EXPECT_EQ(built[1].U("command"), 30u);
    EXPECT_EQ(built[2].U("command"), 57u);
    EXPECT_EQ(built[3].U("command"), 58u);
  }
}

TEST(VrmVoltageTest, WithoutIntegratedGraphicsTheGraphicsRailIsBuiltButNotRegistered) {
  // The board without integrated graphics (docs/board-profile.md).
  const char* noIgd = R"({"pci": {"functions": {"00:00.0": {"registers": {"0x54": "0xA1"}},
                                                 "00:02.0": null}}})";
  // The graphics item still occupies its slot and can be called there, but it is not announced,
  // which leaves 9 of the ten items in the count.
  Rails rails(noIgd);
  const ItemBuildEntry* graphics = BuiltEntry(kGraphicsSlot);
  ASSERT_NE(graphics, nullptr);
  EXPECT_EQ(graphics->form, ITEM_FORM_INTERNAL);
  EXPECT_EQ(BuiltEntry(kCoreSlot)->form, ITEM_FORM_REGISTERED);
  EXPECT_EQ(Zolin_Count(), 9u);
  EXPECT_EQ(IGD_OR_OGD, 0);
  // The load-line group that follows sees the same flag.
  RunGroupChain(LoadLineChain);
  EXPECT_EQ(BuiltEntry(158)->form, ITEM_FORM_INTERNAL);
}

// A fixed-mode index becomes a VID by adding 71, so index 184 gives 255, the most the register
// holds. Index 220 gives 291: the VID stays at 255 and the other 36 go into the offset registers.
// In offset mode the code is the index less 127 as a signed byte, so index 0 gives -127, or 0x81,
// and index 254 gives 0x7F.
TEST(VrmVoltageTest, AWriteProgramsTheRailAsTheModeSays) {
  struct Case {
    const char* what;
    const char* profile;
    uint32_t slot;
    uint32_t index;
    std::vector<Event> events;
  };
  // In fixed mode bit 5 of the second mode register is cleared first, so an old offset does not
  // add to the new VID. Above VID 255 the offsets are written before the bit is set again, and the
  // VID goes last. The graphics rail follows the same order with two offset registers where the
  // core has four.
  const Case cases[] = {
      {"fixed, index 0",
       "{}",
       kCoreSlot,
       0,
       {R(29, 0x40), W(29, 0x50), R(30, 0), W(30, 0), W(20, 71)}},
      {"fixed, index 184",
       "{}",
       kCoreSlot,
       184,
       {R(29, 0x40), W(29, 0x50), R(30, 0), W(30, 0), W(20, 255)}},
      {"fixed, index 220: above VID 255 into the offsets",
       "{}",
       kCoreSlot,
       220,
       {R(29, 0x40), W(29, 0x50), R(30, 0), W(30, 0), W(7, 36), W(8, 36), W(9, 36), W(10, 36),
        R(30, 0), W(30, 0x20), W(20, 255)}},
      {"fixed graphics, index 220",
       "{}",
       kGraphicsSlot,
       220,
       {R(57, 0x40), W(57, 0x50), R(58, 0), W(58, 0), W(43, 36), W(44, 36), R(58, 0), W(58, 0x20),
        W(50, 255)}},
      {"offset, index 127",
       kOffsetMode,
       kCoreSlot,
       127,
       {R(29, 0), W(29, 0), R(30, 0), W(30, 0x20), W(7, 0), W(8, 0), W(9, 0), W(10, 0)}},
      {"offset, index 0",
       kOffsetMode,
       kCoreSlot,
       0,
       {R(29, 0), W(29, 0), R(30, 0), W(30, 0x20), W(7, 0x81), W(8, 0x81), W(9, 0x81),
        W(10, 0x81)}},
      {"offset, index 254",
       kOffsetMode,
       kCoreSlot,
       254,
       {R(29, 0), W(29, 0), R(30, 0), W(30, 0x20), W(7, 0x7F), W(8, 0x7F), W(9, 0x7F),
        W(10, 0x7F)}},
      {"offset graphics, index 0",
       kOffsetMode,
       kGraphicsSlot,
       0,
       {R(57, 0), W(57, 0), R(58, 0), W(58, 0x20), W(43, 0x81), W(44, 0x81)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh board for each case, because the expected reads depend on what the registers hold at
    // the start; a write from an earlier case would change them.
    Rails rails(c.profile);
    const size_t mark = rails.board().Log().Mark();
    EXPECT_EQ(rails.Set(c.slot, c.index, kWrite | kSave).status, STATUS_DONE);
    // The comparison covers reads, values and order, so an extra transfer or two swapped ones fail
    // the case.
    EXPECT_EQ(rails.Events(mark, "smbus"), c.events);
    EXPECT_TRUE(rails.Events(mark, "variables").empty()) << "the save bit is ignored";
  }
}

// Without the hardware bit the call is still answered as done, whether or not the save bit is set.
// The first refused index equals the count: 221 in fixed mode and 255 in offset mode. A refusal
// must come before the first transfer, or the mode registers would already be changed.
TEST(VrmVoltageTest, WithoutTheHardwareBitOrPastTheRangeNothingIsWritten) {
  struct Case {
    const char* profile;
    uint32_t index;
    uint32_t operation;
    uint32_t status;
  };
  const Case cases[] = {
      {"{}", 100, kSave, STATUS_DONE},
      {"{}", 100, 0, STATUS_DONE},
      {"{}", 221, kWrite, STATUS_OUT_OF_RANGE},   // VID 292: the offset would be 37
      {"{}", 1000, kWrite, STATUS_OUT_OF_RANGE},  // would wrap in the 8-bit registers
      {kOffsetMode, 255, kWrite, STATUS_OUT_OF_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " index " + std::to_string(c.index));
    Rails rails(c.profile);
    const size_t mark = rails.board().Log().Mark();
    EXPECT_EQ(rails.Set(kCoreSlot, c.index, c.operation).status, c.status);
    EXPECT_TRUE(rails.Events(mark, "smbus").empty());
    EXPECT_TRUE(rails.Events(mark, "variables").empty());
  }
}

// Each rail reads its own registers: the core VID 20 and offset 7, the graphics VID 50 and
// offset 43, with its own second mode register's bit 5 (30 or 58) deciding whether the offset
// adds in fixed mode.
TEST(VrmVoltageTest, AReadTurnsTheRegisterIntoAnIndex) {
  struct Case {
    const char* what;
    uint32_t slot;
    const char* regulator;  // the regulator's profile entries
    uint32_t value;
    std::vector<Event> events;
  };
  // Index is VID less 71: 191 gives 120, and 60 gives -11, which the unsigned value carries as a
  // wrapped number instead of being raised to 0. With the offset bit set, 255 + 36 - 71 gives 220.
  // In offset mode the signed code is added to 127, so 0xFF, which is -1, gives 126. Code 0x80 is
  // the exception: it counts as 0 and gives 127, where -128 would fall below index 0.
  const Case cases[] = {
      {"fixed, VID 191", kCoreSlot, R"("registers": {"20": "0xBF"})", 120, {R(20, 0xBF)}},
      {"fixed, VID 60 is below index 0",
       kCoreSlot,
       R"("registers": {"20": 60})",
       static_cast<uint32_t>(-11),
       {R(20, 60)}},
      {"fixed, VID 255 and offsets",
       kCoreSlot,
       R"("registers": {"20": 255, "30": "0x20", "7": 36})",
       220,
       {R(20, 255), R(7, 36)}},
      {"offset, code 0", kCoreSlot, R"("mode": "offset", "registers": {"7": 0})", 127, {R(7, 0)}},
      {"offset, code 0x7F",
       kCoreSlot,
       R"("mode": "offset", "registers": {"7": "0x7F"})",
       254,
       {R(7, 0x7F)}},
      {"offset, code 0x81",
       kCoreSlot,
       R"("mode": "offset", "registers": {"7": "0x81"})",
       0,
       {R(7, 0x81)}},
      {"offset, code 0x80 reads as no offset",
       kCoreSlot,
       R"("mode": "offset", "registers": {"7": "0x80"})",
       127,
       {R(7, 0x80)}},
      {"offset, code 0xFF",
       kCoreSlot,
       R"("mode": "offset", "registers": {"7": "0xFF"})",
       126,
       {R(7, 0xFF)}},
      {"graphics, fixed, VID 191",
       kGraphicsSlot,
       R"("registers": {"50": "0xBF", "20": 100})",
       120,
       {R(50, 0xBF)}},
      {"graphics, fixed, VID 255 and offsets",
       kGraphicsSlot,
       R"("registers": {"50": 255, "58": "0x20", "43": 36, "7": 5})",
       220,
       {R(50, 255), R(43, 36)}},
      {"graphics, fixed, the core's offset bit is not the rail's",
       kGraphicsSlot,
       R"("registers": {"50": 255, "30": "0x20", "43": 36})",
       184,
       {R(50, 255)}},
      {"graphics, offset, code 0x81",
       kGraphicsSlot,
       R"("mode": "offset", "registers": {"43": "0x81", "7": 5})",
       0,
       {R(43, 0x81)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case supplies only the regulator's members; the three closing braces match the three
    // objects opened in front of them.
    Rails rails(std::string(R"({"smbus": {"regulator": {)") + c.regulator + "}}}");
    const size_t mark = rails.board().Log().Mark();
    const ItemStatus status = rails.Get(c.slot);
    EXPECT_EQ(status.status, STATUS_DONE);
    EXPECT_EQ(status.value, c.value);
    // One or two transfers are expected and none goes to a mode register: the item uses the mode
    // it already knows. The offset register is read only when it counts.
    EXPECT_EQ(rails.Events(mark, "smbus"), c.events);
  }
}

// The read after a write decodes the offset registers the way the write left the second mode
// register, not as it was when the plug-in loaded.
TEST(VrmVoltageTest, TheReadAfterAWriteAnswersWhatWasWritten) {
  struct Case {
    const char* what;
    const char* profile;
    std::vector<uint32_t> indexes;  // written in turn, each read back
  };
  // The indexes cross the border between 184 and 185 in both directions, since 185 is the first to
  // need an offset (VID 256). In the second case the offset register still holds 36 after index
  // 100 is written; a read that went by the bit as it was at load would answer 136.
  const Case cases[] = {
      {"fixed, offset bit clear at load", "{}", {220, 100, 184, 185, 0, 220}},
      {"fixed, offset bit set at load",
       R"({"smbus": {"regulator": {"registers": {"30": "0x20", "7": 36}}}})",
       {100, 220, 0, 219}},
      {"offset mode", kOffsetMode, {0, 254, 127, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rails rails(c.profile);
    // Both rails are exercised on the same plug-in, one after the other, so the graphics rail runs
    // while the core rail is left in the state of its last write.
    for (uint32_t slot : {kCoreSlot, kGraphicsSlot}) {
      for (uint32_t index : c.indexes) {
        SCOPED_TRACE("slot " + std::to_string(slot) + " index " + std::to_string(index));
        EXPECT_EQ(rails.Set(slot, index, kWrite).status, STATUS_DONE);
        const ItemStatus read = rails.Get(slot);
        EXPECT_EQ(read.status, STATUS_DONE);
        EXPECT_EQ(read.value, index);
      }
    }
  }
}

// A regulator that does not answer its mode registers while the plug-in loads: which registers
// hold the voltage and what range it has are unknown, so the rails are built but not offered,
// and a call that reaches them anyway answers STATUS_FAILED without a transfer.
TEST(VrmVoltageTest, AModeReadThatFailsAtLoadLeavesTheRailsUnoffered) {
  // The bus error is part of the profile, so it is already present when the constructors read the
  // mode registers.
  Rails rails(R"({"smbus": {"faults": {"bus_error": true}}})");
  for (uint32_t slot : {kCoreSlot, kGraphicsSlot}) {
    SCOPED_TRACE(slot);
    ASSERT_NE(BuiltEntry(slot), nullptr);
    EXPECT_EQ(BuiltEntry(slot)->form, ITEM_FORM_INTERNAL);
    // Taken after the build, so the constructors' own failed attempts do not count. Index 10 lies
    // within the range of either mode, which leaves the unknown mode as the reason for the
    // failure.
    const size_t mark = rails.board().Log().Mark();
    EXPECT_EQ(rails.Get(slot).status, STATUS_FAILED);
    EXPECT_EQ(rails.Set(slot, 10, kWrite).status, STATUS_FAILED);
    EXPECT_TRUE(rails.Events(mark, "smbus").empty());
  }
  // The second controller's rails do not depend on a mode: still offered, and failing.
  EXPECT_EQ(BuiltEntry(kDramSlot)->form, ITEM_FORM_REGISTERED);
  // The bus error is still active, so this item, though offered, gets no answer from its
  // controller.
  EXPECT_EQ(rails.Get(kDramSlot).status, STATUS_FAILED);
}

// A transfer the controller does not complete (here: every one ends with a bus error once the
// plug-in has loaded) answers STATUS_FAILED, and the sequence stops at it: a read-modify-write
// whose read failed writes nothing, since the read's 0 would clear the register's other bits.
TEST(BoardVoltageFailureTest, AFailedTransferAnswersFailedAndStopsTheSequence) {
  struct Case {
    const char* what;
    const char* profile;
    uint32_t slot;
    bool write;
    uint32_t index;
    unsigned firstCommand;  // the transfer that failed, the only one sent
  };
  // Each firstCommand is the transfer that opens the normal sequence. A fixed graphics write at
  // index 220 takes nine transfers when all goes well; here only the read of register 57 may
  // appear. The writes on the second controller have no read in front, so their own command is the
  // one that fails.
  const Case cases[] = {
      {"core read", "{}", kCoreSlot, false, 0, 20},
      {"core write, fixed", "{}", kCoreSlot, true, 100, 29},
      {"core write, offset", kOffsetMode, kCoreSlot, true, 100, 29},
      {"graphics read, offset", kOffsetMode, kGraphicsSlot, false, 0, 43},
      {"graphics write", "{}", kGraphicsSlot, true, 220, 57},
      {"DRAM read", "{}", kDramSlot, false, 0, 3},
      {"DRAM write", "{}", kDramSlot, true, 41, 3},
      {"PLL write", "{}", kPllSlot, true, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rails rails(c.profile);
    // Switched on only after the build, so the rails know their mode and the failure belongs to
    // the call under test.
    rails.board().Find<vboard::SmbusController>()->GetFaults().busError = true;
    const size_t mark = rails.board().Log().Mark();
    const ItemStatus status = c.write ? rails.Set(c.slot, c.index, kWrite) : rails.Get(c.slot);
    EXPECT_EQ(status.status, STATUS_FAILED);
    const std::vector<Event> sent = rails.Events(mark, "smbus");
    // Exactly one transfer: none would mean the call gave up without trying, and a second that it
    // carried on after the error.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].U("command"), c.firstCommand);
    EXPECT_EQ(sent[0].S("outcome"), "bus error");
  }
}

// The code is a distance from the default index with bit 7 marking steps below it. DRAM's default
// is 40, so index 39 sends 0x81, index 0 sends 0x80 + 40 = 0xA8 and index 160 sends 120, or 0x78.
// PLL's default is 25, so index 100 sends 75, or 0x4B.
TEST(MiscVoltageTest, AWriteSendsTheDistanceFromTheDefaultIndex) {
  struct Case {
    uint32_t slot;
    uint32_t index;
    unsigned command;
    unsigned code;
  };
  const Case cases[] = {
      {kDramSlot, 40, 3, 0x00},     {kDramSlot, 39, 3, 0x81},  {kDramSlot, 41, 3, 0x01},
      {kDramSlot, 0, 3, 0xA8},      {kDramSlot, 160, 3, 0x78}, {kCpuInputSlot, 0, 1, 0x9E},
      {kCpuInputSlot, 60, 1, 0x1E}, {kPllSlot, 25, 2, 0x00},   {kPllSlot, 100, 2, 0x4B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot) + " index " + std::to_string(c.index));
    Rails rails;
    const size_t mark = rails.board().Log().Mark();
    EXPECT_EQ(rails.Set(c.slot, c.index, kWrite).status, STATUS_DONE);
    // The rows give the controller's address as 0x20 and the log shows 0x10, the same address
    // without the low read/write bit.
    EXPECT_EQ(rails.Events(mark, "smbus"),
              (std::vector<Event>{SmbusTransaction(0x10, "write byte", c.command, c.code)}));
    EXPECT_EQ(rails.Get(c.slot).value, c.index) << "reads back as the index written";
  }
}

// The variable's place comes from the row, 399 for DRAM Voltage. With one added, index 0 is stored
// as 1, so a stored 0 does not stand for any index.
TEST(MiscVoltageTest, ASaveStoresTheIndexPlusOneAndLeavesTheControllerAlone) {
  Rails rails;
  const size_t mark = rails.board().Log().Mark();
  EXPECT_EQ(rails.Set(kDramSlot, 41, kSave).status, STATUS_DONE);
  EXPECT_TRUE(rails.Events(mark, "smbus").empty());
  const std::vector<Event> requests = rails.Events(mark, "variables");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].S("command"), "write");
  EXPECT_EQ(requests[0].S("name"), "VARSTORE_OCMR_SETTINGS_NAME");
  EXPECT_EQ(requests[0].U("offset"), 399u);
  EXPECT_EQ(requests[0].U("width"), 2u);
  EXPECT_EQ(requests[0].U("value"), 42u);

  // With both bits set each part does its own conversion of the index: 24 is stored as 25, while
  // the controller gets 0x81, one step below the default of 25.
  const size_t both = rails.board().Log().Mark();
  EXPECT_EQ(rails.Set(kPllSlot, 24, kSave | kWrite).status, STATUS_DONE);
  EXPECT_EQ(rails.Events(both, "variables").at(0).U("value"), 25u);
  EXPECT_EQ(rails.Events(both, "smbus"),
            (std::vector<Event>{SmbusTransaction(0x10, "write byte", 2, 0x81)}));
}

// DRAM Voltage has 161 values, so 160 is the last index and 161 the first refused. The range check
// covers both parts of the call: with the save bit set as well, no variable is written.
TEST(MiscVoltageTest, AnIndexPastTheRangeIsRefusedRatherThanSentAsAStepBelow) {
  Rails rails;
  const size_t mark = rails.board().Log().Mark();
  // 40 + 128 would send 0x80: "no step below the default".
  EXPECT_EQ(rails.Set(kDramSlot, 168, kWrite | kSave).status, STATUS_OUT_OF_RANGE);
  EXPECT_EQ(rails.Set(kDramSlot, 161, kWrite).status, STATUS_OUT_OF_RANGE);
  EXPECT_TRUE(rails.Events(mark, "smbus").empty());
  EXPECT_TRUE(rails.Events(mark, "variables").empty());
}

TEST(MiscVoltageTest, AReadAddsOrSubtractsTheStepsFromTheDefault) {
  // Without bit 7 the steps are added to 40, with it they are subtracted: 0x85 gives 35, and 0x80,
  // zero steps below, gives 40 again. A read does not clamp: 0x7F gives 167, beyond the last
  // index. Hexadecimal codes carry quotes because JSON has no hexadecimal numbers.
  const struct {
    const char* code;
    uint32_t value;
  } cases[] = {{"0", 40}, {"5", 45}, {"\"0x85\"", 35}, {"\"0x80\"", 40}, {"\"0x7F\"", 167}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Rails rails(std::string(R"({"smbus": {"second_controller": {"registers": {"3": )") + c.code +
                "}}}}");
    EXPECT_EQ(rails.Get(kDramSlot).value, c.value);
  }
}

// The rail's pad on the board's chipset pads, released and sensing low at first.
class GpioRailTest : public ::testing::Test {
 protected:
  // In these values bit 0 is the output latch, and the upper byte tells the direction: 0x01
  // released, 0x02 driven.
  static Event PadWrite(unsigned config) {
    return Event{"pch_gpio", "pad_write", {{"pad", 0x08000014}, {"config", config}}};
  }
  // Each test gets its own board and plug-in through this member. The input level of 0 is what the
  // rail reads as while the pad is released.
  Rails rails{R"({"pch_gpio": {"pads": {"0x08000014": {"config": "0x0100", "input": 0}}}})"};
};

TEST_F(GpioRailTest, OneDrivesThePadHighZeroReleasesItAndNothingElseIsOffered) {
  const struct {
    uint32_t value;
    uint32_t status;
    std::vector<Event> writes;  // direction first, then the level
    uint32_t readBack;
  } steps[] = {
      {1, STATUS_DONE, {PadWrite(0x0200), PadWrite(0x0201)}, 1},
      {2, STATUS_OUT_OF_RANGE, {}, 1},          // a two-level rail: the pad stays as it is
      {0, STATUS_DONE, {PadWrite(0x0101)}, 0},  // released; the output latch keeps its level
      {1, STATUS_DONE, {PadWrite(0x0201)}, 1},  // the latch already holds high: only the direction
      {3, STATUS_OUT_OF_RANGE, {}, 1},
      {0xFFFFFFFF, STATUS_OUT_OF_RANGE, {}, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.value);
    const size_t mark = rails.board().Log().Mark();
    EXPECT_EQ(rails.Set(kSmallRailSlot, step.value, kSave | kWrite).status, step.status);
    EXPECT_EQ(rails.Events(mark, "pch_gpio"), step.writes);
    EXPECT_EQ(rails.Events(mark, "variables").size(), step.status == STATUS_DONE ? 1u : 0u)
        << "the save goes with the write, or not at all";
    EXPECT_EQ(rails.Get(kSmallRailSlot).value, step.readBack);
  }
}

// Value 1 is stored as 2 at the row's offset, 389. The pad was not driven, so the read still
// answers 0 from its input.
TEST_F(GpioRailTest, ASaveStoresTheValuePlusOneAndLeavesThePadAlone) {
  const size_t mark = rails.board().Log().Mark();
  EXPECT_EQ(rails.Set(kSmallRailSlot, 1, kSave).status, STATUS_DONE);
  EXPECT_TRUE(rails.Events(mark, "pch_gpio").empty());
  const std::vector<Event> requests = rails.Events(mark, "variables");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].U("offset"), 389u);
  EXPECT_EQ(requests[0].U("value"), 2u);
  EXPECT_EQ(rails.Get(kSmallRailSlot).value, 0u);
}

TEST_F(GpioRailTest, APadWhosePageCannotBeMappedAnswersFailed) {
  // The failing range covers the registers of the small rail's pad, 0x08000014. The pad of slot
  // 57, 0x08110015, lies outside it.
  rails.board().FailMappings(0xE06E0000, 0x10000);
  const size_t mark = rails.board().Log().Mark();
  EXPECT_EQ(rails.Get(kSmallRailSlot).status, STATUS_FAILED);
  EXPECT_EQ(rails.Set(kSmallRailSlot, 1, kWrite).status, STATUS_FAILED);
  // Releasing the pad needs the mapping just as driving it does, so both values fail; a save does
  // not use the pad's registers.
  EXPECT_EQ(rails.Set(kSmallRailSlot, 0, kWrite).status, STATUS_FAILED);
  EXPECT_EQ(rails.Set(kSmallRailSlot, 1, kSave).status, STATUS_DONE) << "the save alone";
  EXPECT_TRUE(rails.Events(mark, "pch_gpio").empty());
  // A rail in another community is still reachable.
  EXPECT_EQ(rails.Get(57).status, STATUS_DONE);
}

// A save the firmware does not take (its variable mailbox is not named) fails the write before
// the rail's hardware is touched; the hardware write alone still goes through.
TEST(BoardVoltageFailureTest, ASaveTheFirmwareDoesNotTakeFailsBeforeTheHardware) {
  Rails rails(R"({"acpi": {"dsdt": {"names": {"RAMB": null}}}})");
  // One rail on the second controller and one on a chipset pad, so both kinds of item are held to
  // the order of save first, hardware second. The other way round, a failed call would leave the
  // voltage changed. Index 1 is valid for both, even for the rail with two levels.
  for (uint32_t slot : {kDramSlot, kSmallRailSlot}) {
    SCOPED_TRACE(slot);
    size_t mark = rails.board().Log().Mark();
    EXPECT_EQ(rails.Set(slot, 1, kSave | kWrite).status, STATUS_FAILED);
    EXPECT_TRUE(rails.Events(mark, "smbus").empty());
    EXPECT_TRUE(rails.Events(mark, "pch_gpio").empty());
    mark = rails.board().Log().Mark();
    EXPECT_EQ(rails.Set(slot, 1, kWrite).status, STATUS_DONE);
    // Each slot reaches only one of the two devices, so it is enough that either log has an entry.
    EXPECT_FALSE(rails.Events(mark, "smbus").empty() && rails.Events(mark, "pch_gpio").empty());
  }
}

TEST(BaseClockTest, TheItemAnswersWithoutTouchingAnything) {
  Rails rails;
  int traces = 0;
  for (const std::string& text : rails.board().Debug().Texts()) {
    // The comparison adds 1 or 0, so the sum counts how often the constructor left its trace.
    traces += text == "C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK";
  }
  EXPECT_EQ(traces, 1);
  const size_t mark = rails.board().Log().Mark();
  ItemStatus status = rails.Set(kBclkSlot, 7777, kSave | kWrite);
  EXPECT_EQ(status.status, STATUS_DONE);
  EXPECT_EQ(status.value, 7777u);
  status = rails.Get(kBclkSlot);
  EXPECT_EQ(status.status, STATUS_DONE);
  // No device filter here: the log as a whole must be empty, so neither the hardware nor the
  // variables were reached although both operation bits were set.
  EXPECT_TRUE(rails.board().Log().Since(mark).empty());
}

// In the whole attach, the base clock follows the hidden fields, the board voltages come in
// their table's order at the end of group 0x03, and group 0x0E is built after every group
// before it in the entry point's order (other rows may sit between these).
TEST(ChainOrderTest, TheseRowsTakeTheirPlacesInTheWholeAttach) {
  vboard::Board board{vboard::Profile::Default()};
  // Makes this board the one the plug-in works on. Being declared after the board, the guard is
  // destroyed before it.
  vboard::ActiveBoardGuard guard{board};
  // Items and registrations from an earlier test must be gone before the attach, since it fills
  // the build record read below.
  ResetPluginState();
  Zolin_Forget();
  PluginEntry(nullptr, PLUGIN_PROCESS_ATTACH, nullptr);
  std::vector<uint32_t> groups;  // the group of each built item, in build order
  std::vector<uint32_t> slots;
  for (uint32_t i = 0; i < ItemBuildRecord.count; ++i) {
    const uint32_t slot = ItemBuildRecord.entries[i].slot;
    ItemDescriptor d{};
    ItemInSlot(slot)->GetInfo(&d);
    groups.push_back(d.id >> 24);
    slots.push_back(slot);
  }
  const uint32_t entryOrder[] = {0x00, 0x03, 0x04, 0x06, 0x09, 0x0B, 0x0E, 0x10, 0x11, 0x13};
  size_t rank = 0;
  // The rank only moves forward. A group without items is passed over, but one that returns after
  // a later group is no longer found, runs the rank off the end and stops the test.
  for (uint32_t group : groups) {
    while (rank < std::size(entryOrder) && entryOrder[rank] != group) {
      ++rank;
    }
    ASSERT_LT(rank, std::size(entryOrder)) << "group " << group << " out of order";
  }
  // A slot that was not built gets the position one past the last, the size of the list.
  auto position = [&](uint32_t slot) {
    return std::find(slots.begin(), slots.end(), slot) - slots.begin();
  };
  EXPECT_GT(position(24), position(23)) << "the base clock follows the last hidden field";
  const uint32_t voltages[] = {24, 37, 38, 39, 40, 50, 52, 54, 57, 60};
  for (size_t i = 1; i < std::size(voltages); ++i) {
    EXPECT_LT(position(voltages[i - 1]), position(voltages[i])) << voltages[i];
  }
  // The search runs from the back, and the subtraction turns the reverse position into an ordinary
  // index. With five items and the last of group 0x03 at index 2, groups.rend() - last03 is 3,
  // less 1 gives 2.
  const auto last03 = std::find(groups.rbegin(), groups.rend(), 0x03u);
  EXPECT_EQ(slots[static_cast<size_t>(groups.rend() - last03 - 1)], 60u)
      << "\"CPU Graphics Voltage\" closes group 0x03";
  // These four must follow each other directly, a stricter demand than for the voltages above,
  // between which other items may stand.
  const uint32_t loadLine[] = {155, 156, 157, 158};
  for (size_t i = 1; i < std::size(loadLine); ++i) {
    EXPECT_EQ(position(loadLine[i]), position(loadLine[i - 1]) + 1);
  }
  // Clears what the attach left behind before the board goes out of scope, so that a later test in
  // the same process does not start with its items.
  ResetPluginState();
  Zolin_Forget();
}

}  // namespace

}  // namespace board_voltage_test
