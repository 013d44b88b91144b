#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "items/overclocking/core_ratio.h"
#include "tests/items/processor_fixture.h"
#include "tests/items/slot_calls.h"
#include "tests/items/unreachable_firmware.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace core_ratio_test {

namespace {

using ::testing::ElementsAre;

constexpr const char* kOcmrGuid = "A3A3B874-7636-4182-BA1E-F52C584494E3";
constexpr uint32_t kPerfSelect = 26;
constexpr uint32_t kEffSelect = 27;
constexpr uint32_t kDefaultRatio = 28;
constexpr uint32_t kPerfRatio = 29;
constexpr uint32_t kEffRatio = 30;
constexpr uint32_t kLive = 0x02;
constexpr uint32_t kSave = OPERATION_APPLY;

class CoreRatioTest : public ProcessorTest {
 protected:
  void Select(uint32_t slot, uint32_t selection) {
    ItemStatus status{};
    status.value = selection;
    SlotSetItem(slot, &status);
  }
  ItemStatus Get(uint32_t slot, uint32_t selection, uint32_t value = 0x1234) {
    Select(slot == kEffRatio ? kEffSelect : kPerfSelect, selection);
    return GetItemInSlot(slot, value);
  }
  ItemStatus Set(uint32_t slot, uint32_t selection, uint32_t value, uint32_t operation) {
    Select(slot == kEffRatio ? kEffSelect : kPerfSelect, selection);
    return SetItemInSlot(slot, value, operation);
  }
  int Saved(size_t offset) {
    return StoredVariableByte(*board, "VARSTORE_OCMR_SETTINGS_NAME", kOcmrGuid, offset);
  }
};

TEST_F(CoreRatioTest, TheConstructorsProbeBaseRatioAndRange) {
  struct Case {
    const char* name;
    const char* profile;
    uint32_t perfFlags, perfBase, perfCount;
    uint32_t effFlags, effBase, effCount;
  };
  // Default processor: non-turbo ratio 36, efficient-core base 27 (AP data), unlocked, the
  // cores' overclocking ratio 80; 0x1AD byte 0 is 57, 0x650 byte 0 is 43.
  const Case cases[] = {
      {"default", "{}", 0x40000000, 36, 45, 0x40000000, 27, 54},
      {"a ratio in 0x194 is the base of both", R"({"processor": {"msr": {"0x194": "0x000E2800"}}})",
       0x40000000, 40, 41, 0x40000000, 40, 41},
      {"turbo disabled: the fallbacks", R"({"processor": {"msr": {"0x194": "0x000E2800",
       "0x1A0": "0x4000850089"}}})",
       0x40000000, 36, 45, 0x40000000, 27, 54},
      {"locked: the ratio limits bound the range", R"({"processor": {"msr": {"0x194": "0x0"}}})",
       0x40000000, 36, 22, 0x40000000, 27, 17},
      {"limits not programmable: the fallbacks even with a ratio in 0x194",
       R"({"processor": {"msr": {"0xCE": "0x00002400", "0x194": "0x000E2800"}}})", 0x40000000, 36,
       45, 0x40000000, 27, 54},
      {"capabilities refused: the range stays", R"({"processor": {"oc_mailbox": {"refuse":
       [{"command": 1, "code": 9}]}}})",
       0x40000000, 36, 84, 0x40000000, 27, 84},
      {"capabilities unreadable: the range stays",
       R"({"processor": {"oc_mailbox": {"unstable_answer": true}}})", 0x40000000, 36, 84,
       0x40000000, 27, 84},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.profile);
    const ItemDescriptor perf = Describe(kPerfRatio);
    const ItemDescriptor eff = Describe(kEffRatio);
    EXPECT_EQ(perf.flags, c.perfFlags);
    EXPECT_EQ(perf.base, c.perfBase);
    EXPECT_EQ(perf.count, c.perfCount);
    EXPECT_EQ(eff.flags, c.effFlags);
    EXPECT_EQ(eff.base, c.effBase);
    EXPECT_EQ(eff.count, c.effCount);
    const ItemDescriptor def = Describe(kDefaultRatio);
    EXPECT_EQ(def.base, 8u);
    EXPECT_EQ(def.count, 76u);
    EXPECT_EQ(Describe(kPerfSelect).count, 8u);
    EXPECT_EQ(Describe(kEffSelect).count, 4u);
  }
}

