// The processor model: the overclocking mailbox as the register protocol it serves, its
// identification leaf and the profile's checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board/board.h"
#include "board/devices/processor.h"
#include "board/events.h"
#include "platform/driver.h"

namespace {

using vboard::Board;
using vboard::Processor;
using vboard::Profile;

constexpr uint64_t kRun = uint64_t{1} << 63;

uint64_t Word(uint8_t command, uint8_t domain, uint32_t data) {
  return kRun | static_cast<uint64_t>(domain) << 40 | static_cast<uint64_t>(command) << 32 | data;
}

class ProcessorModelTest : public ::testing::Test {
 protected:
  void Make(const std::string& patch) {
    guard.reset();
    board = std::make_unique<Board>(Profile::Parse(patch, "test profile"));
    guard.emplace(*board);
  }
  uint64_t Read() {
    uint64_t v = 0;
    TREL_ReadMSR(0x150, &v);
    return v;
  }
  void Write(uint64_t v) { TREL_WriteMSR(0x150, &v); }

  std::unique_ptr<Board> board = std::make_unique<Board>(Profile::Default());
  std::optional<vboard::ActiveBoardGuard> guard{std::in_place, *board};
};

TEST_F(ProcessorModelTest, TheBusyBitReadsOneForTheConfiguredPollsThenTheAnswer) {
  Make(R"({"processor": {"oc_mailbox": {"busy_polls": 3}}})");
  EXPECT_EQ(Read(), 0u) << "idle before any command";
  Write(Word(0x01, 2, 0));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Read(), Word(0x01, 2, 0)) << "poll " << i;
  }
  EXPECT_EQ(Read(), 0x73Cu) << "ratio 60 and the three flags";
  EXPECT_EQ(Read(), 0x73Cu) << "the answer stays";
}

TEST_F(ProcessorModelTest, AWriteWithoutTheRunBitIsNoCommand) {
  const size_t mark = board->Log().Mark();
  Write(Word(0x11, 0, 0x20) & ~kRun);
  EXPECT_TRUE(board->Log().Events(mark, "oc_mailbox").empty());
  EXPECT_EQ(board->Find<Processor>()->FindDomain(0)->maxRatio, 57);
}

TEST_F(ProcessorModelTest, CommandsAndTheirAnswers) {
  struct Case {
    uint8_t command;
    uint8_t domain;
    uint32_t data;
    uint64_t answer;  // completion code in bits 39:32
    const char* outcome;
  };
  const Case cases[] = {
      {0x10, 0, 0, 57, "served"},
      {0x11, 0, 0x3FF00000u | 0x12345u, 0, "served"},
      {0x10, 0, 0, 0x3FF00000u | 0x12345u, "served"},  // what the write left, 11+12+1+8 bits
      {0x14, 0, 0, 0x4, "served"},
      {0x15, 0, 0xFF, 0, "served"},
      {0x14, 0, 0, 0xC, "served"},  // only bits 2 and 3 are kept
      {0x1A, 0, 0, 1, "served"},    // bit 0 reads 1 on the default processor
      {0x1A, 0, 0x60, 0x60, "served"},
      {0x10, 9, 0, uint64_t{5} << 32, "no such domain"},
      {0x33, 0, 0, uint64_t{1} << 32, "unknown command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + " " + c.outcome);
    const size_t mark = board->Log().Mark();
    Write(Word(c.command, c.domain, c.data));
    Read();  // busy once
    EXPECT_EQ(Read(), c.answer);
    const auto events = board->Log().Events(mark, "oc_mailbox");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].U("command"), c.command);
    EXPECT_EQ(events[0].U("domain"), c.domain);
    EXPECT_EQ(events[0].U("data"), c.data);
    EXPECT_EQ(events[0].U("completion"), c.answer >> 32);
    EXPECT_EQ(events[0].S("outcome"), c.outcome);
  }
}

TEST_F(ProcessorModelTest, RefusalsStuckBusyAndUnsettledAnswers) {
  Make(
      R"({"processor": {"oc_mailbox": {"refuse": [{"command": "0x11", "domain": 2, "code": 7}]}}})");
  Write(Word(0x11, 2, 0x30));
  Read();
  EXPECT_EQ(Read(), uint64_t{7} << 32);
  EXPECT_EQ(board->Find<Processor>()->FindDomain(2)->maxRatio, 47)
      << "a refused write changes nothing";

  Make(R"({"processor": {"oc_mailbox": {"busy_polls": "forever"}}})");
  Write(Word(0x10, 0, 0));
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(Read() >> 63, 1u);
  }

  Make(R"({"processor": {"oc_mailbox": {"unstable_answer": true}}})");
  Write(Word(0x10, 0, 0));
  Read();
  const uint64_t first = Read();
  const uint64_t second = Read();
  EXPECT_NE(first >> 32, second >> 32);
  EXPECT_NE(static_cast<uint32_t>(first), static_cast<uint32_t>(second));

  // Only the listed commands' answers do not settle.
  Make(R"({"processor": {"oc_mailbox": {"unstable_answer": ["0x11"]}}})");
  for (const uint8_t command : {uint8_t{0x10}, uint8_t{0x11}}) {
    Write(Word(command, 0, 57));
    Read();
    const uint64_t a = Read();
    const uint64_t b = Read();
    EXPECT_EQ(a != b, command == 0x11) << int{command};
  }
}

