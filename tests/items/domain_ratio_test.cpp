#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "items/overclocking/shared_globals.h"
#include "tests/items/processor_fixture.h"
#include "tests/items/slot_calls.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace domain_ratio_test {

namespace {

using ::testing::ElementsAre;

constexpr const char* kOcmrGuid = "A3A3B874-7636-4182-BA1E-F52C584494E3";
constexpr uint32_t kGraphics = 25;
constexpr uint32_t kRing = 31;
constexpr uint32_t kAvx = 32;
constexpr uint32_t kRatioMode = 119;
constexpr uint32_t kOcProfile = 120;

class DomainRatioTest : public ProcessorTest {
 protected:
  ItemStatus Get(uint32_t slot, uint32_t value = 0x1234) { return GetItemInSlot(slot, value); }
  ItemStatus Set(uint32_t slot, uint32_t value, uint32_t operation = OPERATION_APPLY) {
    return SetItemInSlot(slot, value, operation);
  }
  uint8_t MemoryControllerByte(uint32_t address) { return board->Memory().Read8(address); }
  int Ocmr(size_t offset) {
    return StoredVariableByte(*board, "VARSTORE_OCMR_SETTINGS_NAME", kOcmrGuid, offset);
  }
};

// ---- ring ----

TEST_F(DomainRatioTest, TheRingRangeComesFromItsCapabilityOrItsLimit) {
  struct Case {
    const char* name;
    const char* profile;
    bool registered;
    uint32_t count;
  };
  const Case cases[] = {
      {"unlocked: the capability's ratio", "{}", true, 60 - 8 + 1},
      {"locked: the ring's maximum", R"({"processor": {"msr": {"0x194": "0x0"}}})", true,
       47 - 8 + 1},
      {"no ring overclocking",
       R"({"processor": {"oc_mailbox": {"domains": {"2": {"capability_flags": 6}}}}})", false, 76},
      {"capability refused",
       R"({"processor": {"oc_mailbox": {"refuse": [{"command": 1, "domain": 2, "code": 4}]}}})",
       false, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.profile);
    EXPECT_EQ(Registered(0x030600FD), c.registered);
    EXPECT_EQ(Describe(kRing).count, c.count);
    EXPECT_EQ(Describe(kRing).base, 8u);
  }
}

TEST_F(DomainRatioTest, RingReadsAndWrites) {
  Build(R"({"processor": {"msr": {"0x620": "0x123400000000A5A5"}}})");
  // 0x25 = 37 in bits 6:0
  EXPECT_EQ(Get(kRing).value, 37u - 8u);
  const size_t mark = Mark();
  const ItemStatus status = Set(kRing, 40, 0);  // ratio 48, whatever the operation
  EXPECT_EQ(status.status, STATUS_DONE);
  EXPECT_THAT(MsrWrites(mark, 0x620), ElementsAre(0x123400000000B0B0u));
  EXPECT_THAT(Mailbox(mark), ElementsAre(Command(0x10, 2, 0, 0, 47), Command(0x11, 2, 48)));

  Build(R"({"processor": {"msr": {"0x620": "0x0805"}}})");
  EXPECT_EQ(Get(kRing).value, static_cast<uint32_t>(5 - 8)) << "a ratio below 8 reads negative";
}

// Every mailbox step of the ring write is checked, the completion code included: the register
// has been written by then, but a refused VF read sends no VF write (its zeroed record would
// wipe the ring's voltage target, mode and offset).
TEST_F(DomainRatioTest, ARingWriteFailsOnTheMailboxAfterTheRegister) {
  struct Case {
    const char* what;
    const char* profile;
    std::vector<uint32_t> commands;  // sent to the mailbox, in order
  };
  const Case cases[] = {
      {"answers that never settle",
       R"({"processor": {"oc_mailbox": {"unstable_answer": true}}})",
       {0x10}},
      {"VF read refused",
       R"({"processor": {"oc_mailbox": {"refuse": [{"command": "0x10", "domain": 2, "code": 4}]}}})",
       {0x10}},
      {"VF write refused",
       R"({"processor": {"oc_mailbox": {"refuse": [{"command": "0x11", "domain": 2, "code": 4}]}}})",
       {0x10, 0x11}},
      {"VF write unanswered",
       R"({"processor": {"oc_mailbox": {"unstable_answer": ["0x11"]}}})",
       {0x10, 0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(c.profile);
    const size_t mark = Mark();
    EXPECT_EQ(Set(kRing, 40).status, STATUS_FAILED);
    EXPECT_EQ(MsrWrites(mark, 0x620).size(), 1u) << "the register goes first";
    std::vector<uint32_t> commands;
    for (const vboard::Event& e : Mailbox(mark)) {
      commands.push_back(static_cast<uint32_t>(e.U("command")));
    }
    EXPECT_EQ(commands, c.commands);
  }
}

// A ratio the descriptor does not offer, or one past the register's 7-bit fields (the
// capability may allow more than 127), never reaches the register or the mailbox.
TEST_F(DomainRatioTest, ARingRatioNotOfferedOrPast127IsRefused) {
  struct Case {
    const char* what;
    const char* profile;
    uint32_t value;
    uint32_t status;
  };
  const char* wide =
      R"({"processor": {"oc_mailbox": {"domains": {"2": {"capability_ratio": 200}}}}})";
  const Case cases[] = {
      {"last offered", "{}", 52, STATUS_DONE},
      {"at count", "{}", 53, STATUS_OUT_OF_RANGE},
      {"-1", "{}", 0xFFFFFFFF, STATUS_OUT_OF_RANGE},
      {"ratio 127", wide, 119, STATUS_DONE},
      {"ratio 128, offered by the capability", wide, 120, STATUS_OUT_OF_RANGE},
      {"ratio 200", wide, 192, STATUS_OUT_OF_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(c.profile);
    const size_t mark = Mark();
    EXPECT_EQ(Set(kRing, c.value, 0).status, c.status);
    const bool written = c.status == STATUS_DONE;
    EXPECT_EQ(MsrWrites(mark, 0x620).size(), written ? 1u : 0u);
    EXPECT_EQ(Mailbox(mark).size(), written ? 2u : 0u);
  }
}

// ---- graphics ----

TEST_F(DomainRatioTest, TheGraphicsItemNeedsTheIntegratedDevice) {
  Build();
  EXPECT_TRUE(Registered(0x03010060));
  EXPECT_EQ(Describe(kGraphics).defaultValue, 0x17u - 1u);
  EXPECT_EQ(IGD_OR_OGD, 1);
  EXPECT_EQ(TurboProfileHideFlag, 1);

  Build(R"({"pci": {"functions": {"00:00.0": {"registers": {"0x54": "0xA1"}},
            "00:02.0": null}}})");
  EXPECT_FALSE(Registered(0x03010060));
  EXPECT_EQ(IGD_OR_OGD, 0);
  EXPECT_EQ(Describe(kGraphics).defaultValue, 0u);
}

// Two probes decide about the graphics items, and each hides different ones: the device's
// vendor (0:2.0) hides the graphics ratio and the graphics rail, the host bridge's enable bits
// (IGD_OR_OGD) hide the graphics load-line.
TEST_F(DomainRatioTest, TheVendorAndTheHostBridgeBitHideDifferentGraphicsItems) {
  struct Case {
    const char* what;
    const char* profile;
    bool ratioAndRail;  // "CPU Graphics Frequency" and "CPU Graphics Voltage" registered
    bool loadLine;      // "CPU Graphics Load-line Calibration" registered
  };
  const Case cases[] = {
      {"the board's own device", "{}", true, true},
      {"another vendor's device, enabled in the host bridge",
       R"({"pci": {"functions": {"00:02.0": {"vendor": "0x1002"}}}})", false, true},
      {"the device, disabled in the host bridge",
       R"({"pci": {"functions": {"00:00.0": {"registers": {"0x50": "0x000001C2"}}}}})", true,
       false},
      {"another vendor's device, disabled",
       R"({"pci": {"functions": {"00:00.0": {"registers": {"0x54": "0xA1"}},
                                 "00:02.0": {"vendor": "0x1002"}}}})",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(c.profile);
    RunGroupChain(LoadLineChain);
    EXPECT_EQ(Registered(0x03010060), c.ratioAndRail);
    EXPECT_EQ(Registered(0x03020061), c.ratioAndRail);
    EXPECT_EQ(Registered(0x0E08002A), c.loadLine);
    EXPECT_TRUE(Registered(0x0E080020)) << "the core's load-line is always offered";
  }
}

