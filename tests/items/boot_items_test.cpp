// Groups 0x10, 0x11 and 0x13: the rows as built, entering setup at the next start, the
// watchdog's Super I/O registers and the lighting switches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/bytes.h"
#include "board/firmware/acpi.h"
#include "tests/items/item_rig.h"
#include "tests/items/lock_window.h"
#include "tests/items/unreachable_firmware.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace boot_items_test {

namespace {

using nlohmann::json;
using vboard::Event;

// Slot numbers, the handle the rig's Set and Get take. They are distinct from the item ids: slot
// 160 carries id 0x10070002.
constexpr uint32_t kEnterSetup = 160;
constexpr uint32_t kWatchdog = 164;
constexpr uint32_t kLedS0 = 165;

// The variable byte a row is expected to read. A null variable marks a row with no such check, and
// offset counts bytes from the start of the variable.
struct Backing {
  const char* variable;
  const char* guid;
  uint32_t offset;
};

// One expected descriptor. An empty options list means the descriptor's option pointer must be
// null, which also holds for two-state rows whose count is 2, such as slot 160.
struct BootRow {
  uint32_t slot;
  uint32_t id;
  const char* name;
  uint32_t flags, defaultValue, step, count;
  std::vector<std::string> options;
  Backing backing;
};

// Builds all three chains in one rig and compares them with a single table, so the table order
// must follow the chain order passed to the rig: 159 to 162, then 163 and 164, then 165 and 166. A
// row added to a chain needs its entry at the same position here.
TEST(BootRows, EveryRowIsRegisteredInChainOrderWithItsDescriptorAndVariableField) {
  ItemRig rig(json::object(), {BootChain, WatchdogChain, LightingChain});
  const Backing none = {nullptr, nullptr, 0};
  const BootRow rows[] = {
      // slot, id, name, flags, default, step, count, options, backing
      {159, 0x100600A0, nullptr, 0x40000000, 0, 0, 0, {}, none},
      {160, 0x10070002, "Enter Bios Setting", 0, 0, 1, 2, {}, none},
      {161,
       0x10080003,
       "Fast Boot",
       0,
       0,
       0,
       2,
       {"Disabled", "Auto"},
       {"Setup", kSetupGuidText, 2}},
      {162,
       0x10080004,
       "Boot mode afer G3",
       0,
       0,
       0,
       2,
       {"Normal Boot", "Fast Boot"},
       {"Setup", kSetupGuidText, 0xD00}},
      {163, 0x110600A0, nullptr, 0x40000000, 0, 0, 0, {}, none},
      {164, 0x11060007, "Watch Dog Timer", 0x08000000, 0, 0, 0, {}, none},
      {165, 0x13060040, "RGB LED S0 Switch", 0, 1, 1, 2, {}, {"SetupLedData", kSetupGuidText, 3}},
      {166, 0x13060044, "RGB LED S5 Switch", 0, 1, 1, 2, {}, {"SetupLedData", kSetupGuidText, 4}},
  };
  // Fatal on purpose: the loop indexes the build record by table row, so differing lengths would
  // pair wrong rows or run past the recorded ones.
  ASSERT_EQ(ItemBuildRecord.count, std::size(rows));
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const BootRow& row = rows[i];
    SCOPED_TRACE("slot " + std::to_string(row.slot));
    ids.push_back(row.id);
    EXPECT_EQ(ItemBuildRecord.entries[i].slot, row.slot);
    EXPECT_EQ(ItemBuildRecord.entries[i].form, ITEM_FORM_REGISTERED);
    ItemDescriptor d{};
    ItemInSlot(row.slot)->GetInfo(&d);
    EXPECT_EQ(d.id, row.id);
    // A std::string must not be built from a null pointer, so both sides map null to the same
    // placeholder before comparing. The marker rows 159 and 163 take this path.
    EXPECT_EQ(d.name == nullptr ? std::string("(none)") : std::string(d.name),
              row.name == nullptr ? std::string("(none)") : std::string(row.name));
    EXPECT_EQ(d.flags, row.flags);
    EXPECT_EQ(d.defaultValue, row.defaultValue);
    // The three fields are ORed together, so a zero result proves that each of them is zero.
    EXPECT_EQ(d.base | d.minimum | d.maximum, 0u);
    EXPECT_EQ(d.step, row.step);
    EXPECT_EQ(d.count, row.count);
    if (row.options.empty()) {
      EXPECT_EQ(d.options, nullptr);
    } else {
      // Fatal, because the next line walks the pointer for d.count entries.
      ASSERT_NE(d.options, nullptr);
      EXPECT_EQ(std::vector<std::string>(d.options, d.options + d.count), row.options);
    }
    if (row.backing.variable != nullptr) {
      // The mark is taken after the rig has loaded its items, so reads made at load stay out of
      // the comparison.
      const size_t mark = rig.board.Log().Mark();
      uint32_t value = 0;
      // Goes to the stored item directly instead of through Get, because a lighting switch answers
      // Get from memory and would log no variable read. The value returned is reused in the
      // expected event, so the check is about variable, offset and the one-byte size, whatever
      // byte the board holds.
      EXPECT_TRUE(ItemInSlotAs<C_STORED_ITEM>(row.slot)->ReadValue(&value));
      const auto events = rig.VariableEvents(mark);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0],
                VariableRead(row.backing.variable, row.backing.guid, row.backing.offset, 1, value));
    }
  }
  EXPECT_EQ(rig.RegisteredIds(), ids);

  // The two option lists are neighbouring pairs of one list.
  ItemDescriptor fastBoot{};
  ItemDescriptor afterG3{};
  ItemInSlot(161)->GetInfo(&fastBoot);
  ItemInSlot(162)->GetInfo(&afterG3);
  // Pointer equality, not text equality: each list has two entries, so the second must begin
  // exactly two pointers after the first.
  EXPECT_EQ(afterG3.options, fastBoot.options + 2);

  const ItemStatus marker = rig.Get(159);
  EXPECT_EQ(marker.status, STATUS_DONE);
  EXPECT_EQ(marker.value, 0u);
}

