/*
 * Exercises the overclocking mailbox code in three layers: the voltage conversions alone, the
 * 64-bit command words alone, then whole transactions against the simulated board's register
 * 0x150. The transaction tests boot a board, take a log mark, make a call and look at the register
 * accesses after the mark, so the mark has to follow the boot and any preparatory call. Two
 * outcomes are kept apart: the return value tells whether the exchange itself worked, the
 * completion value what the processor answered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "items/overclocking/oc_mailbox.h"
#include "platform/hardware.h"
#include "tests/items/processor_fixture.h"

namespace {

namespace logged = vboard::logged;

TEST(VoltageEncodings, TargetsAndOffsetsAtTheirEnds) {
  // One unit is 1/1024 V. 300 mV is 300 * 1.024 = 307.2 and becomes 307; 5000 mV is first held to
  // 4095 mV, so it ends on the same 4193 units.
  struct Case {
    uint32_t mv;
    uint32_t units;
  };
  // Encoding rounds to the nearest unit; 4095 mV is the most a target can ask.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{300, 307}, Case{1000, 1024}, Case{4095, 4193},
                        Case{5000, 4193}}) {
    EXPECT_EQ(EncodeVoltageTarget(c.mv), c.units) << c.mv << " mV";
  }
  // Decoding takes 12 bits, so its largest input is 0xFFF: 4095 * 1000 / 1024 = 3999.02, read as
  // 3999 mV. The encoder's 4193 for 4095 mV lies above that range.
  for (const Case& c :
       {Case{0, 0}, Case{1, 1}, Case{300, 307}, Case{1000, 1024}, Case{3999, 0xFFF}}) {
    EXPECT_EQ(DecodeVoltageTarget(c.units), c.mv) << c.units << " units";
  }

  struct Offset {
    int16_t mv;
    int32_t units;
    uint32_t field;  // the 11 bits the word carries
  };
  // Offsets are signed and bounded to 1024 units either way. -999 mV gives -1023, whose low 11
  // bits are 2048 - 1023 = 0x401. Both bounds share the bit pattern 0x400, so the sign is lost
  // there.
  for (const Offset& c :
       {Offset{0, 0, 0}, Offset{-999, -1023, 0x401}, Offset{999, 1023, 0x3FF},
        Offset{-1, -1, 0x7FF}, Offset{1500, 1024, 0x400}, Offset{-1500, -1024, 0x400}}) {
    EXPECT_EQ(EncodeVoltageOffset(c.mv), c.units) << c.mv << " mV";
    EXPECT_EQ(static_cast<uint32_t>(EncodeVoltageOffset(c.mv)) & 0x7FF, c.field) << c.mv << " mV";
  }
  struct Decoded {
    uint32_t field;
    int32_t mv;
  };
  // The inverse direction sign-extends the 11 bits: 0x401 is -1023 units or -999 mV. The ambiguous
  // pattern 0x400 decodes to 0 rather than to either bound.
  for (const Decoded& c : {Decoded{0, 0}, Decoded{0x401, -999}, Decoded{0x3FF, 999},
                           Decoded{0x7FF, -1}, Decoded{0x400, 0}}) {
    EXPECT_EQ(DecodeVoltageOffset(c.field), c.mv) << "field " << c.field;
  }
}

TEST(OcMailboxCommand, WordsOfEachCommand) {
  OcCapabilities caps{};
  caps.DomainId = 2;
  VfItem vf{};
  vf.DomainId = 5;
  vf.Selector = 3;
  vf.VfSettings = {0x2F, 1, 300, -999};
  FivrConfig fivr{1, 1};
  struct Case {
    uint8_t command;
    const void* record;
    uint64_t word;
  };
  // The command sits in bits 39-32, the domain in bits 47-40 and the selector from bit 48 up; the
  // low half is data. A read (0x10, 0x14) leaves the data zero even when the record holds
  // settings, while 0x15 carries the two flags as bits 2 and 3, hence 0xC.
  const Case cases[] = {
      {0x01, &caps, 0x0000020100000000},
      {0x10, &vf, 0x0003051000000000},
      // ratio 0x2F, target 307 units, mode 1, offset 0x401
      {0x11, &vf, 0x0003051100000000 | 0x2F | 307u << 8 | 1u << 20 | 0x401u << 21},
      {0x14, &fivr, 0x0000001400000000},
      {0x15, &fivr, 0x000000150000000C},
      {0x1A, &vf, 0},
      {0x12, &vf, 0},
  };
  for (const Case& c : cases) {
    // A non-zero start value shows that the builder writes the word even for 0x1A and 0x12, which
    // must come out as 0.
    uint64_t word = 0xDEADBEEF;
    BuildOcMailboxCommand(c.record, &word, c.command);
    EXPECT_EQ(word, c.word) << "command " << int{c.command};
  }
}

class OcMailboxTest : public ProcessorTest {};

TEST_F(OcMailboxTest, OneTransactionIsWriteWaitAndTwoReadingsTenMillisecondsApart) {
  Boot();
  const size_t mark = Mark();
  const uint64_t start = board->Clock().Now();
  VfItem vf{};
  vf.DomainId = 0;
  uint32_t completion = 0xFF;
  EXPECT_EQ(GetVfItem(&vf, &completion), 0u);
  EXPECT_EQ(completion, 0u);
  EXPECT_EQ(vf.VfSettings.MaxOcRatio, 57);
  EXPECT_THAT(Mailbox(mark), ::testing::ElementsAre(Command(0x10, 0, 0, 0, 57, "served")));

  // wait (ready at once), write, wait (busy once, then ready), first and second reading
  std::vector<std::pair<char, uint64_t>> msrAccesses;
  for (const vboard::Access& a : board->Log().Since(mark)) {
    if (const auto* r = a.As<logged::MsrRead>()) {
      msrAccesses.emplace_back('r', r->value);
    } else if (const auto* w = a.As<logged::MsrWrite>()) {
      msrAccesses.emplace_back('w', w->value);
    }
  }
  // Bit 63 is the run/busy bit and 0x10 is the command. The processor clears the bit when it has
  // answered, which leaves the ratio 57 in the data half.
  const uint64_t run = 0x8000001000000000;
  EXPECT_THAT(msrAccesses,
              ::testing::ElementsAre(std::pair{'r', uint64_t{0}}, std::pair{'w', run},
                                     std::pair{'r', run}, std::pair{'r', uint64_t{57}},
                                     std::pair{'r', uint64_t{57}}, std::pair{'r', uint64_t{57}}));
  EXPECT_GE(board->Clock().Now() - start, 10u + 3u);
}

TEST_F(OcMailboxTest, FaultsOfTheProcessor) {
  struct Case {
    const char* name;
    const char* profile;
    uint32_t result;
    uint32_t completion;  // 0xAA: not stored
    size_t msrReads;
    bool afterAnother;  // a transaction ran just before
  };
  // Five reads make up an undisturbed transaction: one in the first wait, two in the second, two
  // readings. With 999 busy polls the second wait takes 1000 reads, so 1 + 1000 + 2 = 1003; when
  // it never gets ready both waits run out, 1000 + 1000 + 2 = 2002.
  const Case cases[] = {
      {"refused", R"({"processor": {"oc_mailbox": {"refuse": [{"command": "0x10", "code": 7}]}}})",
       0, 7, 5, false},
      {"refused on this domain only",
       R"({"processor": {"oc_mailbox": {"refuse": [{"command": "0x10", "domain": 1, "code": 7}]}}})",
       0, 0, 5, false},
      {"no such domain", R"({"processor": {"oc_mailbox": {"domains": {"0": null}}}})", 0, 5, 5,
       false},
      // after a command that never completes, each wait gives up after 1000 polls; the command
      // is still written and read back
      {"busy forever", R"({"processor": {"oc_mailbox": {"busy_polls": "forever"}}})", EFI_TIMEOUT,
       0x10, 2002, true},
      {"slow but in time", R"({"processor": {"oc_mailbox": {"busy_polls": 999}}})", 0, 0, 1003,
       false},
      {"answer does not settle", R"({"processor": {"oc_mailbox": {"unstable_answer": true}}})",
       EFI_INVALID_PARAMETER, 0xAA, 5, false},
      // one half differing is not a disagreement: the first reading counts (its completion
      // code flipped when the high half does not settle)
      {"only the completion code does not settle",
       R"({"processor": {"oc_mailbox": {"unstable_answer": true, "unstable_low": false}}})", 0, 1,
       5, false},
      {"only the data word does not settle",
       R"({"processor": {"oc_mailbox": {"unstable_answer": true, "unstable_high": false}}})", 0, 0,
       5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot(c.profile);
    // The first wait can only time out if the register is already busy, so a transaction has to be
    // left hanging before the mark.
    if (c.afterAnother) {
      VfItem first{};
      uint32_t ignored = 0;
      GetVfItem(&first, &ignored);
    }
    const size_t mark = Mark();
    VfItem vf{};
    uint32_t completion = 0xAA;
    EXPECT_EQ(GetVfItem(&vf, &completion), c.result);
    EXPECT_EQ(completion, c.completion);
    EXPECT_EQ(Count<logged::MsrRead>(mark, 0x150), c.msrReads);
    EXPECT_EQ(Count<logged::MsrWrite>(mark, 0x150), 1u);
    // A refusal returns 0 with a non-zero completion, so a caller must check both before using the
    // record.
    if (c.result != 0 || c.completion != 0) {
      EXPECT_EQ(vf.VfSettings.MaxOcRatio, 0) << "a failed read leaves the record";
    }
  }
}

TEST_F(OcMailboxTest, ASecondWaitThatTimesOutIsNotTheResult) {
  // The processor stays busy past the second wait: the readings still agree, the first wait
  // found it ready, so the transaction succeeds with what the register shows.
  Boot(R"({"processor": {"oc_mailbox": {"busy_polls": 1500}}})");
  // After the write come 1000 polls of the second wait and two readings, all still busy. That uses
  // 1002 of the 1500 busy polls and leaves 498, few enough for the next wait to reach the ready
  // one.
  uint32_t data = 0;
  uint32_t completion = 0xAA;
  EXPECT_EQ(OcMailboxRead(0x10, &data, &completion), 0u);
  EXPECT_EQ(completion, 0x10u) << "the command byte of the busy register";
  const size_t mark = Mark();
  EXPECT_EQ(OcMailboxWaitReady(), 0u);
  EXPECT_EQ(Count<logged::MsrRead>(mark, 0x150), 1500u - 1002u + 1u)
      << "the polls the transaction left, then the ready one";
}

TEST_F(OcMailboxTest, WritesChangeTheDomainAndReadsAnswerIt) {
  Boot();
  VfItem vf{};
  vf.DomainId = 2;
  // The values survive the rounding both ways: 1200 mV is stored as 1229 units and -100 mV as
  // -102, and these decode to 1200 and -100 again.
  vf.VfSettings = {50, 1, 1200, -100};
  uint32_t completion = 0xAA;
  EXPECT_EQ(SetVfItem(vf, &completion), 0u);
  EXPECT_EQ(completion, 0u);
  VfItem back{};
  back.DomainId = 2;
  EXPECT_EQ(GetVfItem(&back, &completion), 0u);
  EXPECT_EQ(back.VfSettings.MaxOcRatio, 50);
  EXPECT_EQ(back.VfSettings.VoltageTargetMode, 1);
  EXPECT_EQ(back.VfSettings.VoltageTarget, 1200);
  EXPECT_EQ(back.VfSettings.VoltageOffset, -100);

  OcCapabilities caps{};
  caps.DomainId = 2;
  EXPECT_EQ(GetOcCapabilities(&caps, &completion), 0u);
  EXPECT_EQ(caps.MaxOcRatio, 60);
  EXPECT_EQ(caps.RatioOcFlag, 1);
  EXPECT_EQ(caps.Bit9Flag, 1);
  EXPECT_EQ(caps.Bit10Flag, 1);

  FivrConfig fivr{};
  EXPECT_EQ(GetFivrConfig(&fivr, &completion), 0u);
  EXPECT_EQ(fivr.Bit2, 1);
  EXPECT_EQ(fivr.Bit3, 0);
  // Both flags change in opposite directions, so swapped bits or a write that was dropped would
  // show in the reading after it.
  EXPECT_EQ(SetFivrConfig({0, 1}, &completion), 0u);
  EXPECT_EQ(GetFivrConfig(&fivr, &completion), 0u);
  EXPECT_EQ(fivr.Bit2, 0);
  EXPECT_EQ(fivr.Bit3, 1);
}

}  // namespace
