// The virtual flash firmware on its own: the chip, the handlers' request checks, persistence.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "board/devices/legacy_ports.h"
#include "tests/flash/flash_fixture.h"

namespace flashtest {
namespace {

using vboard::FlashChip;
using L = vboard::SyntheticFlashLayout;

// Drives the flash model from three sides: the FlashChip object directly, the handlers reached
// through port 0xB2, and a board opened from a directory. Request tests put a record in physical
// memory, pass its address in a register block and read the status byte back from the record.
// FlashBoard supplies a fresh board for each of these, so no test or table row sees flash contents
// left by another. The last test covers the CMOS and POST code ports, whose effects are read from
// the device and from the access log.
TEST(FlashChipModel, EraseWholeSectorsAndProgramOnlyClearsBits) {
  FlashChip chip;
  const uint8_t pattern[4] = {0xF0, 0x0F, 0x55, 0xAA};
  ASSERT_TRUE(chip.Program(0x1000, pattern, 4));
  // Programming ANDs the new byte into the old one: 0x55 & 0x0F gives 0x05, 0xAA & 0xF0 gives
  // 0xA0, and 0xFF leaves 0xF0 as it was.
  const uint8_t over[4] = {0xFF, 0xFF, 0x0F, 0xF0};
  ASSERT_TRUE(chip.Program(0x1000, over, 4));
  EXPECT_EQ(chip.Data()[0x1000], 0xF0);
  EXPECT_EQ(chip.Data()[0x1002], 0x05);
  EXPECT_EQ(chip.Data()[0x1003], 0xA0);
  EXPECT_FALSE(chip.Erase(0x1800, 0x1000)) << "not on a sector boundary";
  EXPECT_FALSE(chip.Erase(0x1000, 0x800)) << "not a whole sector";
  EXPECT_FALSE(chip.Erase(0xFFF000, 0x2000)) << "past the chip";
  EXPECT_FALSE(chip.Program(0xFFFFFE, pattern, 4));
  // The refused half-sector erase started at this very address, so a refusal must leave the
  // contents alone.
  EXPECT_EQ(chip.Data()[0x1000], 0xF0);
  ASSERT_TRUE(chip.Erase(0x1000, 0x1000));
  EXPECT_EQ(chip.Data()[0x1003], 0xFF);
}

TEST(FlashFirmwareModel, SyntheticImageAndWindows) {
  FlashBoard fb;
  const uint8_t* flash = fb.Flash().data();
  for (uint32_t volume : L::kVolumes) {
    EXPECT_EQ(std::memcmp(flash + volume + 40, "_FVH", 4), 0) << std::hex << volume;
  }
  EXPECT_EQ(std::memcmp(flash + 0xFF0000, "$BOOTEFI$", 9), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(flash + 0xFF0000 + 14), "ORCHID-Z900-Q-K7");
  EXPECT_STREQ(reinterpret_cast<const char*>(flash + 0xFF0000 + 74), "VYMO");
  EXPECT_EQ(std::memcmp(flash + 0xFF0000 + 106, "X2846", 5), 0);
  const auto records = vboard::ReadRecordStore(flash + L::kRecordStore);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].signature, "SICF");
  // The first "BSA_" of its area is the firmware's block.
  const uint8_t* area = flash + L::kBsaArea;
  // The array also holds a terminating zero, so the search ends at kBsa + 4 to match the four
  // letters alone.
  constexpr char kBsa[] = "BSA_";
  const auto* first = std::search(area, area + L::kBsaAreaSize, kBsa, kBsa + 4);
  EXPECT_EQ(first - flash, L::kBsaBlock);
  // The top window shows the same bytes as the top of the flash window.
  uint8_t* top = fb.Board().Memory().Translate(0xFFF00000, 0x100000);
  uint8_t* whole = fb.Board().Memory().Translate(0xFF000000, 0x1000000);
  ASSERT_NE(top, nullptr);
  ASSERT_NE(whole, nullptr);
  // Equal pointers, not merely equal bytes: both windows must share one backing store, or a write
  // through one would be missed through the other.
  EXPECT_EQ(top, whole + 0xF00000);
}