// One write request and the exact variable traffic it must cause. Value and operation vary across
// the cases to show that neither decides what is written.
struct EnterSetupCase {
  const char* name;
  json osIndications;  // the variable's entry in the store, null when it is missing
  uint32_t value, operation;
  std::vector<Event> requests;
};

// The item does a read, ORs in bit 0 and writes one byte back: 0x44 becomes 0x45. A byte that
// already has the bit, 0x01, is still written again.
TEST(EnterSetup, AnyWriteSetsTheBootToSetupBitAndKeepsTheOthers) {
  // Describes an eight-byte variable of which just byte 0 is given, the byte the item touches.
  const auto Entry = [](uint32_t lowByte) {
    return json{{"guid", kGlobalGuidText}, {"size", 8}, {"bytes", {{"0", lowByte}}}};
  };
  const EnterSetupCase cases[] = {
      {"value 0 and operation 0 still set it",
       Entry(0x00),
       0,
       0,
       {VariableRead("OsIndications", kGlobalGuidText, 0, 1, 0x00),
        VariableWrite("OsIndications", kGlobalGuidText, 0, 1, 0x01)}},
      {"other bits are kept",
       Entry(0x44),
       1,
       OPERATION_APPLY,
       {VariableRead("OsIndications", kGlobalGuidText, 0, 1, 0x44),
        VariableWrite("OsIndications", kGlobalGuidText, 0, 1, 0x45)}},
      {"already set",
       Entry(0x01),
       7,
       OPERATION_APPLY,
       {VariableRead("OsIndications", kGlobalGuidText, 0, 1, 0x01),
        VariableWrite("OsIndications", kGlobalGuidText, 0, 1, 0x01)}},
      // The mailbox reports no failure: a read the firmware refuses gives 0.
      {"a read the firmware refuses writes the bit alone",
       nullptr,
       1,
       OPERATION_APPLY,
       {VariableEvent("read", "OsIndications", kGlobalGuidText, 0, 1, 0, "no such variable"),
        VariableEvent("write", "OsIndications", kGlobalGuidText, 0, 1, 0x01, "no such variable")}},
  };
  for (const EnterSetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh board for each case, so the byte written by one case can't become the starting value
    // of the next.
    ItemRig rig({{"variables", {{"OsIndications", c.osIndications}}}}, {BootChain});
    const size_t mark = rig.board.Log().Mark();
    const ItemStatus set = rig.Set(kEnterSetup, c.value, c.operation);
    EXPECT_EQ(set.status, STATUS_DONE);
    EXPECT_EQ(rig.VariableEvents(mark), c.requests);
    // The item can be written but not read back, even straight after a successful write.
    EXPECT_EQ(rig.Get(kEnterSetup).status, STATUS_UNSUPPORTED);
  }
}

