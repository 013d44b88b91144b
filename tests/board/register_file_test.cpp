#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "board/board.h"
#include "board/register_file.h"
#include "platform/driver.h"

namespace vboard {
namespace {

// A register's stored value, by name.
uint32_t Value(const RegisterFile& file, const char* name) {
  return file.Get(file.HandleOf(name));
}

// A status/control chip of four registers, one of each kind of bit.
RegisterFile Chip(RegisterFile::Unlisted unlisted = RegisterFile::Unlisted::Zero) {
  return RegisterFile(0x10,
                      {
                          //  name    offset width reset       read-only   w1c
                          {"STS", 0x00, 2, 0x00FF, 0xFF00, 0x00FF},
                          {"CTL", 0x02, 2, 0x1234},
                          {"ID", 0x04, 1, 0xA5, 0xFF},
                          {"MIX", 0x08, 4, 0x8000000F, 0x80000000, 0x0000000F},
                      },
                      unlisted);
}

TEST(RegisterFileTest, WritesApplyTheMasksOfEachRow) {
  struct Case {
    const char* what;
    uint32_t offset;
    unsigned size;
    uint32_t value;
    const char* reg;
    uint32_t expected;
  };
  const Case cases[] = {
      {"writing 1 clears a status bit", 0x00, 2, 0x0003, "STS", 0x00FC},
      {"writing 0 keeps status bits", 0x00, 2, 0x0000, "STS", 0x00FF},
      {"reserved bits of a status register stay 0", 0x00, 2, 0xFF00, "STS", 0x00FF},
      {"a plain register takes the value", 0x02, 2, 0xBEEF, "CTL", 0xBEEF},
      {"a byte write to the high half keeps the low half", 0x03, 1, 0xAB, "CTL", 0xAB34},
      {"a read-only register ignores writes", 0x04, 1, 0x00, "ID", 0xA5},
      {"read-only bit kept, w1c bits cleared, plain bits written", 0x08, 4, 0x7FFF0005, "MIX",
       0xFFFF000A},
      {"a byte write to the top lane leaves the status lane alone", 0x0B, 1, 0x00, "MIX",
       0x8000000F},
  };
  for (const Case& c : cases) {
    RegisterFile regs = Chip();
    regs.Write(c.offset, c.value, c.size);
    EXPECT_EQ(Value(regs, c.reg), c.expected) << c.what;
  }
}

TEST(RegisterFileTest, AccessesSpanRegistersByteLaneAndUnlistedBytesFollowThePolicy) {
  RegisterFile regs = Chip();
  EXPECT_EQ(regs.Read(0x00, 4), 0x123400FFu) << "one read across STS and CTL";
  EXPECT_EQ(regs.Read(0x01, 2), 0x3400u) << "an unaligned read takes the lanes it covers";
  regs.Write(0x00, 0xCAFE0001, 4);
  EXPECT_EQ(Value(regs, "STS"), 0x00FEu);
  EXPECT_EQ(Value(regs, "CTL"), 0xCAFEu);

  struct Case {
    RegisterFile::Unlisted unlisted;
    uint32_t readBack;  // 16 bits at 0x05 after writing 0x5A5A there
  };
  const Case cases[] = {
      {RegisterFile::Unlisted::Zero, 0x0000},
      {RegisterFile::Unlisted::Float, 0xFFFF},
      {RegisterFile::Unlisted::Latch, 0x5A5A},
  };
  for (const Case& c : cases) {
    RegisterFile file = Chip(c.unlisted);
    file.Write(0x05, 0x5A5A, 2);
    EXPECT_EQ(file.Read(0x05, 2), c.readBack) << static_cast<int>(c.unlisted);
    EXPECT_EQ(file.Read(0x04, 2), 0xA5u | (c.readBack & 0xFF00u)) << "ID beside an unlisted byte";
    EXPECT_EQ(file.Read(0x0F, 4) >> 8, c.unlisted == RegisterFile::Unlisted::Float ? 0xFFFFFFu : 0u)
        << "past the window nothing is latched";
  }
}

TEST(RegisterFileTest, HooksSeeWholeRegistersOncePerAccess) {
  int reads = 0;
  std::vector<std::pair<uint32_t, uint32_t>> writes;  // written, lanes
  RegisterFile regs(4, {
                           {"COUNT", 0, 2, 0, 0, 0,
                            [&reads](const Register&, uint32_t stored) {
                              ++reads;
                              return stored + 1;
                            }},
                           // A command bit: writing 1 starts the command, it reads back 0.
                           {"CMD",
                            2,
                            2,
                            0,
                            0,
                            0,
                            {},
                            [&writes](Register& reg, uint32_t written, uint32_t lanes) {
                              writes.emplace_back(written, lanes);
                              reg.value &= ~0x8000u;
                            }},
                       });
  EXPECT_EQ(regs.Read(0, 2), 1u);
  EXPECT_EQ(reads, 1) << "one read hook call for both bytes";
  regs.Write(2, 0x8001, 2);
  regs.Write(3, 0x80, 1);
  EXPECT_EQ(Value(regs, "CMD"), 0x0001u);
  EXPECT_EQ(writes,
            (std::vector<std::pair<uint32_t, uint32_t>>{{0x8001, 0xFFFF}, {0x8000, 0xFF00}}));

  regs.Hook("COUNT", [](const Register&, uint32_t) { return 0x7777u; }, {});
  EXPECT_EQ(regs.Read(0, 4), 0x00017777u);
  regs.Set(regs.HandleOf("COUNT"), 9);
  regs.Reset();
  EXPECT_EQ(Value(regs, "COUNT"), 0u);
  // A name no row has is an error where the model is built, never a silent 0 later.
  EXPECT_THROW(regs.Hook("NONE", {}, {}), std::invalid_argument);
  EXPECT_THROW(regs.HandleOf("NONE"), std::invalid_argument);
  EXPECT_THROW(regs.Get(RegisterFile::Handle{}), std::out_of_range);
}

TEST(RegisterFileTest, BadTablesAreRefused) {
  const std::vector<std::vector<RegisterRow>> tables = {
      {{"A", 0, 3}},               // width
      {{"A", 0x0F, 2}},            // past the window
      {{"A", 0, 4}, {"B", 2, 2}},  // overlap
      {{"A", 0, 1}, {"A", 4, 1}},  // one name twice
  };
  for (const auto& rows : tables) {
    EXPECT_THROW(RegisterFile(0x10, rows), std::invalid_argument) << rows.back().name;
  }
}

}  // namespace
}  // namespace vboard

