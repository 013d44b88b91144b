// What the firmware's tables tell an operating system about the platform, checked against the
// board itself: every I/O block the FADT names is decoded by a device, the MADT lists one local
// APIC per processor, MCFG covers the configuration window the board maps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "board/board.h"
#include "board/bytes.h"
#include "board/devices/pm1a.h"
#include "board/firmware/acpi.h"

namespace vboard {
namespace {

// Finds the table through the firmware's list but takes its length from the header in board
// memory, as an operating system would. The result is empty when no table has the signature.
std::vector<uint8_t> TableBytes(Board& board, const std::string& signature) {
  const AcpiFirmware* acpi = board.Find<AcpiFirmware>();
  for (const AcpiFirmware::Table& table : acpi->Tables()) {
    if (table.signature == signature) {
      // The length field follows the four signature bytes.
      const uint32_t length = board.Memory().Read32(table.address + 4);
      std::vector<uint8_t> bytes(length);
      board.Memory().Read(table.address, bytes.data(), length);
      return bytes;
    }
  }
  return {};
}

// Joins two little-endian halves. The high one is widened before the shift, since shifting a
// 32-bit value by 32 is undefined.
uint64_t Load64(const uint8_t* p) {
  return Load32(p) | uint64_t{Load32(p + 4)} << 32;
}

TEST(PlatformTables, EveryFadtBlockIsDecodedAndItsExtendedFieldAgrees) {
  Board board{Profile::Default()};
  const std::vector<uint8_t> fadt = TableBytes(board, "FACP");
  // The offsets below are fixed, so the size is asserted before anything is read from the table.
  ASSERT_EQ(fadt.size(), 276u);
  const struct {
    const char* block;
    size_t address;   // 32-bit field
    size_t length;    // its length byte
    size_t extended;  // the generic address of the 64-bit field
  } blocks[] = {
      {"PM1a_EVT", 56, 88, 148}, {"PM1a_CNT", 64, 89, 172}, {"PM2_CNT", 72, 90, 196},
      {"PM_TMR", 76, 91, 208},   {"GPE0", 80, 92, 220},
  };
  for (const auto& b : blocks) {
    const uint32_t port = Load32(fadt.data() + b.address);
    const uint8_t length = fadt[b.length];
    ASSERT_NE(port, 0u) << b.block;
    ASSERT_NE(length, 0u) << b.block;
    // Every port of the block is looked up, not just the first, so a device that decodes only part
    // of the advertised length is caught.
    for (uint32_t i = 0; i < length; ++i) {
      EXPECT_NE(board.Ports().Find(static_cast<uint16_t>(port + i)), nullptr)
          << b.block << " port " << Hex(port + i) << " is not decoded";
    }
    EXPECT_EQ(fadt[b.extended], 1) << b.block << ": system I/O space";
    // A generic address starts with its address space byte and holds the 64-bit address from byte
    // 4, so the PM1a_EVT entry at 148 is read at 152.
    EXPECT_EQ(Load64(fadt.data() + b.extended + 4), port) << b.block;
  }
  EXPECT_EQ(Load32(fadt.data() + 112) & (1u << 10), 1u << 10) << "RESET_REG_SUP";
  EXPECT_EQ(fadt[116], 1) << "reset register in I/O space";
  EXPECT_EQ(Load64(fadt.data() + 120), 0xCF9u);
  // This is the value an operating system writes to the reset register at 0xCF9.
  EXPECT_EQ(fadt[128], 6);
  EXPECT_EQ(Load64(fadt.data() + 132), Load32(fadt.data() + 36)) << "X_FIRMWARE_CTRL";
  EXPECT_EQ(Load64(fadt.data() + 140), Load32(fadt.data() + 40)) << "X_DSDT";
}

TEST(PlatformTables, GpeStatusClearsByWritingOnesAndEnableLatches) {
  Board board{Profile::Default()};
  Pm1EventBlock* pm = board.Find<AcpiFirmware>()->Pm1a();
  const uint16_t status = pm->Base() + Pm1EventBlock::kGpe0Status;
  const uint16_t enable = pm->Base() + Pm1EventBlock::kGpe0Enable;
  board.Ports().Write(enable, 0xA5, 1);
  EXPECT_EQ(board.Ports().Read(enable, 1), 0xA5u);
  board.Ports().Write(status, 0xFF, 1);  // nothing pending: stays clear
  // Four bytes are read and must be zero although the enable register holds 0xA5, so the enable
  // bytes lie outside this range.
  EXPECT_EQ(board.Ports().Read(status, 4), 0u);
  board.Ports().Write(pm->Base() + Pm1EventBlock::kPm2Control, 1, 1);  // ARB_DIS
  EXPECT_EQ(board.Ports().Read(pm->Base() + Pm1EventBlock::kPm2Control, 1), 1u);
}

TEST(PlatformTables, MadtHasALocalApicPerProcessorAndTheInterruptRouting) {
  for (uint32_t processors : {1u, 8u, 20u}) {
    Board board{Profile::Parse(
        R"({"acpi": {"madt": {"processors": )" + std::to_string(processors) + "}}}", "madt")};
    const std::vector<uint8_t> madt = TableBytes(board, "APIC");
    ASSERT_GE(madt.size(), 44u);
    EXPECT_EQ(Load32(madt.data() + 36), 0xFEE00000u);
    EXPECT_EQ(Load32(madt.data() + 40), 1u) << "PCAT_COMPAT";
    std::vector<uint8_t> types;
    uint32_t localApics = 0;
    // Entries vary in length, so each step advances by the length the entry states. The two
    // assertions keep the walk moving and inside the table.
    for (size_t at = 44; at < madt.size();) {
      const uint8_t type = madt[at];
      const uint8_t length = madt[at + 1];
      ASSERT_GE(length, 2) << "a zero-length entry would stop every walker";
      ASSERT_LE(at + length, madt.size());
      if (type == 0) {
        // Compared before the counter is raised, so ids must run from 0 to one less than the
        // number of processors.
        EXPECT_EQ(madt[at + 3], localApics) << "APIC ids count up";
        ++localApics;
      } else {
        types.push_back(type);
      }
      if (type == 1) {
        EXPECT_EQ(Load32(madt.data() + at + 4), 0xFEC00000u);
      }
      if (type == 2) {
        EXPECT_THAT(madt[at + 3], ::testing::AnyOf(0, 9)) << "overridden IRQ";
      }
      at += length;
    }
    EXPECT_EQ(localApics, processors);
    // After the local APICs come, in this order, one I/O APIC, two interrupt overrides and one
    // local APIC NMI entry.
    EXPECT_EQ(types, (std::vector<uint8_t>{1, 2, 2, 4}));
  }
}

// The default board keeps 256 bytes for the MADT: 21 processors or more need it moved.
TEST(PlatformTables, AMadtThatRunsIntoTheNextTableIsAProfileError) {
  EXPECT_THROW(Board(Profile::Parse(R"({"acpi": {"madt": {"processors": 24}}})", "madt")),
               ProfileError);
  Board moved{Profile::Parse(R"({"acpi": {"madt": {"processors": 24},
                                          "extra_tables": {"APIC": {"address": "0x7E002000"}}}})",
                             "moved")};
  // 44 bytes of header, 24 local APICs of 8, an I/O APIC of 12, two overrides of 10 and an NMI
  // entry of 6 make 274 bytes, more than the 256 available at the default place.
  EXPECT_EQ(TableBytes(moved, "APIC").size(), 44u + 24 * 8 + 12 + 20 + 6);
}