TEST_F(CoreRatioTest, ReadsOfTheRatioItems) {
  struct Case {
    const char* name;
    const char* profile;
    uint32_t slot;
    uint32_t selection;
    uint32_t value;
  };
  const Case cases[] = {
      {"group 0 of the performance cores", "{}", kPerfRatio, 0, 57 - 36},
      {"group 3", "{}", kPerfRatio, 3, 55 - 36},
      {"efficient group 1", "{}", kEffRatio, 1, 43 - 27},
      {"the firmware's default of group 2", "{}", kDefaultRatio, 2, 55 - 8},
      {"the firmware's default of group 7", "{}", kDefaultRatio, 7, 53 - 8},
      {"selection 0xFF leaves the value", "{}", kPerfRatio, 0xFF, 0x1234},
      {"selection 8 leaves the value", "{}", kEffRatio, 8, 0x1234},
      {"turbo disabled reads 0", R"({"processor": {"msr": {"0x1A0": "0x4000850089"}}})", kPerfRatio,
       0, 0},
      {"turbo disabled, default item", R"({"processor": {"msr": {"0x1A0": "0x4000850089"}}})",
       kDefaultRatio, 0, 0},
      {"a ratio at the base reads 0", R"({"processor": {"msr": {"0x1AD": "0x24"}}})", kPerfRatio, 0,
       0},
      {"a ratio below the base reads 0", R"({"processor": {"msr": {"0x1AD": "0x10"}}})", kPerfRatio,
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.profile);
    const ItemStatus status = Get(c.slot, c.selection);
    EXPECT_EQ(status.status, STATUS_DONE);
    EXPECT_EQ(status.value, c.value);
  }
}

TEST_F(CoreRatioTest, AnApplyCommitWritesTheLimitsAndTheCoresMaximumRatio) {
  Build();
  EXPECT_EQ(Set(kPerfRatio, 0, 24, kLive).status, STATUS_DONE);  // 60
  EXPECT_EQ(Set(kPerfRatio, 5, 8, kLive).status, STATUS_DONE);   // 44
  // 250 + 36 is no ratio the item offers (it would be kept as 30): refused, nothing staged.
  EXPECT_EQ(Set(kPerfRatio, 6, 250, kLive).status, STATUS_OUT_OF_RANGE);
  EXPECT_EQ(PerfRatioLive[0], 60);
  EXPECT_EQ(PerfRatioLive[5], 44);
  EXPECT_EQ(PerfRatioLive[6], 0);
  const size_t mark = Mark();
  EXPECT_TRUE(MsrWrites(mark, 0x1AD).empty()) << "single groups are only staged";

  EXPECT_EQ(Set(kPerfRatio, 0xFF, 0, kLive).status, STATUS_DONE);
  EXPECT_THAT(MsrWrites(mark, 0x1AD), ElementsAre(0x35352C363737393Cu));
  EXPECT_THAT(Mailbox(mark), ElementsAre(Command(0x10, 0, 0, 0, 57), Command(0x11, 0, 60)));

  // Staged entries stay: the next commit writes them again.
  const size_t again = Mark();
  EXPECT_EQ(Set(kPerfRatio, 0xFF, 0, kLive).status, STATUS_DONE);
  EXPECT_THAT(MsrWrites(again, 0x1AD), ElementsAre(0x35352C363737393Cu));
}

TEST_F(CoreRatioTest, OnlyTheProcessorsGroupsCountForTheMaximum) {
  // Two performance-core groups: a higher ratio staged for group 5 still reaches 0x1AD.
  Build(R"({"variables": {"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME": {"bytes": {"0": 2}}}})");
  Set(kPerfRatio, 1, 14, kLive);  // 50
  Set(kPerfRatio, 5, 34, kLive);  // 70
  const size_t mark = Mark();
  Set(kPerfRatio, 0xFF, 0, kLive);
  EXPECT_THAT(MsrWrites(mark, 0x1AD), ElementsAre(0x3535463637373239u));
  EXPECT_EQ(Mailbox(mark).back(), Command(0x11, 0, 50));
}

TEST_F(CoreRatioTest, AGroupCountBeyondTheTableReadsOnlyTheTable) {
  Build(R"({"variables": {"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME": {"bytes": {"0": 200}}}})");
  EXPECT_EQ(PerfCoreCount, 200);
  Set(kPerfRatio, 7, 30, kLive);  // 66
  const size_t mark = Mark();
  Set(kPerfRatio, 0xFF, 0, kLive);
  EXPECT_EQ(Mailbox(mark).back(), Command(0x11, 0, 66));
}