// A Super I/O configuration register access as the chip records it.
Event SioRead(uint32_t device, uint32_t reg, uint32_t value) {
  return Event{"superio", "config_read", {{"device", device}, {"register", reg}, {"value", value}}};
}
// Counterpart of SioRead. Events are compared whole and in order, so the field names here must
// match those the chip logs.
Event SioWrite(uint32_t device, uint32_t reg, uint32_t value) {
  return Event{
      "superio", "config_write", {{"device", device}, {"register", reg}, {"value", value}}};
}

struct WatchdogCase {
  const char* name;
  uint32_t control;     // register 0xF0 of device 0x0D before the write
  uint32_t activation;  // register 0x30 of device 0x08 before the write
  uint32_t value;
  std::vector<Event> accesses;
  bool expires;  // the timer runs out within the next ten board seconds
};

// The write touches three registers in a fixed order. In device 0x0D, register 0xF0 has bit 4
// cleared and bit 3 set for a nonzero count: 0xFF becomes 0xEF for 5 but 0xE7 for 0. In device
// 0x08, register 0x30 has bit 4 set or cleared the same way, 0xEF to 0xFF or 0xFF to 0xEF. The
// count goes to register 0xF9 last. For 0x100 the low byte is 0, so both enables are cleared.
TEST(Watchdog, TheLowByteIsTheCountAndNonzeroSetsBothEnables) {
  const WatchdogCase cases[] = {
      {"5 enables and routes the timeout",
       0xFF,
       0xEF,
       5,
       {SioRead(0x0D, 0xF0, 0xFF), SioWrite(0x0D, 0xF0, 0xEF), SioRead(0x08, 0x30, 0xEF),
        SioWrite(0x08, 0x30, 0xFF), SioWrite(0x08, 0xF9, 5)},
       true},
      {"0x100 acts as 0 and stops a running timer",
       0xFF,
       0xFF,
       0x100,
       {SioRead(0x0D, 0xF0, 0xFF), SioWrite(0x0D, 0xF0, 0xE7), SioRead(0x08, 0x30, 0xFF),
        SioWrite(0x08, 0x30, 0xEF), SioWrite(0x08, 0xF9, 0)},
       false},
      {"the chip's other bits are kept",
       0x00,
       0x01,
       0x3C,
       {SioRead(0x0D, 0xF0, 0x00), SioWrite(0x0D, 0xF0, 0x08), SioRead(0x08, 0x30, 0x01),
        SioWrite(0x08, 0x30, 0x11), SioWrite(0x08, 0xF9, 0x3C)},
       false},
  };
  for (const WatchdogCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both registers are preset per case, so the expected results show which bits the item changes
    // and which it carries over.
    ItemRig rig({{"superio",
                  {{"devices",
                    {{"0x0D", {{"0xF0", vboard::Hex(c.control, 2)}}},
                     {"0x08", {{"0x30", vboard::Hex(c.activation, 2)}}}}}}}},
                {WatchdogChain});
    const size_t mark = rig.board.Log().Mark();
    EXPECT_EQ(rig.Set(kWatchdog, c.value, 0).status, STATUS_DONE);
    std::vector<Event> accesses;
    size_t passes = 0;
    size_t exits = 0;
    // Register accesses are kept for the ordered comparison, while enter and exit events are just
    // counted. Two read-modify-write pairs and the plain count write make five accesses.
    for (const Event& e : rig.board.Log().Events(mark, "superio")) {
      if (e.type == "config_read" || e.type == "config_write") {
        accesses.push_back(e);
      }
      passes += e.type == "enter" ? 1 : 0;
      exits += e.type == "exit" ? 1 : 0;
    }
    EXPECT_EQ(accesses, c.accesses);
    EXPECT_EQ(passes, 5u) << "each access is a configuration pass of its own";
    EXPECT_EQ(exits, 5u);
    EXPECT_EQ(rig.Get(kWatchdog).status, STATUS_UNSUPPORTED);

    // A new mark separates what the timer does from the register traffic that armed it.
    const size_t running = rig.board.Log().Mark();
    // The clock takes milliseconds, so this is ten seconds: a count of 5 runs out, 0x3C (60) is
    // still running, and 0 was never armed.
    rig.board.Clock().Advance(10000);
    const std::vector<Event> expired = rig.board.Log().Events(running, "superio");
    if (c.expires) {
      // Exactly one expiry with a reset is expected, so a timer that fired again within the window
      // would fail here.
      EXPECT_EQ(expired, (std::vector<Event>{{"superio", "watchdog_expired", {{"reset", 1}}}}));
    } else {
      EXPECT_TRUE(expired.empty());
    }
  }
}