TEST(PlatformTables, HpetAndMcfgPointAtTheBoardsDevices) {
  // The window is moved from its default so that the MCFG check shows the table following the
  // profile.
  Board board{Profile::Parse(R"({"pci": {"window": "0xE0000000"}})", "window")};
  const std::vector<uint8_t> hpet = TableBytes(board, "HPET");
  ASSERT_EQ(hpet.size(), 56u);
  EXPECT_EQ(Load64(hpet.data() + 44), 0xFED00000u);
  const std::vector<uint8_t> mcfg = TableBytes(board, "MCFG");
  ASSERT_EQ(mcfg.size(), 60u);
  EXPECT_EQ(Load64(mcfg.data() + 44), 0xE0000000u) << "the profile's window";
  EXPECT_EQ(mcfg[55], 0) << "the window maps bus 0 only";
  // One bus takes 32 devices × 8 functions × 4 KiB = 0x100000 bytes, and all of it must be mapped.
  EXPECT_NE(board.Memory().Translate(0xE0000000, 0x100000), nullptr);
}

TEST(PlatformTables, AProfileLengthStillOverridesTheHeader) {
  Board board{Profile::Parse(R"({"acpi": {"extra_tables": {"HPET": {"length": 36}}}})", "short")};
  // The full table is 56 bytes. TableBytes trusts the header's length, so the profile's 36, the
  // size of a bare ACPI header, is what comes back.
  EXPECT_EQ(TableBytes(board, "HPET").size(), 36u);
}

}  // namespace
}  // namespace vboard