TEST_F(CoreRatioTest, CommitsWithNothingStaged) {
  Build();
  const size_t mark = Mark();
  EXPECT_EQ(Set(kPerfRatio, 0xFF, 0, kLive).status, STATUS_DONE);
  EXPECT_THAT(MsrWrites(mark, 0x1AD), ElementsAre(0x3535363637373939u)) << "written back as read";
  EXPECT_EQ(Mailbox(mark).back(), Command(0x11, 0, 0)) << "the cores' maximum ratio becomes 0";

  Build(R"({"processor": {"msr": {"0x194": "0x0"}}})");
  const size_t locked = Mark();
  EXPECT_EQ(Set(kPerfRatio, 0xFF, 0, kLive).status, STATUS_DONE);
  EXPECT_EQ(MsrWrites(locked, 0x1AD).size(), 1u);
  EXPECT_TRUE(Mailbox(locked).empty()) << "a locked processor's mailbox is left alone";
}

TEST_F(CoreRatioTest, EfficientCoresCommitToTheirRegisterOnly) {
  Build();
  Set(kEffRatio, 2, 10, kLive);  // 37
  const size_t mark = Mark();
  EXPECT_EQ(Set(kEffRatio, 0xFF, 0, kLive).status, STATUS_DONE);
  EXPECT_THAT(MsrWrites(mark, 0x650), ElementsAre(0x2A2A2A2A2A252B2Bu));
  EXPECT_TRUE(MsrWrites(mark, 0x1AD).empty());
  EXPECT_TRUE(Mailbox(mark).empty());
}

TEST_F(CoreRatioTest, AFailedMailboxStepFailsTheCommitAfterTheRegisterWrite) {
  Build(R"({"processor": {"oc_mailbox": {"refuse": [{"command": "0x11", "code": 2}]}}})");
  Set(kPerfRatio, 0, 24, kLive);
  const size_t mark = Mark();
  EXPECT_EQ(Set(kPerfRatio, 0xFF, 0, kLive).status, STATUS_FAILED);
  EXPECT_EQ(MsrWrites(mark, 0x1AD).size(), 1u);
}

TEST_F(CoreRatioTest, AnUnreadAnswerToTheMaximumRatioWriteIsNoSuccess) {
  Build(R"({"processor": {"oc_mailbox": {"unstable_answer": [17]}}})");
  Set(kPerfRatio, 0, 24, kLive);
  EXPECT_EQ(Set(kPerfRatio, 0xFF, 0, kLive).status, STATUS_FAILED);
}

TEST_F(CoreRatioTest, SaveThenApplySavesAgainAndOnlyTheSecondApplyReachesTheProcessor) {
  Build();
  EXPECT_EQ(Set(kPerfRatio, 1, 10, kSave).status, STATUS_DONE);  // 46 for group 1
  EXPECT_EQ(PerfRatioSaved[1], 46);
  EXPECT_EQ(PerfRatioLive[1], 0);

  size_t mark = Mark();
  ItemStatus commit = Set(kPerfRatio, 0xFF, 0, kSave);
  // group 1's saved ratio is byte 55; then the ratio mode (byte 53) becomes 2
  EXPECT_EQ(Saved(55), 46);
  EXPECT_EQ(Saved(53), 2);
  EXPECT_EQ(Variables(mark).size(), 3u) << "the ratio, the mode's read, the mode's write";
  EXPECT_EQ(commit.value, 46u) << "the caller's record holds the last nested write";
  EXPECT_TRUE(MsrWrites(mark, 0x1AD).empty());

  // The apply right after the save writes the saved ratios again, with OPERATION_APPLY.
  mark = Mark();
  commit = Set(kPerfRatio, 0xFF, 0, kLive);
  EXPECT_EQ(commit.operation, OPERATION_APPLY);
  EXPECT_EQ(Variables(mark).size(), 1u);
  EXPECT_EQ(Variables(mark)[0].U("offset"), 55u);
  EXPECT_TRUE(MsrWrites(mark, 0x1AD).empty());
  EXPECT_TRUE(Mailbox(mark).empty());

  // The second apply reaches the registers.
  mark = Mark();
  Set(kPerfRatio, 0xFF, 0, kLive);
  EXPECT_TRUE(Variables(mark).empty());
  EXPECT_EQ(MsrWrites(mark, 0x1AD).size(), 1u);
}