TEST_F(DomainRatioTest, GraphicsReadsFallBackToTheLimitAndThenTheDefault) {
  struct Case {
    const char* name;
    uint32_t maxRatio;
    const char* limit;
    uint32_t value;
  };
  const Case cases[] = {
      {"the processor's ratio", 30, "0x20", 29},
      {"no ratio: the limit byte", 0, "0x20", 0x20 - 1},
      {"no limit either: the default byte", 0, "0xFF", 0x17 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(std::string(R"({"processor": {"oc_mailbox": {"domains": {"1": {"max_ratio": )") +
          std::to_string(c.maxRatio) +
          R"(}}}}, "mmio": {"pages": {"memory controller": {"bytes": {"0x994": ")" + c.limit +
          R"("}}}}})");
    const ItemStatus status = Get(kGraphics);
    EXPECT_EQ(status.status, STATUS_DONE);
    EXPECT_EQ(status.value, c.value);
  }
  Build(R"({"processor": {"oc_mailbox": {"refuse": [{"command": "0x10", "code": 6}]}}})");
  EXPECT_EQ(Get(kGraphics).status, STATUS_FAILED);
}

TEST_F(DomainRatioTest, GraphicsWritesSaveTheRatioOnlyWithApply) {
  for (uint32_t operation : {0u, OPERATION_APPLY}) {
    SCOPED_TRACE(operation);
    Build();
    const size_t mark = Mark();
    const ItemStatus status = Set(kGraphics, 29, operation);  // ratio 30
    EXPECT_EQ(status.status, STATUS_DONE);
    EXPECT_EQ(status.value, 29u);
    EXPECT_EQ(status.operation, operation | 0x02);
    EXPECT_THAT(Mailbox(mark), ElementsAre(Command(0x10, 1, 0), Command(0x11, 1, 30)));
    EXPECT_EQ(MemoryControllerByte(0xFEDC5994), 30);
    EXPECT_EQ(Ocmr(51), operation != 0 ? 30 : 0);
    EXPECT_EQ(Variables(mark).size(), operation != 0 ? 1u : 0u);
  }
  // A refused write leaves the limit byte.
  Build(R"({"processor": {"oc_mailbox": {"refuse": [{"command": "0x11", "code": 6}]}}})");
  EXPECT_EQ(Set(kGraphics, 29).status, STATUS_FAILED);
  EXPECT_EQ(MemoryControllerByte(0xFEDC5994), 0xFF);
  EXPECT_EQ(Ocmr(51), 0);
}

