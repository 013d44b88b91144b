// What the settings of groups 0x00, 0x04, 0x06, 0x0B (its package power items aside), 0x10, 0x11
// and 0x13 take: a value the item's descriptor does not offer is refused with nothing touched
// (no variable request, no lock, no port, no cache), and the last value it offers is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/items/item_rig.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace setting_values_test {

namespace {

using vboard::Event;

constexpr const char* kFanSetup = "VymoVentixSetupData";

// The settings whose descriptor gives a range, with the last value it offers and what that value
// writes.
struct RangeCase {
  const char* name;
  uint32_t slot;
  uint32_t lastOffered;
  std::vector<Event> writes;
};

const RangeCase kRangeCases[] = {
    {"CPU Fan", 100, 1, {VariableWrite(kFanSetup, kSetupGuidText, 0, 1, 1)}},
    {"SYS Fan", 101, 1, {VariableWrite(kFanSetup, kSetupGuidText, 28, 1, 1)}},
    {"AUX1 Fan", 102, 1, {VariableWrite(kFanSetup, kSetupGuidText, 56, 1, 1)}},
    {"AUX2 Fan", 103, 1, {VariableWrite(kFanSetup, kSetupGuidText, 84, 1, 1)}},
    {"AUX3 Fan", 71, 1, {VariableWrite(kFanSetup, kSetupGuidText, 112, 1, 1)}},
    // Internal: the profile, then its no-profile switch.
    {"Set Turbo Profile",
     122,
     2,
     {VariableWrite(kOcmr, kOcmrGuidText, 48, 1, 2),
      VariableWrite(kOcmr, kOcmrGuidText, 49, 1, 0)}},
    {"Fast Boot", 161, 1, {VariableWrite("Setup", kSetupGuidText, 2, 1, 1)}},
    {"Boot mode afer G3", 162, 1, {VariableWrite("Setup", kSetupGuidText, 0xD00, 1, 1)}},
    // The default board holds byte 2 (on, mode flag clear): on stays 2.
    {"RGB LED S0 Switch", 165, 1, {VariableWrite("SetupLedData", kSetupGuidText, 3, 1, 2)}},
    {"RGB LED S5 Switch", 166, 1, {VariableWrite("SetupLedData", kSetupGuidText, 4, 1, 2)}},
};

// "Enter Bios Setting" has a switch's range, but its write asks for the setup screen whatever
// the value: the value reaches nothing.
constexpr uint32_t kEnterSetup = 160;

bool InTheseGroups(ItemId id) {
  switch (ItemGroup(id)) {
    case 0x00:
    case 0x04:
    case 0x06:
    case 0x10:
    case 0x11:
    case 0x13:
      return true;
    case 0x0B:
      return id < 0x0B060080 || id > 0x0B060083;  // the package power items have their own rules
    default:
      return false;
  }
}

class SettingValues : public ItemRigTest {
 protected:
  SettingValues()
      : ItemRigTest(nlohmann::json::object(), {GeneralChain, FanChain, HwmonChain, PowerChain,
                                               BootChain, WatchdogChain, LightingChain}) {}