TEST_F(CoreRatioTest, SelectionsThatAreNoGroupFailAWrite) {
  Build();
  for (uint32_t operation : {kLive, kSave}) {
    for (uint32_t selection : {8u, 0x80u, 0xFEu}) {
      SCOPED_TRACE(std::to_string(operation) + " " + std::to_string(selection));
      const size_t mark = Mark();
      EXPECT_EQ(Set(kPerfRatio, selection, 10, operation).status, STATUS_FAILED);
      EXPECT_TRUE(MsrWrites(mark, 0x1AD).empty());
      EXPECT_TRUE(Variables(mark).empty());
    }
  }
  for (uint32_t k = 0; k < CORE_GROUPS; ++k) {
    EXPECT_EQ(PerfRatioLive[k] | PerfRatioSaved[k], 0);
  }
  // Neither bit: nothing staged, nothing written.
  EXPECT_EQ(Set(kPerfRatio, 0, 10, 0).status, STATUS_DONE);
  EXPECT_EQ(PerfRatioLive[0] | PerfRatioSaved[0], 0);
}

// A ratio the item does not offer is refused when it would be staged, with either bit: nothing
// is staged, SwPatchFlag stays, and a commit of it cannot follow. A commit (selection 0xFF)
// does not use the value.
TEST_F(CoreRatioTest, ARatioTheItemDoesNotOfferIsNeverStaged) {
  struct Case {
    const char* what;
    uint32_t slot;
    uint32_t value;
    uint32_t status;
  };
  // Default processor: performance ratios 36 + 0..44, efficient ratios 27 + 0..53.
  const Case cases[] = {
      {"performance, last offered", kPerfRatio, 44, STATUS_DONE},
      {"performance, at count", kPerfRatio, 45, STATUS_OUT_OF_RANGE},
      {"performance, 250", kPerfRatio, 250, STATUS_OUT_OF_RANGE},
      {"performance, -1", kPerfRatio, 0xFFFFFFFF, STATUS_OUT_OF_RANGE},
      {"efficient, last offered", kEffRatio, 53, STATUS_DONE},
      {"efficient, at count", kEffRatio, 54, STATUS_OUT_OF_RANGE},
  };
  for (const Case& c : cases) {
    for (uint32_t operation : {kLive, kSave}) {
      SCOPED_TRACE(std::string(c.what) + (operation == kLive ? ", apply" : ", save"));
      Build();
      const bool perf = c.slot == kPerfRatio;
      EXPECT_EQ(Set(c.slot, 3, c.value, operation).status, c.status);
      const uint8_t staged = (perf ? (operation == kLive ? PerfRatioLive : PerfRatioSaved)
                                   : (operation == kLive ? EffRatioLive : EffRatioSaved))[3];
      const uint32_t base = perf ? 36 : 27;
      EXPECT_EQ(staged, c.status == STATUS_DONE ? c.value + base : 0u);
      // The commit that follows: after a staged save it saves again (SwPatchFlag 1); after a
      // refused one it reaches the register as on a fresh load (SwPatchFlag 0).
      const size_t mark = Mark();
      EXPECT_EQ(Set(c.slot, 0xFF, 0xFFFFFFFF, kLive).status, STATUS_DONE);
      const bool savedAgain = operation == kSave && c.status == STATUS_DONE;
      EXPECT_EQ(MsrWrites(mark, perf ? 0x1AD : 0x650).size(), savedAgain ? 0u : 1u);
    }
  }
}