// The graphics ratio's save goes to the firmware last: when the firmware cannot be reached the
// write fails, with the processor and the limit byte already set; without the save it succeeds.
TEST_F(DomainRatioTest, AGraphicsSaveTheFirmwareDoesNotTakeFailsTheWrite) {
  for (uint32_t operation : {0u, OPERATION_APPLY}) {
    SCOPED_TRACE(operation);
    Build(R"({"acpi": {"dsdt": {"names": {"RAMB": null}}}})");
    const size_t mark = Mark();
    const ItemStatus status = Set(kGraphics, 29, operation);
    EXPECT_EQ(status.status, operation != 0 ? STATUS_FAILED : STATUS_DONE);
    EXPECT_EQ(status.value, 29u);
    EXPECT_EQ(Mailbox(mark).size(), 2u);
    EXPECT_EQ(MemoryControllerByte(0xFEDC5994), 30);
  }
}

// ---- AVX offset ----

TEST_F(DomainRatioTest, TheAvxOffsetIsFiveBitsOfCommand0x1A) {
  Build(R"({"processor": {"oc_mailbox": {"avx_word": "0x80000061"}}})");
  EXPECT_EQ(Describe(kAvx).defaultValue, 3u);
  EXPECT_EQ(Get(kAvx).value, 3u);
  const size_t mark = Mark();
  EXPECT_EQ(Set(kAvx, 30, 0).status, STATUS_DONE);
  EXPECT_THAT(Mailbox(mark), ElementsAre(Command(0x1A, 0, 0, 0, 0x80000061),
                                         Command(0x1A, 0, 0x800003C1, 0, 0x800003C1)));
  // Offsets 0-30 are offered: 31 and anything wider never reach the mailbox.
  const size_t wide = Mark();
  EXPECT_EQ(Set(kAvx, 31, 0).status, STATUS_OUT_OF_RANGE);
  EXPECT_EQ(Set(kAvx, 0x21, 0).status, STATUS_OUT_OF_RANGE);
  EXPECT_TRUE(Mailbox(wide).empty());
}