namespace vboard {
namespace {

// Registers the code reaches through a mapping, as MMIO pads or a controller's BAR are.
TEST(MappedRegisterFileTest, MappedWritesGoThroughTheMasksAndTheMappingShowsTheResult) {
  Board board{Profile::Default()};
  ActiveBoardGuard guard{board};
  int counted = 0;
  MappedRegisterFile chip(
      board.Memory(), "test registers", 0xFED40000,
      RegisterFile(
          0x1000,
          {
              {"STS", 0x00, 1, 0x0F, 0x00, 0x0F},
              {"CTL", 0x04, 4, 0x0000, 0xFF000000},
              {"COUNT", 0x10, 2, 0, 0, 0,
               [&counted](const Register&, uint32_t) { return static_cast<uint32_t>(++counted); }},
          },
          RegisterFile::Unlisted::Float));
  chip.Registers().Set(chip.Registers().HandleOf("CTL"), 0xAB000000);
  chip.Mirror();
  DriverHandle h = 0;
  auto* page = static_cast<volatile uint8_t*>(MapPhysToLin(0xFED40000, 0x1000, &h));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page[0x10], 1) << "mapping the counter asks its read hook";
  EXPECT_EQ(page[0x07], 0xAB);
  EXPECT_EQ(page[0x20], 0xFF) << "an unlisted byte floats";

  const size_t mark = board.Log().Mark();
  page[0x00] = 0x05;  // clears bits 0 and 2
  page[0x07] = 0x00;  // read-only byte
  page[0x05] = 0x12;
  page[0x20] = 0x33;  // nothing decodes it
  SetPortVal(0x300, 0, 1);
  EXPECT_EQ(page[0x00], 0x0A);
  EXPECT_EQ(page[0x07], 0xAB);
  EXPECT_EQ(page[0x05], 0x12);
  EXPECT_EQ(page[0x20], 0xFF);
  EXPECT_EQ(Value(chip.Registers(), "STS"), 0x0Au);
  EXPECT_EQ(Value(chip.Registers(), "CTL"), 0xAB001200u);
  EXPECT_EQ(board.Log().Count<logged::MapWrite>(), 3u) << "STS, one CTL dword, the float";
  const auto log = board.Log().Since(mark);
  ASSERT_FALSE(log.empty());
  const auto* first = log[0].As<logged::MapWrite>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->old, 0x0Fu) << "the entry has what the chip held and what was written";
  EXPECT_EQ(first->value, 0x05u);
  UnmapPhysicalMemory(h, const_cast<uint8_t*>(page));
}

}  // namespace
}  // namespace vboard