// A selection that is no group fails the write and still moves SwPatchFlag as the bit says: a
// refused save makes the next apply commit save again, a refused apply lets it reach the
// processor.
TEST_F(CoreRatioTest, SwPatchFlagFollowsARefusedSelection) {
  struct Case {
    const char* what;
    std::vector<uint32_t> before;  // operations of writes with selection 8, in turn
    size_t registerWrites;         // by the apply commit that follows
    size_t variableWrites;
  };
  const Case cases[] = {
      {"refused save", {kSave}, 0, 1},
      {"refused apply after a save", {kSave, kLive}, 1, 0},
      {"refused apply", {kLive}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build();
    EXPECT_EQ(Set(kPerfRatio, 2, 10, kSave).status, STATUS_DONE);    // 46 saved for group 2
    EXPECT_EQ(Set(kPerfRatio, 0xFF, 0, kLive).status, STATUS_DONE);  // saves again, flag 0
    for (uint32_t operation : c.before) {
      EXPECT_EQ(Set(kPerfRatio, 8, 10, operation).status, STATUS_FAILED);
    }
    const size_t mark = Mark();
    EXPECT_EQ(Set(kPerfRatio, 0xFF, 0, kLive).status, STATUS_DONE);
    EXPECT_EQ(MsrWrites(mark, 0x1AD).size(), c.registerWrites);
    size_t writes = 0;
    for (const vboard::Event& e : Variables(mark)) {
      writes += e.S("command") == "write";
    }
    EXPECT_EQ(writes, c.variableWrites);
  }
}

// The efficient cores' save commit: each saved group's byte (72 + group), then the efficient
// ratio mode (byte 71) read and set to 2; the performance cores' bytes stay.
TEST_F(CoreRatioTest, TheEfficientSaveCommitWritesItsGroupsAndItsRatioMode) {
  Build();
  EXPECT_EQ(Set(kEffRatio, 0, 5, kSave).status, STATUS_DONE);   // 32
  EXPECT_EQ(Set(kEffRatio, 2, 10, kSave).status, STATUS_DONE);  // 37
  const size_t mark = Mark();
  const ItemStatus commit = Set(kEffRatio, 0xFF, 0, kSave);
  EXPECT_EQ(commit.status, STATUS_DONE);
  EXPECT_EQ(Saved(72), 32);
  EXPECT_EQ(Saved(74), 37);
  EXPECT_EQ(Saved(71), 2);
  std::vector<std::pair<std::string, uint32_t>> requests;
  for (const vboard::Event& e : Variables(mark)) {
    requests.emplace_back(e.S("command"), static_cast<uint32_t>(e.U("offset")));
  }
  EXPECT_EQ(requests, (std::vector<std::pair<std::string, uint32_t>>{
                          {"write", 72}, {"write", 74}, {"read", 71}, {"write", 71}}));
  EXPECT_TRUE(MsrWrites(mark, 0x650).empty());
  EXPECT_EQ(Saved(53), 0) << "the performance cores' mode is left alone";
}

// The commits that save report a nested write the firmware did not take: the saves of a save
// commit and of the apply right after it, and the ratio mode's write.
TEST_F(CoreRatioTest, ASaveTheFirmwareDoesNotTakeFailsTheCommit) {
  for (uint32_t slot : {kPerfRatio, kEffRatio}) {
    SCOPED_TRACE(slot);
    Build(R"({"acpi": {"dsdt": {"names": {"RAMB": null}}}})");
    EXPECT_EQ(Set(slot, 1, 10, kSave).status, STATUS_DONE) << "staging touches no firmware";
    EXPECT_EQ(Set(slot, 0xFF, 0, kSave).status, STATUS_FAILED);
    EXPECT_EQ(Set(slot, 0xFF, 0, kLive).status, STATUS_FAILED) << "the save again";
  }
}

TEST_F(CoreRatioTest, TheDefaultRatioTakesNoWrite) {
  Build();
  const size_t mark = Mark();
  EXPECT_EQ(Set(kDefaultRatio, 0, 10, kLive | kSave).status, STATUS_UNSUPPORTED);
  EXPECT_TRUE(Mailbox(mark).empty());
  EXPECT_TRUE(MsrWrites(mark, 0x1AD).empty());
}

// With the group count and the firmware's defaults out of reach at load: the default ratio is
// not answered, and an apply commit writes the limit register but leaves the cores' maximum
// ratio alone (the highest of no known groups would be 0) and fails. Efficient cores need no
// count.
TEST_F(CoreRatioTest, GroupsAndDefaultsNotReadAtLoadAreNotUsed) {
  OnEveryUnreachableBoard([&](const std::string& overrides) {
    Build(overrides);
    EXPECT_EQ(PerfCoreCountRead, 0);
    EXPECT_EQ(Get(kDefaultRatio, 0).status, STATUS_FAILED);
    Set(kPerfRatio, 0, 24, kLive);
    size_t mark = Mark();
    EXPECT_EQ(Set(kPerfRatio, 0xFF, 0, kLive).status, STATUS_FAILED);
    EXPECT_EQ(MsrWrites(mark, 0x1AD).size(), 1u);
    EXPECT_TRUE(Mailbox(mark).empty());
    Set(kEffRatio, 2, 10, kLive);
    mark = Mark();
    EXPECT_EQ(Set(kEffRatio, 0xFF, 0, kLive).status, STATUS_DONE);
    EXPECT_EQ(MsrWrites(mark, 0x650).size(), 1u);
  });
}

}  // namespace

}  // namespace core_ratio_test