// A lighting switch driven through a sequence of reads and writes: a read expects a value, a
// write expects the byte stored in "SetupLedData".
struct LedStep {
  char op;  // 'g' or 's'
  uint32_t value;
  uint32_t expected;
};
struct LedCase {
  const char* name;
  uint32_t stored;
  std::vector<LedStep> steps;
};

// Bit 0 of the byte is the off state, and the mode is set when both low bits are equal. With the
// mode set, on is 0 and off is 3; with it clear, on is 2 and off is 1. The mode is picked up by a
// read of the item, not at load: stored 3 followed by a read writes 0 for on, but without that
// read it writes 2.
TEST(LedSwitch, TheStoredByteCarriesTheSwitchAndTheModeFlag) {
  const LedCase cases[] = {
      {"stored 3: off with the mode set", 3, {{'g', 0, 0}, {'s', 1, 0}, {'g', 0, 1}}},
      {"stored 0: on with the mode set", 0, {{'g', 0, 1}, {'s', 0, 3}, {'g', 0, 0}}},
      {"stored 2: on with the mode clear", 2, {{'g', 0, 1}, {'s', 0, 1}, {'g', 0, 0}}},
      {"never read: the mode is clear", 3, {{'s', 1, 2}, {'s', 0, 1}}},
  };
  for (const LedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ItemRig rig({{"variables", {{"SetupLedData", {{"bytes", {{"3", c.stored}}}}}}}},
                {LightingChain});
    // The steps of a case share one rig and depend on each other, since a later read must report
    // what the earlier write left in memory.
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const LedStep& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      const size_t mark = rig.board.Log().Mark();
      if (step.op == 'g') {
        const ItemStatus get = rig.Get(kLedS0);
        EXPECT_EQ(get.status, STATUS_DONE);
        EXPECT_EQ(get.value, step.expected);
        EXPECT_TRUE(rig.VariableEvents(mark).empty()) << "answered from its own memory";
      } else {
        EXPECT_EQ(rig.Set(kLedS0, step.value, 0).status, STATUS_DONE);
        EXPECT_EQ(rig.VariableEvents(mark),
                  (std::vector<Event>{
                      VariableWrite("SetupLedData", kSetupGuidText, 3, 1, step.expected)}));
        EXPECT_TRUE(lock_window::HeldAround(rig.board, mark, 1)) << "the write under the lock";
      }
    }
  }
}

// Bytes 0 to 3 are the defined encodings. For 7 the read still reports done but leaves the
// caller's value field alone, so a caller must not rely on the field being filled.
TEST(LedSwitch, AByteAboveThreeLeavesTheValueAsItWas) {
  ItemRig rig({{"variables", {{"SetupLedData", {{"bytes", {{"3", 7}}}}}}}}, {LightingChain});
  ItemStatus get{};
  // A recognisable filler that is neither 0 nor 1. SlotGetItem is called directly because the test
  // has to supply the status structure with this value in it.
  get.value = 0x55;
  SlotGetItem(kLedS0, &get);
  EXPECT_EQ(get.status, STATUS_DONE);
  EXPECT_EQ(get.value, 0x55u);
}

// The lock is needed before the variable write, so failing to get it ends in STATUS_PENDING,
// unlike a failed firmware request, which ends in STATUS_FAILED. The remembered state must change
// only after a write has succeeded.
TEST(LedSwitch, AWriteWhoseGlobalLockStaysTakenWritesNothingAndDoesNotAnswer) {
  ItemRig rig({{"acpi", {{"global_lock", {{"firmware_holds", 100000000}}}}}}, {LightingChain});
  const size_t mark = rig.board.Log().Mark();
  EXPECT_EQ(rig.Set(kLedS0, 0, OPERATION_APPLY).status, STATUS_PENDING);
  EXPECT_TRUE(rig.VariableEvents(mark).empty());
  EXPECT_EQ(rig.Get(kLedS0).value, 1u) << "the byte read at attach (2, on) still stands";
}

// ---- when no variable request reaches the firmware ----

