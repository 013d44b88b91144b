/*
 * Checks how plain stores through a mapped pointer become entries in the board's access log. A
 * store is not noticed when it happens: the next driver call finds what changed, logs it and tells
 * the owning device. The tests therefore map a page, take a mark, store, and then make a call,
 * either a port write or the unmap, before reading the log. RAM is the exception, since its
 * mapping leaves no entries.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "board/board.h"
#include "platform/driver.h"

namespace vboard {
namespace {

constexpr uint64_t kPage = 0xFEDC5000;      // the default board's memory-controller MMIO page
// Each function has 4 KiB in the configuration window, so device 31, function 0 on bus 0 lies at
// 31 << 15 = 0xF8000 from the window's start.
constexpr uint64_t kPciLpc = 0xC00F8000;    // configuration space of 0:31.0
constexpr uint64_t kRamBlock = 0x7EF00000;  // variable mailbox RAM

class MappedAccessTest : public ::testing::Test {
 protected:
  // The handle and pointer are remembered so that UnmapAll can release them together.
  uint8_t* Map(PhysAddr physical, uint32_t length) {
    DriverHandle h = 0;
    auto* linear = static_cast<uint8_t*>(MapPhysToLin(physical, length, &h));
    handles_.push_back({h, linear});
    return linear;
  }
  // Unmapping is itself a driver call, so pending changes are logged here. The list is cleared
  // afterwards so that a second call does not release the same mappings again.
  void UnmapAll() {
    for (auto [h, linear] : handles_) {
      UnmapPhysicalMemory(h, linear);
    }
    handles_.clear();
  }
  // The entries since the mark, without the map and unmap entries.
  std::vector<Access> Seen(size_t mark) {
    std::vector<Access> out;
    for (const Access& a : board.Log().Since(mark)) {
      if (!a.Is<logged::Map>() && !a.Is<logged::Unmap>()) {
        out.push_back(a);
      }
    }
    return out;
  }
  static Access Write(uint64_t physical, unsigned width, uint32_t old, uint32_t value) {
    return logged::MapWrite{physical, width, old, value, 0};
  }

  Board board{Profile::Default()};
  // Declared after the board, so it is constructed after it and destroyed before it.
  ActiveBoardGuard guard{board};
  std::vector<std::pair<DriverHandle, void*>> handles_;
};

TEST_F(MappedAccessTest, AChangeIsLoggedAtTheNextCallWithTheNarrowestUnitThatCoversIt) {
  struct Case {
    const char* what;
    uint32_t offset;  // into the page
    std::vector<uint8_t> bytes;
    uint64_t physical;
    unsigned width;
    uint32_t oldValue;
    uint32_t newValue;
  };
  // The word at 0x9A1 touches 0x9A1 and 0x9A2, which no aligned word covers, so the entry is the
  // dword at 0x9A0: bytes 00 05 06 00 read as 0x00060500. In the last row three of the four bytes
  // are rewritten unchanged, leaving one byte at 0x997.
  const Case cases[] = {
      {"a byte", 0x994, {0x12}, kPage + 0x994, 1, 0xFF, 0x12},
      {"a word", 0x996, {0x34, 0x12}, kPage + 0x996, 2, 0x0000, 0x1234},
      {"a dword", 0x998, {1, 2, 3, 4}, kPage + 0x998, 4, 0x00000017, 0x04030201},
      {"a word across the dword's halves", 0x9A1, {5, 6}, kPage + 0x9A0, 4, 0, 0x00060500},
      {"only the byte that changed of a dword write",
       0x994,
       {0xFF, 0x00, 0x00, 0x77},
       kPage + 0x997,
       1,
       0x00,
       0x77},
  };
  for (const Case& c : cases) {
    // Several cases write to the same bytes, and the old values they expect are those of an
    // untouched board. The guard on the next line directs the driver calls to this board for the
    // iteration.
    Board fresh{Profile::Default()};
    ActiveBoardGuard use{fresh};
    DriverHandle h = 0;
    auto* page = static_cast<uint8_t*>(MapPhysToLin(kPage, 0x1000, &h));
    ASSERT_NE(page, nullptr);
    const size_t mark = fresh.Log().Mark();
    std::memcpy(page + c.offset, c.bytes.data(), c.bytes.size());
    EXPECT_TRUE(fresh.Log().Since(mark).empty()) << c.what << ": nothing is seen before a call";
    UnmapPhysicalMemory(h, page);
    const auto log = fresh.Log().Since(mark);
    ASSERT_EQ(log.size(), 2u) << c.what;
    const auto* write = log[0].As<logged::MapWrite>();
    ASSERT_TRUE(write) << c.what;
    EXPECT_TRUE(*write == (logged::MapWrite{c.physical, c.width, c.oldValue, c.newValue, h}))
        << c.what << ": " << log[0].Text();
    EXPECT_TRUE(log[1].Is<logged::Unmap>()) << c.what << ": the change comes before the unmap";
    // Reads the aligned dword, shifts the unit down and masks it to its width. For one byte at
    // 0x997 that is the dword at 0x994 shifted right by 24. Width 4 has its own mask because
    // shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(fresh.Memory().Read32(c.physical & ~3ull) >> (8 * (c.physical & 3)) &
                  (c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1),
              c.newValue)
        << c.what << ": the device holds what was written";
  }
}

TEST_F(MappedAccessTest, ChangesInterleaveWithPortAccessesInProgramOrder) {
  uint8_t* pci = Map(kPciLpc, 0x1000);
  ASSERT_NE(pci, nullptr);
  const size_t mark = board.Log().Mark();
  pci[0x80] = 0x10;            // "direction" first
  SetPortVal(0x300, 0xA1, 1);  // a call in between
  pci[0x84] = 0x01;            // then "level"
  pci[0x8C] = 0x02;            // changes between the same two calls come in address order
  pci[0x88] = 0x03;
  UnmapAll();
  const auto seen = Seen(mark);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[1].Is<logged::PortWrite>());
  // The 0 only fills the place of the port write at index 1, which the loop skips.
  const uint64_t order[] = {kPciLpc + 0x80, 0, kPciLpc + 0x84, kPciLpc + 0x88, kPciLpc + 0x8C};
  for (size_t i : {0, 2, 3, 4}) {
    const auto* write = seen[i].As<logged::MapWrite>();
    ASSERT_TRUE(write) << i;
    EXPECT_EQ(write->physical, order[i]) << i;
  }
  EXPECT_EQ(board.Log().Count<logged::MapWrite>(), 4u);
}

TEST_F(MappedAccessTest, TheOwningDeviceDecidesWhatItHoldsAndTheMappingShowsItAfterTheCall) {
  MemoryRegion* region = board.Memory().Region("memory controller");
  ASSERT_NE(region, nullptr);
  std::vector<MappedWrite> told;
  // A status byte at 0x990: writing 1 clears a bit. And a counter at 0x9F0 that the device
  // brings up to date whenever the page is mapped.
  region->storage[0x990] = 0x0F;
  // The device turns the change into its own result: 0x0F & ~0x05 leaves 0x0A. What it puts in
  // storage is what the mapping shows once the call returns.
  region->onMappedWrite = [region, &told](const MappedWrite& w) {
    told.push_back(w);
    if (w.physical == kPage + 0x990) {
      region->storage[0x990] = static_cast<uint8_t>(w.oldValue & ~w.newValue);
    }
  };
  uint8_t counter = 0;
  // Runs for each mapping of the page, so the first Map shows 1 and the second shows 2.
  region->onMap = [region, &counter](uint64_t, uint64_t) { region->storage[0x9F0] = ++counter; };

  uint8_t* page = Map(kPage, 0x1000);
  EXPECT_EQ(page[0x9F0], 1);
  page[0x990] = 0x05;
  // The port itself does not matter. Any driver call would do to have the pending store noticed.
  SetPortVal(0x80, 0, 1);
  EXPECT_EQ(page[0x990], 0x0A) << "the device's answer is in the mapping once the call returns";
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].oldValue, 0x0Fu);
  EXPECT_EQ(told[0].newValue, 0x05u);
  EXPECT_EQ(told[0].width, 1u);
  uint8_t* again = Map(kPage, 0x1000);
  EXPECT_EQ(again[0x9F0], 2);
  // The callbacks refer to locals of this test, so the mappings are released while those locals
  // still exist.
  UnmapAll();
}

TEST_F(MappedAccessTest, RamAndRewrittenValuesLeaveNoEntry) {
  uint8_t* ram = Map(kRamBlock, 0x100);
  uint8_t* page = Map(kPage, 0x1000);
  const size_t mark = board.Log().Mark();
  ram[0] = 0x55;              // RAM is memory, not a device
  page[0x998] = page[0x998];  // the same value again is no change
  page[0x999] = 0x42;         // changed and changed back before a call
  page[0x999] = 0x00;
  UnmapAll();
  // The contents are compared only at a call, so a value changed and restored in between looks the
  // same as one left alone.
  EXPECT_EQ(board.Log().Count<logged::MapWrite>(), 0u);
  EXPECT_EQ(board.Memory().Read8(kRamBlock), 0x55) << "RAM mappings are the memory itself";
  EXPECT_EQ(Seen(mark).size(), 0u);
}

TEST_F(MappedAccessTest, TheLineAndJsonFormsCarryOldAndNewValues) {
  const Access a = Write(kPage + 0x994, 2, 0x00FF, 0x1234);
  // Values are padded to the access width, so a size of 2 prints four hex digits. The handle does
  // not appear in the line.
  EXPECT_EQ(a.Text(), "map-write  phys 0xFEDC5994 size 2 old 0x00FF new 0x1234");
  const nlohmann::json j = a.Json();
  EXPECT_EQ(j.at("old"), 0xFF);
  EXPECT_EQ(j.at("value"), 0x1234);
  EXPECT_EQ(j.at("physical"), kPage + 0x994);
}

}  // namespace
}  // namespace vboard