// Each half of an answer that does not settle has its own switch, so that "both halves differ"
// can be told from "one half differs".
TEST_F(ProcessorModelTest, AnAnswerThatDoesNotSettleDiffersInTheHalvesTheProfileNames) {
  struct Case {
    const char* halves;
    bool high;
    bool low;
  };
  for (const Case& c : {Case{"", true, true}, Case{R"(, "unstable_low": false)", true, false},
                        Case{R"(, "unstable_high": false)", false, true}}) {
    SCOPED_TRACE(c.halves);
    Make(std::string(R"({"processor": {"oc_mailbox": {"unstable_answer": true)") + c.halves +
         "}}}");
    Write(Word(0x10, 0, 0));
    Read();
    const uint64_t first = Read();
    const uint64_t second = Read();
    EXPECT_EQ(first >> 32 != second >> 32, c.high);
    EXPECT_EQ(static_cast<uint32_t>(first) != static_cast<uint32_t>(second), c.low);
  }
}

TEST_F(ProcessorModelTest, AWriteWhileBusyIsNotTaken) {
  Make(R"({"processor": {"oc_mailbox": {"busy_polls": 2}}})");
  const size_t mark = board->Log().Mark();
  Write(Word(0x11, 2, 50));
  Write(Word(0x11, 2, 40));  // the processor still works on the first
  EXPECT_EQ(Read(), Word(0x11, 2, 50)) << "busy with the first command";
  Read();
  EXPECT_EQ(Read() >> 63, 0u);
  EXPECT_EQ(board->Find<Processor>()->FindDomain(2)->maxRatio, 50);
  Write(Word(0x11, 2, 40));  // ready again: taken
  Read();
  Read();
  Read();
  EXPECT_EQ(board->Find<Processor>()->FindDomain(2)->maxRatio, 40);
  const std::vector<vboard::Event> events = board->Log().Events(mark, "oc_mailbox");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].S("outcome"), "served");
  EXPECT_EQ(events[1].S("outcome"), "busy, not taken");
  EXPECT_EQ(events[1].U("data"), 40u);
  EXPECT_EQ(events[2].S("outcome"), "served");
  EXPECT_EQ(board->Find<Processor>()->CommandsServed(), 2u);

  Make(R"({"processor": {"oc_mailbox": {"busy_polls": "forever"}}})");
  Write(Word(0x10, 0, 0));
  Write(Word(0x11, 0, 30));
  EXPECT_EQ(Read(), Word(0x10, 0, 0)) << "the register still shows the first command";
  EXPECT_EQ(board->Find<Processor>()->FindDomain(0)->maxRatio, 57);
}

// A VF write whose ratio is above the one the domain's capabilities answer is refused with the
// invalid-value completion code and changes nothing; at the limit it is taken.
TEST_F(ProcessorModelTest, AVfWriteBeyondTheCapabilitiesIsAnInvalidValue) {
  struct Case {
    uint8_t domain;
    uint32_t ratio;
    uint64_t completion;
    uint8_t ratioAfter;
  };
  const Case cases[] = {
      {0, 80, 0, 80}, {0, 81, Processor::kInvalidValue, 57},
      {2, 60, 0, 60}, {2, 0xFF, Processor::kInvalidValue, 47},
      {4, 0, 0, 0},   {4, 1, Processor::kInvalidValue, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.domain) + " ratio " + std::to_string(c.ratio));
    Make("{}");
    Write(Word(0x11, c.domain, c.ratio | 0x100000));
    Read();
    EXPECT_EQ(Read() >> 32 & 0xFF, c.completion);
    EXPECT_EQ(board->Find<Processor>()->FindDomain(c.domain)->maxRatio, c.ratioAfter);
    if (c.completion != 0) {
      EXPECT_EQ(board->Find<Processor>()->FindDomain(c.domain)->mode, 0) << "nothing changes";
    }
  }
}

TEST_F(ProcessorModelTest, LeafSixCarriesTheTurboFlag) {
  uint32_t regs[4] = {};
  ExecuteCpuid(6, 0, regs);
  EXPECT_EQ(regs[0] & 2u, 2u);
  Make(R"({"processor": {"turbo_available": false}})");
  ExecuteCpuid(6, 0, regs);
  EXPECT_EQ(regs[0] & 2u, 0u);
}

TEST_F(ProcessorModelTest, TheHostsOwnInstructionAnswersWhenAsked) {
  Make(R"({"processor": {"cpuid_from_host": true}})");
  const size_t mark = board->Log().Mark();
  uint32_t regs[4] = {};
  ExecuteCpuid(0, 0, regs);
  uint32_t a = 0, b = 0, c = 0, d = 0;
  __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0), "c"(0));
  EXPECT_THAT(regs, ::testing::ElementsAre(a, b, c, d));
  EXPECT_EQ(board->Log().Count<vboard::logged::Cpuid>(), 0u);
  EXPECT_TRUE(board->Log().Since(mark).empty()) << "the instruction does not reach the board";
}

TEST_F(ProcessorModelTest, TheProfileIsChecked) {
  for (const char* bad : {
           R"({"processor": {"oc_mailbox": {"domains": {"0": {"voltage_target": 4096}}}}})",
           R"({"processor": {"oc_mailbox": {"domains": {"0": {"offset": 2048}}}}})",
           R"({"processor": {"oc_mailbox": {"domains": {"0": {"offset": -1025}}}}})",
           R"({"processor": {"oc_mailbox": {"domains": {"256": {}}}}})",
           R"({"processor": {"oc_mailbox": {"refuse": [{"command": 1, "code": 0}]}}})",
           R"({"processor": {"oc_mailbox": {"refuse": {}}}})",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Make(bad), vboard::ProfileError);
  }
  Make(R"({"processor": {"oc_mailbox": {"domains": {"0": {"offset": -51}}}}})");
  EXPECT_EQ(board->Find<Processor>()->FindDomain(0)->offset, 0x7CD);
}

}  // namespace