  static ItemDescriptor Descriptor(uint32_t slot) {
    ItemDescriptor d{};
    ItemInSlot(slot)->GetInfo(&d);
    return d;
  }
};

TEST_F(SettingValues, AValuePastTheRangeTouchesNothingAndTheLastOneIsWritten) {
  for (const RangeCase& c : kRangeCases) {
    SCOPED_TRACE(c.name);
    const ItemDescriptor d = Descriptor(c.slot);
    EXPECT_STREQ(d.name, c.name);
    ASSERT_EQ(d.count, c.lastOffered + 1);
    const ItemStatus before = Get(c.slot);
    // The first value past the range, one whose low byte is in it, and the largest.
    for (uint32_t refused : {d.count, 0x100 | c.lastOffered, 0xFFFFFFFFu}) {
      for (uint32_t operation : {OPERATION_APPLY, 0u}) {
        SCOPED_TRACE("value " + std::to_string(refused) + ", operation " +
                     std::to_string(operation));
        const size_t mark = board.Log().Mark();
        const ItemStatus s = Set(c.slot, refused, operation);
        EXPECT_EQ(s.status, STATUS_OUT_OF_RANGE);
        EXPECT_EQ(s.value, refused);
        EXPECT_TRUE(board.Log().Since(mark).empty()) << "no variable request, lock or port";
      }
    }
    EXPECT_EQ(Get(c.slot).value, before.value) << "the refused values were not kept";
    const size_t mark = board.Log().Mark();
    EXPECT_EQ(Set(c.slot, c.lastOffered).status, STATUS_DONE);
    EXPECT_EQ(VariableEvents(mark), c.writes);
  }
}

TEST_F(SettingValues, EveryOtherItemWithARangeTakesNoValue) {
  for (uint32_t slot = 0; slot < ITEM_TABLE_SLOTS; ++slot) {
    if (ItemInSlot(slot) == nullptr) {
      continue;
    }
    const ItemDescriptor d = Descriptor(slot);
    const bool inTable = std::any_of(std::begin(kRangeCases), std::end(kRangeCases),
                                     [&](const RangeCase& c) { return c.slot == slot; });
    if (!InTheseGroups(d.id) || d.count == 0 || inTable) {
      continue;
    }
    SCOPED_TRACE("slot " + std::to_string(slot));
    if (slot == kEnterSetup) {
      // The same write for a value past the range as for none at all.
      for (uint32_t value : {0u, d.count}) {
        const size_t mark = board.Log().Mark();
        EXPECT_EQ(Set(slot, value, 0).status, STATUS_DONE);
        EXPECT_EQ(VariableEvents(mark).back(),
                  VariableWrite("OsIndications", kGlobalGuidText, 0, 1, 1));
      }
      continue;
    }
    // Readings, "New CPU Installed": nothing to write.
    const size_t mark = board.Log().Mark();
    EXPECT_EQ(Set(slot, d.count).status, STATUS_UNSUPPORTED);
    EXPECT_TRUE(board.Log().Since(mark).empty());
  }
}

// ---- the low-speed switches' [switch, mode] records ----

constexpr uint32_t kSwitchSlots[] = {77, 78, 79};  // SYS, AUX1, AUX2

ItemStatus WriteRecord(uint32_t slot, uint8_t on, uint8_t mode) {
  uint8_t record[2] = {on, mode};
  ItemStatus s{};
  s.status = STATUS_PENDING;
  s.buffer = record;
  s.bufferSize = sizeof record;
  SlotSetItem(slot, &s);
  s.buffer = nullptr;
  return s;
}

TEST_F(SettingValues, ASwitchOrModeTheLowSpeedSwitchDoesNotOfferTouchesNothing) {
  struct Record {
    uint8_t on;
    uint8_t mode;
  };
  const Record refused[] = {{2, 0}, {2, 1}, {0xFF, 0}, {0, 2}, {0, 0xFF}};
  for (uint32_t slot : kSwitchSlots) {
    for (const Record& r : refused) {
      SCOPED_TRACE("slot " + std::to_string(slot) + " [" + std::to_string(r.on) + ", " +
                   std::to_string(r.mode) + "]");
      const size_t mark = board.Log().Mark();
      const ItemStatus s = WriteRecord(slot, r.on, r.mode);
      EXPECT_EQ(s.status, STATUS_OUT_OF_RANGE);
      EXPECT_EQ(s.bufferSize, 18u);
      EXPECT_TRUE(board.Log().Since(mark).empty()) << "no lock, no Super I/O pass";
    }
    // The last mode offered with the switch off, and the switch on, whose mode is not used.
    for (const Record& r : {Record{0, 1}, Record{1, 0xFF}}) {
      SCOPED_TRACE("slot " + std::to_string(slot) + " [" + std::to_string(r.on) + ", " +
                   std::to_string(r.mode) + "]");
      EXPECT_EQ(WriteRecord(slot, r.on, r.mode).status, STATUS_DONE);
    }
  }
}

}  // namespace

}  // namespace setting_values_test
