// Group 0x0B: the rows as built, the power-saving preset, the turbo profile and "System
// Performance".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/slots.h"
#include "items/overclocking/shared_globals.h"
#include "tests/items/item_rig.h"
#include "tests/items/unreachable_firmware.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace power_items_test {

namespace {

using vboard::Event;

// The debug texts from index `from` on.
std::vector<std::string> TracesSince(vboard::Board& board, size_t from) {
  // The result is a copy, so traces added later don't change it. `from` must not be greater than
  // the number of texts, or the range would start past its end; the callers take it from size()
  // before the action they watch.
  const auto& texts = board.Debug().Texts();
  return {texts.begin() + static_cast<std::ptrdiff_t>(from), texts.end()};
}

// Googletest makes a new fixture for each test, so every test starts from a newly attached power
// chain over the default board, and neither writes nor cached values carry over from one test to
// the next.
class PowerItemsTest : public ItemRigTest {
 protected:
  PowerItemsTest() : ItemRigTest(nlohmann::json::object(), {PowerChain}) {}
};

// Where an item's value lives in the variable store: the variable's name and GUID text, then
// offset and width in bytes.
struct Backing {
  const char* variable;  // null: no variable behind the item
  const char* guid;
  uint32_t offset;
  uint32_t width;
};

// What an item reports after attach, which can differ from the words its table gives. The five
// words in the middle follow the order flags, default, base, step, count.
struct PowerRow {
  uint32_t slot;
  uint32_t id;
  const char* name;
  ItemForm form;
  uint32_t flags, defaultValue, base, step, count;
  Backing backing;
};

// The null variable marks a row without a store field, and the row test then skips its store read.
constexpr Backing kNone = {nullptr, nullptr, 0, 0};
// The helpers for CpuSetup, PchSetup, SaSetup and Setup fix the width at one byte; a wider field
// would need a width parameter like that of Ocmr.
constexpr Backing Cpu(uint32_t offset) {
  return {"CpuSetup", kCpuSetupGuidText, offset, 1};
}
constexpr Backing Pch(uint32_t offset) {
  return {"PchSetup", kPchSetupGuidText, offset, 1};
}
constexpr Backing Sa(uint32_t offset) {
  return {"SaSetup", kSaSetupGuidText, offset, 1};
}
constexpr Backing Setup(uint32_t offset) {
  return {"Setup", kSetupGuidText, offset, 1};
}
// Some fields here take two bytes, such as Ocmr(1009, 2), so the width can be given.
constexpr Backing Ocmr(uint32_t offset, uint32_t width = 1) {
  return {kOcmr, kOcmrGuidText, offset, width};
}
// Uses the same GUID text as Ocmr; only the variable name tells the two apart.
constexpr Backing OcmrAp(uint32_t offset, uint32_t width = 1) {
  return {kOcmrAp, kOcmrGuidText, offset, width};
}

// Short names that keep the table readable. Only R rows are expected among the registered ids.
constexpr ItemForm R = ITEM_FORM_REGISTERED;
constexpr ItemForm I = ITEM_FORM_INTERNAL;
constexpr ItemForm H = ITEM_FORM_HIDDEN;

// The group in chain order, as the host (or, for hidden items, the slot) sees it after attach.
const PowerRow kPowerRows[] = {
    // slot, id, name, form, flags, default, base, step, count, backing
    {152, 0x0B0600A0, nullptr, R, 0x40000000, 3, 0, 0, 0, kNone},
    {153, 0x0B24FF00, nullptr, H, 0, 0, 0, 0, 0, Ocmr(48)},
    {154, 0x0B24FF16, nullptr, H, 0, 0, 0, 0, 0, Ocmr(49)},
    {121, 0x0B060001, "System Performance", R, 0x08000000, 0, 0, 0, 0, kNone},
    {122, 0x0B060024, "Set Turbo Profile", I, ITEM_FLAG_INTERNAL, 0, 0, 1, 3, kNone},
    {123, 0x0B070060, "Intel(R) SpeedStep(tm)", R, 0, 0, 0, 0, 0, Cpu(10)},
    {124, 0x0B070061, "CPU C states", R, 0, 0, 0, 0, 0, Cpu(21)},
    {125, 0x0B070062, "Package C State Limit", R, 0, 0, 0, 0, 0, Cpu(76)},
    {126, 0x0B070063, "PCI Express Native Power Management", R, 0, 0, 0, 0, 0, Setup(83)},
    {127, 0x0B070064, "Native ASPM", R, 0, 0, 0, 0, 0, Setup(84)},
    {128, 0x0B070065, "DMI Link ASPM Control", R, 0, 0, 0, 0, 0, Pch(1304)},
    {129, 0x0B070066, "ASPM", R, 0, 0, 0, 0, 0, Pch(284)},
    {130, 0x0B070067, "DMI ASPM", R, 0, 0, 0, 0, 0, Sa(174)},
    {131, 0x0B070068, "DMI Gen3 ASPM", R, 0, 0, 0, 0, 0, Sa(173)},
    {132, 0x0B070069, "PEG - ASPM", R, 0, 0, 0, 0, 0, Sa(891)},
    {133, 0x0B070070, "Hot Plug 1", R, 0, 0, 0, 0, 0, Pch(83)},
    {134, 0x0B070071, "Hot Plug 2", R, 0, 0, 0, 0, 0, Pch(84)},
    {135, 0x0B070072, "Hot Plug 3", R, 0, 0, 0, 0, 0, Pch(85)},
    {136, 0x0B070073, "Hot Plug 4", R, 0, 0, 0, 0, 0, Pch(86)},
    {137, 0x0B070074, "Hot Plug 5", R, 0, 0, 0, 0, 0, Pch(87)},
    {138, 0x0B070075, "Hot Plug 6", R, 0, 0, 0, 0, 0, Pch(88)},
    {139, 0x0B060055, "Set Power Save C-state", R, 0x08000000, 0, 0, 0, 0, kNone},
    {140, 0x0B24FF84, nullptr, H, 0, 0, 0, 0, 0, Ocmr(1009, 2)},
    {141, 0x0B24FF85, nullptr, H, 0, 0, 0, 0, 0, OcmrAp(14, 2)},
    {142, 0x0B24FF86, nullptr, H, 0, 0, 0, 0, 0, OcmrAp(16)},
    {143, 0x0B24FF87, nullptr, H, 0, 0, 0, 0, 0, OcmrAp(17)},
    {144, 0x0B24FF88, nullptr, H, 0, 0, 0, 0, 0, OcmrAp(18)},
    {145, 0x0B24FF89, nullptr, H, 0, 0, 0, 0, 0, Ocmr(1005, 2)},
    {146, 0x0B24FF8A, nullptr, H, 0, 0, 0, 0, 0, OcmrAp(12, 2)},
    {147, 0x0B24FF8B, nullptr, H, 0, 0, 0, 0, 0, OcmrAp(19)},
    {148, 0x0B060080, "PPT Ctrl", R, 0x08000000, 0, 0, 1, 2, kNone},
    {149, 0x0B060081, "PPT Limit[W]", R, 0x08000000, 0, 0, 1, 4096, kNone},
    {150, 0x0B060082, "PPT Value[W]", R, 0, 0, 0xFF000000, 100, 40951, kNone},
    {151, 0x0B060083, "PPT PS Flag", R, 0, 0, 0, 1, 2, kNone},
};

// Compares the build record with the table position by position, then asks each item for its
// descriptor and, where it has a store field, makes it read that field.
TEST_F(PowerItemsTest, EveryRowIsBuiltInChainOrderWithItsDescriptorFormAndVariableField) {
  // Has to stop the test on a mismatch, because the loop indexes the record by table position.
  ASSERT_EQ(ItemBuildRecord.count, std::size(kPowerRows));
  std::vector<uint32_t> registered;
  for (size_t i = 0; i < std::size(kPowerRows); ++i) {
    const PowerRow& row = kPowerRows[i];
    SCOPED_TRACE("slot " + std::to_string(row.slot));
    EXPECT_EQ(ItemBuildRecord.entries[i].slot, row.slot) << "position " << i;
    EXPECT_EQ(ItemBuildRecord.entries[i].form, row.form);
    // Collected in chain order, so the last check of the test covers the order of registration as
    // well as the set of ids.
    if (row.form == R) {
      registered.push_back(row.id);
    }

    // Starts out zeroed, so a word that GetInfo leaves alone compares as zero.
    ItemDescriptor d{};
    ItemInSlot(row.slot)->GetInfo(&d);
    EXPECT_EQ(d.id, row.id);
    if (row.name == nullptr) {
      EXPECT_EQ(d.name, nullptr);
    } else {
      ASSERT_NE(d.name, nullptr);
      EXPECT_STREQ(d.name, row.name);
    }
    EXPECT_EQ(d.flags, row.flags);
    EXPECT_EQ(d.defaultValue, row.defaultValue);
    EXPECT_EQ(d.base, row.base);
    EXPECT_EQ(d.step, row.step);
    EXPECT_EQ(d.count, row.count);
    EXPECT_EQ(d.options, nullptr);
    // The OR is zero only when both are zero.
    EXPECT_EQ(d.minimum | d.maximum, 0u);

    // Only rows with a variable are cast to C_STORED_ITEM and read.
    if (row.backing.variable != nullptr) {
      // Read the store directly, past any value the item already cached.
      const size_t mark = board.Log().Mark();
      uint32_t value = 0;
      EXPECT_TRUE(ItemInSlotAs<C_STORED_ITEM>(row.slot)->ReadValue(&value));
      const auto events = VariableEvents(mark);
      // One read must give exactly one variable event; the assertion also guards the use of
      // events[0] below.
      ASSERT_EQ(events.size(), 1u);
      // The expected value is taken from the event itself, so this pins variable, GUID, offset and
      // width but not what the default board holds. The check after it ties the logged value to
      // the one ReadValue returned.
      EXPECT_EQ(events[0],
                VariableRead(row.backing.variable, row.backing.guid, row.backing.offset,
                             row.backing.width, static_cast<uint32_t>(events[0].U("value"))));
      EXPECT_EQ(value, events[0].U("value"));
    }
  }
  EXPECT_EQ(RegisteredIds(), registered);
}

TEST_F(PowerItemsTest, TheTurboProfileStaysInternalWhileTheHideFlagIsSet) {
  // The precondition for the rest: the texts below are those of the hidden case.
  ASSERT_EQ(TurboProfileHideFlag, 1);
  const auto& texts = board.Debug().Texts();
  // A superset check, as the other items of the chain trace into the same texts.
  EXPECT_THAT(texts, ::testing::IsSupersetOf({"to initialize item 0B060024\r\n",
                                              "C_TURBO_PROFILE::C_TURBO_PROFILE\r\n",
                                              "register internal item 0B060024\r\n"}));
  // Contains compares whole strings, so the "register internal item" line does not count as a
  // match.
  EXPECT_THAT(texts, ::testing::Not(::testing::Contains("register item 0B060024\r\n")));
}

// One turbo profile write: what reaches the two settings bytes and what the caller gets back.
struct TurboCase {
  // `writes` is compared in order, and an empty list means that no variable event at all may
  // occur. `valueAfter` is the value in the returned record, which after an applied write is not
  // the profile asked for.
  const char* name;
  uint32_t value;
  uint32_t operation;
  std::vector<Event> writes;
  uint32_t valueAfter;
  uint32_t status = STATUS_DONE;
};

// An applied write goes to byte 48 with the profile and then to byte 49 with the switch. For
// profile 2 that is 2 and then 0, and the record comes back with 0, the value of the second write;
// for profile 0 it is 0 and then 1, and the record holds 1. A refused value comes back unchanged.
TEST_F(PowerItemsTest, TheTurboProfileWritesTheProfileAndItsNoProfileSwitch) {
  const TurboCase cases[] = {
      {"the last profile clears the switch",
       2,
       OPERATION_APPLY,
       {VariableWrite(kOcmr, kOcmrGuidText, 48, 1, 2),
        VariableWrite(kOcmr, kOcmrGuidText, 49, 1, 0)},
       0},
      {"profile 0 sets the switch",
       0,
       OPERATION_APPLY,
       {VariableWrite(kOcmr, kOcmrGuidText, 48, 1, 0),
        VariableWrite(kOcmr, kOcmrGuidText, 49, 1, 1)},
       1},
      {"without apply nothing is written", 1, 0, {}, 1},
      // Profiles past the three offered reach neither byte, whatever their low four bits.
      {"3 is past the profiles", 3, OPERATION_APPLY, {}, 3, STATUS_OUT_OF_RANGE},
      {"0x12 is refused, not cut to 2", 0x12, OPERATION_APPLY, {}, 0x12, STATUS_OUT_OF_RANGE},
      {"refused without apply too", 0x10, 0, {}, 0x10, STATUS_OUT_OF_RANGE},
  };
  // The cases run on one rig and their order counts, because the read after the loop depends on
  // what they leave behind.
  for (const TurboCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = board.Log().Mark();
    const ItemStatus status = Set(122, c.value, c.operation);
    EXPECT_EQ(status.status, c.status);
    EXPECT_EQ(status.value, c.valueAfter) << "the caller's record carries the second write";
    EXPECT_EQ(VariableEvents(mark), c.writes);
  }
  const ItemStatus get = Get(122);
  // Profile 1 was the last value accepted, though without apply, so it is what the item holds
  // while byte 48 was last written with 0. The three refused values after it have not replaced it.
  EXPECT_EQ(get.value, 1u);
  EXPECT_EQ(get.status, STATUS_DONE);
}

// The item starts at 0 and keeps only the low byte: 0x1234 is accepted with operation 0 and reads
// back as 0x34.
TEST_F(PowerItemsTest, SystemPerformanceHoldsTheLowByteWhateverTheOperation) {
  EXPECT_EQ(Get(121).value, 0u);
  const size_t mark = board.Log().Mark();
  EXPECT_EQ(Set(121, 0x1234, 0).status, STATUS_DONE);
  const ItemStatus get = Get(121);
  EXPECT_EQ(get.value, 0x34u);
  EXPECT_EQ(get.status, STATUS_DONE);
  // Looks at the whole log since the mark, not just at variable events.
  EXPECT_TRUE(board.Log().Since(mark).empty()) << "the value goes nowhere else";
}

// The sixteen settings of the preset, in slot order, for the preset on and off.
std::vector<Event> PresetWrites(bool on) {
  // Each pair is {on, off}. Entry 2 writes 6 for on and 255 for off, entry 6 writes 2 or 4, and
  // the last six entries write 0 either way.
  const uint32_t v[16][2] = {{1, 1}, {1, 255}, {6, 255}, {1, 1}, {1, 0}, {2, 0}, {2, 4}, {2, 0},
                             {2, 0}, {3, 0},   {0, 0},   {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  // Runs parallel to the values above and covers slots 123 to 138, so entry i is slot 123 + i.
  // Both arrays must change together.
  const Backing where[16] = {Cpu(10),  Cpu(21), Cpu(76), Setup(83), Setup(84), Pch(1304),
                             Pch(284), Sa(174), Sa(173), Sa(891),   Pch(83),   Pch(84),
                             Pch(85),  Pch(86), Pch(87), Pch(88)};
  std::vector<Event> out;
  out.reserve(16);
  for (int i = 0; i < 16; ++i) {
    // The width is 1 throughout, as all sixteen fields are single bytes.
    out.push_back(
        VariableWrite(where[i].variable, where[i].guid, where[i].offset, 1, v[i][on ? 0 : 1]));
  }
  return out;
}

// `on` picks the column of PresetWrites that the write must produce; `getAfter` is what the preset
// reads back as afterwards.
struct PresetCase {
  const char* name;
  uint32_t value;
  uint32_t operation;
  bool on;
  uint32_t getAfter;
};

// Unlike the turbo profile, the preset writes its settings even without apply. The value 0x100 has
// a zero low byte and still means on, so the whole value is tested, not its low byte.
TEST_F(PowerItemsTest, ThePresetWritesAllSixteenSettingsAndReadsBackFromTheirCaches) {
  const PresetCase cases[] = {
      {"on, without apply", 1, 0, true, 1},
      {"off", 0, OPERATION_APPLY, false, 0},
      {"any nonzero value is on", 0x100, OPERATION_APPLY, true, 1},
  };
  for (const PresetCase& c : cases) {
    SCOPED_TRACE(c.name);
    size_t mark = board.Log().Mark();
    EXPECT_EQ(Set(139, c.value, c.operation).status, STATUS_DONE);
    EXPECT_EQ(VariableEvents(mark), PresetWrites(c.on));

    // A new mark leaves the sixteen writes out, so the check at the end of the loop sees only what
    // the read causes.
    mark = board.Log().Mark();
    const ItemStatus get = Get(139);
    EXPECT_EQ(get.status, STATUS_DONE);
    EXPECT_EQ(get.value, c.getAfter);
    EXPECT_TRUE(VariableEvents(mark).empty()) << "the settings answer from their caches";
  }
}

// The preset counts as on only with "CPU C states" at 1 and "Package C State Limit" at 6. The
// default pair 1 and 8 fails on the second value, and the pair 0 and 6 at the end fails on the
// first.
TEST_F(PowerItemsTest, ThePresetIsOffUnlessTheCStatePairIsAtItsValues) {
  // The default board holds "CPU C states" 1 and "Package C State Limit" 8.
  const size_t mark = board.Log().Mark();
  const ItemStatus get = Get(139);
  EXPECT_EQ(get.value, 0u);
  // Nothing has cached these two settings yet, so the first read fetches both from the store, C
  // states first, and touches none of the other fourteen.
  EXPECT_EQ(VariableEvents(mark),
            (std::vector<Event>{VariableRead("CpuSetup", kCpuSetupGuidText, 21, 1, 1),
                                VariableRead("CpuSetup", kCpuSetupGuidText, 76, 1, 8)}));
  // The traced number is the package limit just read, not the 0 that the caller gets.
  EXPECT_THAT(board.Debug().Texts(), ::testing::Contains("C_POWER_SAVE_C_STATE get =0x8\r\n"));

  // Each setting is changed through its own item, and the preset must follow without being written
  // itself.
  Set(kSlotPackageCStateLimit, 6);
  EXPECT_EQ(Get(139).value, 1u);
  Set(kSlotCpuCStates, 0);
  EXPECT_EQ(Get(139).value, 0u);
}

// One read or write of an item and the lines it traces.
struct TraceCase {
  // `value` is used only when `write` is true.
  const char* name;
  uint32_t slot;
  bool write;
  uint32_t value;
  std::vector<std::string> traces;
};

// What each operation of the turbo profile and the preset traces, and nothing else.
TEST_F(PowerItemsTest, TheTurboProfileAndThePresetTraceTheirLinesInOrder) {
  // The order counts: the preset is written before it is read. The write traces the caller's 7 as
  // given, while the read traces 6, the package limit that the write stored. A refused turbo write
  // ends before the "Done" line.
  const TraceCase cases[] = {
      {"turbo read", 122, false, 0, {"C_TURBO_PROFILE::GetItem\r\n"}},
      {"turbo write",
       122,
       true,
       1,
       {"C_TURBO_PROFILE::SetItem\r\n", "apply TURBO_PROFILE_SETTINGS Done\r\n"}},
      {"turbo write refused", 122, true, 3, {"C_TURBO_PROFILE::SetItem\r\n"}},
      {"preset on", 139, true, 7, {"C_POWER_SAVE_C_STATE set =7\r\n"}},
      {"preset read after it", 139, false, 0, {"C_POWER_SAVE_C_STATE get =0x6\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so the exact comparison sees only the lines of that one operation.
    const size_t from = board.Debug().Texts().size();
    if (c.write) {
      Set(c.slot, c.value);
    } else {
      Get(c.slot);
    }
    EXPECT_EQ(TracesSince(board, from), c.traces);
  }
}

// ---- when no variable request reaches the firmware ----

// The turbo profile and the preset pass on the failure of the settings they write or read,
// and stop at the first: no "Done" line, no preset value made of zeros.
TEST(PowerUnreachableFirmware, TheProfileAndThePresetFailWithTheSettingsTheyUse) {
  // The "set" lines still appear because they are traced before the first setting is written. The
  // preset read traces nothing: it fails on "CPU C states", the first setting it needs, before it
  // gets to its "get" line.
  const TraceCase cases[] = {
      {"turbo profile write", 122, true, 1, {"C_TURBO_PROFILE::SetItem\r\n"}},
      {"turbo profile read: nothing behind it", 122, false, 0, {"C_TURBO_PROFILE::GetItem\r\n"}},
      {"preset on", 139, true, 1, {"C_POWER_SAVE_C_STATE set =1\r\n"}},
      {"preset off", 139, true, 0, {"C_POWER_SAVE_C_STATE set =0\r\n"}},
      {"preset read", 139, false, 0, {}},
      {"CPU C states read", 124, false, 0, {}},
  };
  OnEveryUnreachableBoard([&](const std::string& overrides) {
    // Built inside the callback, so each board gets a newly attached chain and no value cached
    // under another board can answer a read.
    ItemRig rig(nlohmann::json::parse(overrides), {PowerChain});
    for (const TraceCase& c : cases) {
      SCOPED_TRACE(c.name);
      const size_t mark = rig.board.Log().Mark();
      const size_t from = rig.board.Debug().Texts().size();
      const ItemStatus status = c.write ? rig.Set(c.slot, c.value) : rig.Get(c.slot);
      // The condition groups as (write or slot not 122). Only the turbo profile read is left as
      // done, because it answers from the item and needs no variable request.
      EXPECT_EQ(status.status, c.write || c.slot != 122 ? STATUS_FAILED : STATUS_DONE);
      EXPECT_TRUE(NothingReachedAndLockGivenBack(rig.board, mark, 0));
      EXPECT_EQ(TracesSince(rig.board, from), c.traces);
    }
  });
}

}  // namespace

}  // namespace power_items_test