// Flash commands as the firmware checks them, sent the way the module sends them.
TEST(FlashFirmwareModel, FlashCommandRequests) {
  struct Case {
    const char* name;
    uint8_t smi;
    uint32_t mode;
    uint32_t offset;
    uint32_t length;
    uint8_t status;
  };
  // Status 0 means served and 2 refused. The two record-store rows sit on either side of the
  // store's end: 0x567000 + 0x1000 stops exactly at 0x568000, where the next row begins.
  const Case cases[] = {
      {"erase a sector", 0x22, 0, 0x6E0000, 0x1000, 0},
      {"erase off a sector boundary", 0x22, 0, 0x6E0800, 0x1000, 2},
      {"write a block", 0x23, 0, 0x6E0000, 0x1000, 0},
      {"write over 4 KB", 0x23, 0, 0x6E0000, 0x2000, 2},
      {"record-store write inside the store", 0x23, 0x80000000u, 0x567000, 0x1000, 0},
      {"record-store write outside the store", 0x23, 0x80000000u, 0x568000, 0x1000, 2},
      {"unknown write mode", 0x23, 1, 0x6E0000, 0x1000, 2},
      {"write past the chip", 0x23, 0, 0xFFFC00, 0x1000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlashBoard fb;
    vboard::PhysicalMemory& memory = fb.Board().Memory();
    constexpr uint64_t kCommand = 0x7EE21000;
    constexpr uint64_t kTransfer = 0x7EE01000;
    std::vector<uint8_t> block(0x1000, 0x42);
    memory.Write(kTransfer, block.data(), block.size());
    // The command block is four 32-bit words, transfer address, mode, offset and length, followed
    // by the status byte at offset 16.
    const uint32_t words[4] = {static_cast<uint32_t>(kTransfer), c.mode, c.offset, c.length};
    memory.Write(kCommand, words, sizeof words);
    // 0x77 is neither expected status, so a handler that never answers fails the comparison.
    memory.Write8(kCommand + 16, 0x77);
    RegisterBlock regs{};
    regs.word[1] = static_cast<uint32_t>(kCommand);
    SetPortValReg(0xB2, c.smi, 1, PassRegisterBlock(regs));
    EXPECT_EQ(memory.Read8(kCommand + 16), c.status);
    if (c.status == 0 && c.smi == 0x22) {
      EXPECT_EQ(fb.Flash()[c.offset + 0xFFF], 0xFF);
    }
  }
}

TEST(FlashFirmwareModel, CapsulePiecesAfterAGapAreRefused) {
  FlashBoard fb;
  vboard::PhysicalMemory& memory = fb.Board().Memory();
  constexpr uint64_t kRecord = 0x7EE23000;
  constexpr uint64_t kData = 0x7EE24000;
  // Sends one piece and returns its status. The 17-byte record is filled with memcpy at fixed
  // offsets because a struct with these fields would be padded. Status starts at 1, so 0 has to
  // come from the handler.
  auto send = [&](uint32_t offset, uint32_t length) {
    uint8_t record[17] = {};
    const uint64_t data = kData;
    std::memcpy(record, &data, 8);
    std::memcpy(record + 8, &offset, 4);
    std::memcpy(record + 12, &length, 4);
    record[16] = 1;
    memory.Write(kRecord, record, sizeof record);
    RegisterBlock regs{};
    regs.word[1] = static_cast<uint32_t>(kRecord);
    SetPortValReg(0xB2, 0x1D, 1, PassRegisterBlock(regs));
    return memory.Read8(kRecord + 16);
  };
  EXPECT_EQ(send(0, 0x10000), 0);
  EXPECT_EQ(send(0x20000, 0x10000), 1) << "a gap";
  EXPECT_EQ(send(0x10000, 0x10001), 1) << "over 64 KB";
  // The two refusals did not move the expected offset: 0x10000 is still next, and the total
  // becomes 0x10000 + 0x1000 = 0x11000.
  EXPECT_EQ(send(0x10000, 0x1000), 0);
  EXPECT_EQ(fb.Firmware().LoadedCapsuleSize(), 0x11000u);
  EXPECT_EQ(send(0, 0x100), 0);
  EXPECT_EQ(fb.Firmware().LoadedCapsuleSize(), 0x100u) << "offset 0 starts a new capsule";
}

TEST(FlashFirmwareModel, FlashPersistsInTheBoardDirectory) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("flash_firmware_persist_" + std::to_string(::getpid()));
  // Process ids are reused, so a directory left by an earlier run could otherwise supply the flash
  // image.
  std::filesystem::remove_all(dir);
  {
    // This board is destroyed before the next one opens, so the erased sector seen later must have
    // come from flash.bin.
    auto board = vboard::Board::Open(dir.string());
    auto* firmware = board->Find<vboard::FlashFirmware>();
    ASSERT_NE(firmware, nullptr);
    ASSERT_TRUE(firmware->Chip().Erase(0x6E0000, 0x1000));
    board->Persist();
  }
  ASSERT_EQ(std::filesystem::file_size(dir / "flash.bin"), 0x1000000u);
  {
    auto board = vboard::Board::Open(dir.string());
    EXPECT_EQ(board->Find<vboard::FlashFirmware>()->Chip().Data()[0x6E0010], 0xFF);
  }
  // A flash image of the wrong size is refused with the file's name.
  std::filesystem::resize_file(dir / "flash.bin", 0x1000);
  try {
    vboard::Board::Open(dir.string());
    // A non-fatal failure, so the directory is still removed below.
    ADD_FAILURE() << "a short flash.bin was accepted";
  } catch (const vboard::ProfileError& e) {
    EXPECT_NE(std::string(e.what()).find("flash.bin"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

TEST(LegacyPortsModel, CmosIndexDataAndPostCodes) {
  FlashBoard fb;
  SetPortVal(0x70, 0x80 | 0x6E, 1);  // NMI masked, index 0x6E
  SetPortVal(0x71, 0x5A, 1);
  SetPortVal(0x80, 0xF0, 1);
  SetPortVal(0x80, 0xF1, 1);
  auto* cmos = fb.Board().Find<vboard::CmosRam>();
  auto* post = fb.Board().Find<vboard::PostCodePort>();
  ASSERT_NE(cmos, nullptr);
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(cmos->Get(0x6E), 0x5A);
  // The index latched through port 0x70 still holds, so reading 0x71 returns the byte just stored
  // at 0x6E.
  uint32_t value = 0;
  GetPortVal(0x71, &value, 1);
  EXPECT_EQ(value, 0x5Au);
  EXPECT_EQ(post->History(), (std::vector<uint8_t>{0xF0, 0xF1}));
  EXPECT_EQ(fb.PostCodes(), (std::vector<uint8_t>{0xF0, 0xF1}));
}

}  // namespace
}  // namespace flashtest
