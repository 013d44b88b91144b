/*
 * Drives the internal voltage items against the board's simulated processor and checks the status
 * and buffer they hand back, the mailbox commands they send and the debug texts they leave. A test
 * builds a board from JSON overrides, takes a mark, calls an item through its slot and then looks
 * at the mailbox events since that mark, so the mark has to follow the build. A read fills an
 * image of three fields, while a write takes a list of field and index pairs. Indexes step in
 * millivolts but the processor's words use units, 1024 of them to 1000 mV, so expected values are
 * rounded between the two.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <vector>

#include "items/overclocking/internal_voltage.h"
#include "tests/items/processor_fixture.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace internal_voltage_test {

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Ends both the read image and a write list. It ends a list where a field number is expected; in
// the index place it is taken as an index, and the system agent case with -1 is refused for it.
constexpr uint32_t kEnd = 0xFFFFFFFF;

struct VoltageItem {
  uint32_t slot;
  ItemId id;
  // Carried by the VF commands 0x10 and 0x11. The FIVR commands 0x14 and 0x15 go to domain 0
  // whichever item is written.
  uint32_t domain;
};
constexpr VoltageItem kCore{33, 0x030D0012, 0};
constexpr VoltageItem kSystemAgent{34, 0x030D0022, 4};
constexpr VoltageItem kL2{35, 0x030D0026, 5};
constexpr VoltageItem kRing{36, 0x030D0028, 2};

class InternalVoltageTest : public ProcessorTest {
 protected:
  // A processor whose domain `domain` holds these VF settings (in the word's units).
  static std::string Domain(uint32_t domain, const std::string& fields) {
    return R"({"processor": {"oc_mailbox": {"domains": {")" + std::to_string(domain) + R"(": )" +
           fields + "}}}}";
  }
  // The size in bytes is passed apart from the vector so that a test can claim too little room. It
  // must not claim more than `words` holds, as the item writes through the raw pointer. PENDING
  // goes in first, so a status the item did not set stays visible.
  ItemStatus Read(const VoltageItem& item, uint32_t bufferSize, std::vector<uint32_t>& words) {
    ItemStatus status{};
    status.status = STATUS_PENDING;
    status.bufferSize = bufferSize;
    status.buffer = words.data();
    ItemInSlot(item.slot)->GetItem(&status);
    return status;
  }
  // The list is a copy that ends with this call, and the returned buffer pointer still refers to
  // it: callers may use the status word but not the buffer.
  ItemStatus Write(const VoltageItem& item, std::vector<uint32_t> list) {
    ItemStatus status{};
    status.status = STATUS_PENDING;
    status.bufferSize = static_cast<uint32_t>(list.size() * 4);
    status.buffer = list.data();
    ItemInSlot(item.slot)->SetItem(&status);
    return status;
  }
};

// Each field takes seven words (field, index, flags, default, base, step, count), and with the end
// word that makes 22 words or 88 bytes. The index is the distance from the base in millivolts:
// offset field 0x401 is -1023 units or -999 mV, index 0; target 1229 is 1200 mV, index 950 over
// base 250. A target of 0 reads as index 0, not as -250.
TEST_F(InternalVoltageTest, TheImageIsThreeFieldsAndTheListEnd) {
  struct Case {
    VoltageItem item;
    const char* vf;
    std::array<uint32_t, 3> indexes;      // offset, target, mode
    // The offset base -999 stands as 0x00FFFC19, its low 24 bits with the top byte 0, and not as
    // 0xFFFFFC19. A negative system agent index, in contrast, fills all 32 bits.
    std::array<uint32_t, 3> offsetWords;  // base, step, count
    std::array<uint32_t, 4> targetWords;  // default, base, step, count
  };
  const Case cases[] = {
      // offset 0x401 = -999 mV, target 1229 units = 1200 mV over base 250
      {kCore,
       R"({"voltage_target": 1229, "mode": 1, "offset": 1025})",
       {0, 950, 1},
       {0x00FFFC19, 1, 1999},
       {750, 250, 1, 1671}},
      // system agent: the index is the offset itself; a negative offset reads negative
      {kSystemAgent,
       R"({"offset": -51})",
       {static_cast<uint32_t>(-50), 0, 0},
       {0, 1, 1000},
       {300, 700, 1, 701}},
      {kSystemAgent,
       R"({"offset": 51, "voltage_target": 717})",
       {50, 0, 0},
       {0, 1, 1000},
       {300, 700, 1, 701}},
      // a target equal to the base reads as index 0; offset +999 mV reads 1998
      {kL2,
       R"({"voltage_target": 717, "offset": 1023})",
       {1998, 0, 0},
       {0x00FFFC19, 1, 1999},
       {750, 700, 1, 1101}},
      {kRing, R"({"voltage_target": 0})", {999, 0, 0}, {0x00FFFC19, 1, 1999}, {750, 250, 1, 1671}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.item.id) + " " + c.vf);
    Build(Domain(c.item.domain, c.vf));
    std::vector<uint32_t> words(30, 0xCCCCCCCC);
    const size_t mark = Mark();
    // bufferSize carries the room going in, here 120 bytes, and the bytes used coming back.
    const ItemStatus status = Read(c.item, 120, words);
    EXPECT_EQ(status.status, STATUS_DONE);
    EXPECT_EQ(status.bufferSize, 88u);
    const uint32_t f = 0x08000000;
    std::vector<uint32_t> expected = {0,
                                      c.indexes[0],
                                      f,
                                      0,
                                      c.offsetWords[0],
                                      c.offsetWords[1],
                                      c.offsetWords[2],
                                      1,
                                      c.indexes[1],
                                      f,
                                      c.targetWords[0],
                                      c.targetWords[1],
                                      c.targetWords[2],
                                      c.targetWords[3],
                                      2,
                                      c.indexes[2],
                                      f,
                                      0,
                                      0,
                                      1,
                                      2,
                                      kEnd};
    expected.resize(30, 0xCCCCCCCC);  // nothing beyond the 88 bytes
    EXPECT_THAT(words, ElementsAreArray(expected));
    ASSERT_EQ(Mailbox(mark).size(), 1u) << "one transaction per read";
    EXPECT_EQ(Mailbox(mark)[0].U("command"), 0x10u);
    EXPECT_EQ(Mailbox(mark)[0].U("domain"), c.item.domain);
  }
}

// There is no partial image: with 87 bytes nothing is written, and bufferSize keeps the caller's
// number instead of naming the 88 it would take.
TEST_F(InternalVoltageTest, AReadNeedsRoomForTheWholeImage) {
  Build();
  for (uint32_t size : {0u, 87u, 88u, 200u}) {
    SCOPED_TRACE(size);
    std::vector<uint32_t> words(50, 0xCCCCCCCC);
    const ItemStatus status = Read(kCore, size, words);
    if (size < 88) {
      EXPECT_EQ(status.status, STATUS_BUFFER_TOO_SMALL);
      EXPECT_EQ(status.bufferSize, size);
      EXPECT_EQ(words[0], 0xCCCCCCCCu);
    } else {
      EXPECT_EQ(status.status, STATUS_DONE);
      EXPECT_EQ(status.bufferSize, 88u);
      EXPECT_EQ(words[21], kEnd);
      EXPECT_EQ(words[22], 0xCCCCCCCCu);
    }
  }
  // A buffer size without a buffer is no room at all.
  ItemStatus status{};
  status.bufferSize = 88;
  ItemInSlot(kCore.slot)->GetItem(&status);
  EXPECT_EQ(status.status, STATUS_BUFFER_TOO_SMALL);
}

// The VF word holds the ratio in bits 7:0, the target in 19:8, the mode in bit 20 and the signed
// offset in 31:21. A write replaces the whole word, so it is read first and the ratio and unlisted
// fields are carried over. Target index 50 on the cores is 250 + 50 = 300 mV or 307 units, which
// gives 57 | 307 << 8.
TEST_F(InternalVoltageTest, AWriteIsFivrReadAndWriteThenVfReadAndWrite) {
  struct Case {
    const char* name;
    VoltageItem item;
    std::vector<uint32_t> list;
    const char* msr194;  // the unlock field is bits 19:17
    uint32_t data;       // the VF word written
  };
  // The cores' domain starts at ratio 57, the ring's at 47, the others at 0.
  const Case cases[] = {
      {"offset index 0 is -999 mV", kCore, {0, 0, kEnd}, "0x000E0000", 57u | 0x401u << 21},
      {"offset index 1998 is +999 mV", kCore, {0, 1998, kEnd}, "0x000E0000", 57u | 0x3FFu << 21},
      {"offset index 999 is 0", kCore, {0, 999, kEnd}, "0x000E0000", 57u},
      {"system agent offset is the index", kSystemAgent, {0, 50, kEnd}, "0x000E0000", 51u << 21},
      {"target index n is base + n mV", kCore, {1, 50, kEnd}, "0x000E0000", 57u | 307u << 8},
      {"target index 0 is target 0", kRing, {1, 0, kEnd}, "0x000E0000", 47u},
      {"L2 target base is 700", kL2, {1, 300, 2, 1, kEnd}, "0x000E0000", 1024u << 8 | 1u << 20},
      {"the last of a field counts", kCore, {2, 1, 2, 0, 7, 5, kEnd}, "0x000E0000", 57u},
      {"locked, mode 0: no target", kCore, {1, 50, 0, 1000, kEnd}, "0x0", 57u | 1u << 21},
      {"locked, mode 1: target kept",
       kCore,
       {1, 50, 2, 1, kEnd},
       "0x0",
       57u | 307u << 8 | 1u << 20},
      {"an empty list writes back what was read", kCore, {kEnd}, "0x000E0000", 57u},
      {"no terminator: the buffer's end ends the list",
       kCore,
       {1, 50},
       "0x000E0000",
       57u | 307u << 8},
      {"an odd word after the last pair is no pair",
       kCore,
       {1, 50, 1},
       "0x000E0000",
       57u | 307u << 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the three unlock bits set (0x000E0000) a target is sent in mode 0 too. With them clear
    // it is sent in mode 1 but dropped in mode 0, while the offset still goes out: index 1000 is
    // +1 mV, one unit, so 57 | 1 << 21.
    Build(std::string(R"({"processor": {"msr": {"0x194": ")") + c.msr194 +
          R"("}, "oc_mailbox": {"fivr": "0xC"}}})");
    const size_t mark = Mark();
    const ItemStatus status = Write(c.item, c.list);
    EXPECT_EQ(status.status, STATUS_DONE);
    const uint32_t vf = c.item.domain == 0 ? 57 : (c.item.domain == 2 ? 47 : 0);
    // ElementsAre fixes the order as well as the number of commands. The FIVR answer 0xC has bits
    // 2 and 3 set; the 0x4 written back keeps bit 2 and clears bit 3.
    EXPECT_THAT(Mailbox(mark), ElementsAre(Command(0x14, 0, 0, 0, 0xC), Command(0x15, 0, 0x4),
                                           Command(0x10, c.item.domain, 0, 0, vf),
                                           Command(0x11, c.item.domain, c.data)));
  }
}

// An index its field does not offer would reach the processor as another voltage: offset
// index 1999 encodes to field 0x400 (-1000 mV, read back as 0), a target index of 3750 or more
// wraps the 12-bit field. The whole list is refused before the first mailbox command.
TEST_F(InternalVoltageTest, AListWithAnIndexItsFieldDoesNotOfferIsRefusedBeforeTheMailbox) {
  struct Case {
    const char* name;
    VoltageItem item;
    std::vector<uint32_t> list;
    uint32_t status;
  };
  // The last index of a field is its count less one: 1998 of 1999 offsets, 999 of 1000 for the
  // system agent, 1670 of 1671 targets. Indexes are unsigned, so -1 arrives as 0xFFFFFFFF, far
  // past the end. A good pair ahead of a bad one is not applied either.
  const Case cases[] = {
      {"offset 1998, the last", kCore, {0, 1998, kEnd}, STATUS_DONE},
      {"offset 1999", kCore, {0, 1999, kEnd}, STATUS_OUT_OF_RANGE},
      {"offset 2000 after a good target", kCore, {1, 50, 0, 2000, kEnd}, STATUS_OUT_OF_RANGE},
      {"system agent offset 999, the last", kSystemAgent, {0, 999, kEnd}, STATUS_DONE},
      {"system agent offset 1000", kSystemAgent, {0, 1000, kEnd}, STATUS_OUT_OF_RANGE},
      {"system agent offset -1", kSystemAgent, {0, 0xFFFFFFFF, kEnd}, STATUS_OUT_OF_RANGE},
      {"target 1670, the last", kRing, {1, 1670, 2, 1, kEnd}, STATUS_DONE},
      {"target 1671", kRing, {1, 1671, 2, 1, kEnd}, STATUS_OUT_OF_RANGE},
      {"target 3760", kCore, {1, 3760, 2, 1, kEnd}, STATUS_OUT_OF_RANGE},
      {"L2 target 1101", kL2, {1, 1101, kEnd}, STATUS_OUT_OF_RANGE},
      {"mode 1", kCore, {2, 1, kEnd}, STATUS_DONE},
      {"mode 2", kCore, {2, 2, kEnd}, STATUS_OUT_OF_RANGE},
      {"an unknown field is skipped, whatever its index", kCore, {7, 5000, kEnd}, STATUS_DONE},
      {"after the end nothing counts", kCore, {kEnd, 5000}, STATUS_DONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    const size_t mark = Mark();
    EXPECT_EQ(Write(c.item, c.list).status, c.status);
    // Four commands are the full write sequence; none at all means that the FIVR steps were not
    // started either.
    EXPECT_EQ(Mailbox(mark).size(), c.status == STATUS_DONE ? 4u : 0u);
  }
}

// A failed VF read ends the write before 0x11, since without that word the ratio and the unlisted
// fields would not be known.
TEST_F(InternalVoltageTest, RefusedOrUnreadStepsOfAWrite) {
  struct Case {
    // unstable_answer names commands in decimal: 20 is 0x14 and 17 is 0x11.
    const char* mailbox;  // the processor's faults
    uint32_t status;
    std::vector<uint32_t> commands;
    uint32_t fivrWritten;
  };
  const Case cases[] = {
      // the FIVR steps never stop the write; a failed FIVR read writes both bits 0
      {R"("refuse": [{"command": "0x14", "code": 3}])", STATUS_DONE, {0x14, 0x15, 0x10, 0x11}, 0},
      {R"("refuse": [{"command": "0x15", "code": 3}])", STATUS_DONE, {0x14, 0x15, 0x10, 0x11}, 4},
      {R"("refuse": [{"command": "0x10", "code": 3}])", STATUS_FAILED, {0x14, 0x15, 0x10}, 4},
      {R"("refuse": [{"command": "0x11", "domain": 0, "code": 3}])",
       STATUS_FAILED,
       {0x14, 0x15, 0x10, 0x11},
       4},
      // readings that disagree store no completion code: an unread FIVR answer writes both bits
      // 0, an unread answer to the VF write is no success
      {R"("unstable_answer": [20])", STATUS_DONE, {0x14, 0x15, 0x10, 0x11}, 0},
      {R"("unstable_answer": [17])", STATUS_FAILED, {0x14, 0x15, 0x10, 0x11}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mailbox);
    Build(std::string(R"({"processor": {"oc_mailbox": {)") + c.mailbox + "}}}");
    const size_t mark = Mark();
    const size_t texts = board->Debug().Texts().size();
    EXPECT_EQ(Write(kCore, {0, 999, kEnd}).status, c.status);
    std::vector<uint32_t> commands;
    for (const vboard::Event& e : Mailbox(mark)) {
      commands.push_back(static_cast<uint32_t>(e.U("command")));
    }
    EXPECT_EQ(commands, c.commands);
    for (const vboard::Event& e : Mailbox(mark)) {
      // The FIVR data is compared where the processor served the command, so the row that refuses
      // 0x15 is passed over here.
      if (e.U("command") == 0x15 && e.S("outcome") == "served") {
        EXPECT_EQ(e.U("data"), c.fivrWritten);
      }
    }
    EXPECT_GT(board->Debug().Texts().size(), texts);
  }
}

// 22 words are exactly the 88 bytes needed, so the failure comes from the refused command and not
// from the size. The GetItem text stands last because it follows the inner call, also when that
// call failed.
TEST_F(InternalVoltageTest, AFailedReadTracesTheCompletionCodeAndStops) {
  Build(R"({"processor": {"oc_mailbox": {"refuse": [{"command": "0x10", "code": "0x1B"}]}}})");
  const size_t texts = board->Debug().Texts().size();
  std::vector<uint32_t> words(22, 0xCCCCCCCC);
  EXPECT_EQ(Read(kRing, 88, words).status, STATUS_FAILED);
  EXPECT_EQ(words[0], 0xCCCCCCCCu);
  const std::vector<std::string> traced(board->Debug().Texts().begin() + texts,
                                        board->Debug().Texts().end());
  EXPECT_THAT(traced, ElementsAre("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage\r\n",
                                  "C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! "
                                  "error code:0x1B \r\n",
                                  "C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem case 0x030D0028\r\n"));
}

// The settings are traced after the list has been applied to what was read, so they include fields
// the list does not name: the system agent's offset of -51 units shows up as 0xFFFFFFCE, which is
// -50 mV.
TEST_F(InternalVoltageTest, AWriteTracesEachPairAndTheSettingsItSends) {
  struct Case {
    VoltageItem item;
    const char* pair;  // the system agent's pair text has one space less
  };
  for (const Case& c : {Case{kCore, "*ptr  : 0x1, *(ptr + 1)  : 0x32\r\n"},
                        Case{kSystemAgent, "*ptr  : 0x1, *(ptr + 1) : 0x32\r\n"}}) {
    SCOPED_TRACE(c.item.id);
    Build(R"({"processor": {"oc_mailbox": {"domains": {"4": {"offset": -51}}}}})");
    const size_t texts = board->Debug().Texts().size();
    EXPECT_EQ(Write(c.item, {1, 50, kEnd}).status, STATUS_DONE);
    const std::vector<std::string> traced(board->Debug().Texts().begin() + texts,
                                          board->Debug().Texts().end());
    const bool sa = c.item.domain == 4;
    char target[64];
    // Traced in millivolts, 700 + 50 for the system agent and 250 + 50 for the cores, not in the
    // units of the VF word, where 300 mV is 307.
    std::snprintf(target, sizeof target, "VfItem.VfSettings.VoltageTarget  = 0x%X\r\n",
                  sa ? 750u : 300u);
    char item[64];
    std::snprintf(item, sizeof item, "C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem case 0x%08X\r\n",
                  c.item.id);
    EXPECT_THAT(traced, ElementsAre("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage\r\n", c.pair,
                                    "VfItem.VfSettings.VoltageTargetMode  = 0x0\r\n", target,
                                    sa ? "VfItem.VfSettings.MaxOcRatio  = 0x0\r\n"
                                       : "VfItem.VfSettings.MaxOcRatio  = 0x39\r\n",
                                    sa ? "VfItem.VfSettings.VoltageOffset  = 0xFFFFFFCE\r\n"
                                       : "VfItem.VfSettings.VoltageOffset  = 0x0\r\n",
                                    item));
  }
}

// The id is none of the four items'. The buffer has room for the image, and the write gets an
// empty list, which a known item accepts with four commands, so both failures come from the id.
TEST_F(InternalVoltageTest, AnItemOfAnotherIdFailsWithoutMailboxTraffic) {
  Build();
  const ItemDescriptor other{0x030D0099, "other", 0x08000000, 0, 0, 0, 0, nullptr, 0, 0};
  alignas(
      C_GROUP3_CPU_INTERNAL_VOLTAGE) unsigned char memory[sizeof(C_GROUP3_CPU_INTERNAL_VOLTAGE)];
  auto* item = new (memory) C_GROUP3_CPU_INTERNAL_VOLTAGE(&other);
  const size_t mark = Mark();
  std::vector<uint32_t> words(22);
  for (bool write : {false, true}) {
    ItemStatus status{};
    status.status = STATUS_PENDING;
    status.bufferSize = 88;
    status.buffer = words.data();
    if (write) {
      words[0] = kEnd;
      item->SetItem(&status);
    } else {
      item->GetItem(&status);
    }
    EXPECT_EQ(status.status, STATUS_FAILED);
  }
  EXPECT_TRUE(Mailbox(mark).empty());
}

// Building and registering are separate steps: with byte 1 at 0 the L2 item still fills its slot
// but is not registered. A slot that is not null therefore does not show that the host knows the
// item. The core and ring items do not depend on that byte.
TEST_F(InternalVoltageTest, TheL2ItemNeedsEfficientCores) {
  Build();
  EXPECT_TRUE(Registered(kL2.id));
  Build(R"({"variables": {"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME": {"bytes": {"1": 0}}}})");
  EXPECT_FALSE(Registered(kL2.id));
  EXPECT_NE(ItemInSlot(kL2.slot), nullptr) << "built all the same";
  EXPECT_TRUE(Registered(kCore.id));
  EXPECT_TRUE(Registered(kRing.id));
}

}  // namespace

}  // namespace internal_voltage_test