// The offset that could not be read, or was not taken, is no success: STATUS_FAILED.
TEST_F(DomainRatioTest, AnAvxOffsetTheMailboxDidNotServeAnswersFailed) {
  struct Case {
    const char* what;
    const char* profile;
    size_t setCommands;  // sent by the write
  };
  const Case cases[] = {
      {"read and write refused",
       R"({"processor": {"oc_mailbox": {"refuse": [{"command": "0x1A", "code": 1}]}}})", 1},
      {"answers that never settle", R"({"processor": {"oc_mailbox": {"unstable_answer": true}}})",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(c.profile);
    EXPECT_EQ(Describe(kAvx).defaultValue, 0u);
    const ItemStatus read = Get(kAvx, 0x77);
    EXPECT_EQ(read.status, STATUS_FAILED);
    EXPECT_EQ(read.value, 0x77u) << "left as it came";
    const size_t mark = Mark();
    EXPECT_EQ(Set(kAvx, 4).status, STATUS_FAILED);
    EXPECT_EQ(Mailbox(mark).size(), c.setCommands) << "nothing written after a failed read";
  }
}

// ---- group 0x09 ----

TEST_F(DomainRatioTest, TheRatioModeReadsTwoAndIgnores255) {
  for (uint32_t stored : {0u, 1u, 3u}) {
    SCOPED_TRACE(stored);
    Build(R"({"variables": {"VARSTORE_OCMR_SETTINGS_NAME": {"bytes": {"53": )" +
          std::to_string(stored) + "}}}}");
    const ItemStatus status = Get(kRatioMode);
    EXPECT_EQ(status.value, 2u);
    EXPECT_EQ(status.status, STATUS_DONE);
  }
  const size_t mark = Mark();
  EXPECT_EQ(Set(kRatioMode, 255).status, STATUS_DONE);
  EXPECT_TRUE(Variables(mark).empty());
  EXPECT_EQ(Ocmr(53), 3);
  EXPECT_EQ(Set(kRatioMode, 1).status, STATUS_DONE);
  EXPECT_EQ(Ocmr(53), 1);
  EXPECT_EQ(Set(kRatioMode, 0, 0).status, STATUS_DONE);
  EXPECT_EQ(Ocmr(53), 1) << "stored only with OPERATION_APPLY";
}

// The two profile items answer from their variable byte: when the firmware cannot be reached,
// their reads fail instead of answering 2 or the cached nothing.
TEST_F(DomainRatioTest, TheProfileItemsFailWhenTheirVariableCannotBeRead) {
  Build(R"({"acpi": {"dsdt": {"names": {"RAMB": null}}}})");
  for (uint32_t slot : {kRatioMode, kOcProfile}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(Get(slot).status, STATUS_FAILED);
    EXPECT_EQ(Set(slot, 1).status, STATUS_FAILED);
  }
  EXPECT_EQ(Set(kRatioMode, 255).status, STATUS_DONE) << "no change needs no firmware";
}

TEST_F(DomainRatioTest, TheRatioModeNeedsProgrammableLimits) {
  Build();
  EXPECT_TRUE(Registered(0x09060001));
  Build(R"({"processor": {"msr": {"0xCE": "0x00002400"}}})");
  EXPECT_FALSE(Registered(0x09060001));
  EXPECT_NE(ItemInSlot(kRatioMode), nullptr);
}

TEST_F(DomainRatioTest, TheOverclockingProfileNeverReportsItsDefault) {
  Build();
  EXPECT_EQ(Describe(kOcProfile).defaultValue, 0u);
  ItemStatus status = Get(kOcProfile);
  EXPECT_EQ(status.value, 0u);
  EXPECT_EQ(status.status, STATUS_DONE) << "no default bit";
  status = Set(kOcProfile, 3);
  EXPECT_EQ(status.status, STATUS_DONE);
  EXPECT_EQ(Ocmr(0), 3);
  EXPECT_EQ(Get(kOcProfile).value, 3u);
}

}  // namespace

}  // namespace domain_ratio_test