// Every item of the three groups that keeps a variable: the failure is answered, nothing the
// firmware keeps is changed, the lighting write gives its lock back. The lighting switches read
// their byte at load, so they have no state to answer until a write takes.
TEST(BootUnreachableFirmware, EachVariableItemFailsWritesNothingAndGivesTheLockBack) {
  struct Case {
    const char* name;
    uint32_t slot;
    bool write;
    uint32_t value;
    size_t lockWindows;
  };
  // Order matters, because the cases run on one rig: the last read proves that the failed writes
  // before it did not leave the switch with a state to report. The lock count is 1 just for the
  // lighting writes; the other requests here take no lock window.
  const Case cases[] = {
      {"Enter Bios Setting: its read fails, no write", kEnterSetup, true, 1, 0},
      {"Fast Boot read", 161, false, 0, 0},
      {"Boot mode afer G3 write", 162, true, 1, 0},
      {"RGB LED S0 read: no byte read at load", kLedS0, false, 0, 0},
      {"RGB LED S0 write", kLedS0, true, 1, 1},
      {"RGB LED S5 write", 166, true, 0, 1},
      {"RGB LED S0 read after the failed write", kLedS0, false, 0, 0},
  };
  // The helper supplies one board configuration after another, and each gets its own rig, so the
  // items load while the firmware is already out of reach.
  OnEveryUnreachableBoard([&](const std::string& overrides) {
    ItemRig rig(json::parse(overrides), {BootChain, WatchdogChain, LightingChain});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const size_t mark = rig.board.Log().Mark();
      const ItemStatus status =
          c.write ? rig.Set(c.slot, c.value, OPERATION_APPLY) : rig.Get(c.slot);
      EXPECT_EQ(status.status, STATUS_FAILED);
      EXPECT_TRUE(NothingReachedAndLockGivenBack(rig.board, mark, c.lockWindows));
    }
  });
}

// Once the firmware can be reached again (the SMI command port filled in), setup is asked for
// with the byte's other bits kept, and a lighting write gives the switch its state back.
TEST(BootUnreachableFirmware, OnceTheFirmwareAnswersTheItemsWorkAgain) {
  // The command port is zero while the rig is built, so the switch's load-time read fails although
  // the store holds a 3 for it.
  ItemRig rig(
      {{"acpi", {{"fadt", {{"smi_cmd", 0}}}}},
       {"variables",
        {{"OsIndications", {{"guid", kGlobalGuidText}, {"size", 8}, {"bytes", {{"0", 0x44}}}}},
         {"SetupLedData", {{"bytes", {{"3", 3}}}}}}}},
      {BootChain, LightingChain});
  const auto* acpi = rig.board.Find<vboard::AcpiFirmware>();
  ASSERT_NE(acpi, nullptr);
  // Offset 48 in the FADT is the 32-bit SMI_CMD field. It is patched in the live board's memory
  // without rebuilding the items, so the later requests must pick up the new port by themselves.
  rig.board.Memory().Write32(acpi->FadtAddress() + 48, 0xB2);

  size_t mark = rig.board.Log().Mark();
  EXPECT_EQ(rig.Set(kEnterSetup, 0, 0).status, STATUS_DONE);
  EXPECT_EQ(rig.VariableEvents(mark),
            (std::vector<Event>{VariableRead("OsIndications", kGlobalGuidText, 0, 1, 0x44),
                                VariableWrite("OsIndications", kGlobalGuidText, 0, 1, 0x45)}));

  // This read has to come before the write below, which would give the switch a state. It shows
  // that a reachable firmware alone does not bring the item back.
  EXPECT_EQ(rig.Get(kLedS0).status, STATUS_FAILED) << "the byte is not read again";
  mark = rig.board.Log().Mark();
  // The store still holds 3, which with a known mode would make on a 0. As that byte was never
  // seen by the item, the mode counts as clear and 2 is written.
  EXPECT_EQ(rig.Set(kLedS0, 1, 0).status, STATUS_DONE);
  EXPECT_EQ(rig.VariableEvents(mark),
            (std::vector<Event>{VariableWrite("SetupLedData", kSetupGuidText, 3, 1, 2)}))
      << "no mode known: on is written as 2";
  // The successful write has filled the item's memory, so the same read that failed above now
  // answers with on.
  const ItemStatus get = rig.Get(kLedS0);
  EXPECT_EQ(get.status, STATUS_DONE);
  EXPECT_EQ(get.value, 1u);
}

}  // namespace

}  // namespace boot_items_test
