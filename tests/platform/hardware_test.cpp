/*
 * Checks the helpers for memory-mapped registers, PCI configuration space, ports and delays
 * against a simulated board, and the byte helpers on plain buffers without one. The fixture makes
 * a default board the active one, so the helpers reach it without being handed it. Tests then
 * compare returned values, the board's memory and its ordered access log. Mappings must be
 * released by the helper that made them, which the fixture verifies after each of its tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board.h"
#include "platform/hardware.h"

namespace {

using vboard::Access;
namespace logged = vboard::logged;
using vboard::Board;
using vboard::Profile;

class HardwareTest : public ::testing::Test {
 protected:
  // Runs even when a failed ASSERT has ended the test body early, so a leak on that path is
  // reported too.
  void TearDown() override { EXPECT_EQ(board.OpenMappingCount(), 0u) << "a mapping was left open"; }

  // Collects the log records of one kind in order; As gives null for an entry of another kind,
  // which is skipped.
  template <class T>
  std::vector<T> Entries() {
    std::vector<T> out;
    for (const Access& a : board.Log().Entries()) {
      if (const T* record = a.As<T>()) {
        out.push_back(*record);
      }
    }
    return out;
  }

  // Must be declared before the guard that refers to it: members are built in this order and
  // destroyed in reverse, so the board outlives its activation.
  Board board{Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
};

TEST_F(HardwareTest, MmioMapsTheRegistersPageForOneAccessAndReleasesIt) {
  uint8_t limit = 0;
  ASSERT_EQ(ReadMmio8(0xFEDC5994, &limit), EFI_SUCCESS);
  EXPECT_EQ(limit, 0xFF);

  const auto& log = board.Log().Entries();
  ASSERT_EQ(log.size(), 2u);
  const auto* map = log[0].As<logged::Map>();
  const auto* unmap = log[1].As<logged::Unmap>();
  ASSERT_TRUE(map && unmap);
  // The address splits into the page 0xFEDC5000 and the offset 0x994; only the page is mapped, at
  // its full 4 KB.
  EXPECT_EQ(map->physical, 0xFEDC5000u);
  EXPECT_EQ(map->length, 0x1000u);
  EXPECT_EQ(unmap->handle, map->handle);

  // A second access maps the page anew: nothing is cached.
  ASSERT_EQ(WriteMmio8(0xFEDC5994, 0x2A), EFI_SUCCESS);
  EXPECT_EQ(board.Log().Count<logged::Map>(), 2u);
  EXPECT_EQ(board.Memory().Read8(0xFEDC5994), 0x2A);
}

TEST_F(HardwareTest, MmioWidthsReachTheBytesAtTheOffset) {
  // Bytes are stored lowest first: 44 33 22 11 from 0xFEDC5A00 on, then EF BE. The word at offset
  // 2 is therefore 0x1122, and the byte at offset 5 is 0xBE.
  ASSERT_EQ(WriteMmio32(0xFEDC5A00, 0x11223344), EFI_SUCCESS);
  ASSERT_EQ(WriteMmio16(0xFEDC5A04, 0xBEEF), EFI_SUCCESS);
  uint32_t dword = 0;
  uint16_t word = 0;
  uint8_t byte = 0;
  EXPECT_EQ(ReadMmio32(0xFEDC5A00, &dword), EFI_SUCCESS);
  EXPECT_EQ(ReadMmio16(0xFEDC5A02, &word), EFI_SUCCESS);
  EXPECT_EQ(ReadMmio8(0xFEDC5A05, &byte), EFI_SUCCESS);
  EXPECT_EQ(dword, 0x11223344u);
  EXPECT_EQ(word, 0x1122u);
  EXPECT_EQ(byte, 0xBE);
  for (const logged::Map& each : Entries<logged::Map>()) {
    EXPECT_EQ(each.physical, 0xFEDC5000u);
  }
}

TEST_F(HardwareTest, AnUnmappablePageFailsEveryFormAndLeavesTheDestination) {
  board.FailMappings(0xFEDC5000, 0x1000);
  // The megabyte from 0xC0000000 on covers bus 0 entirely: 32 devices with 8 functions of 4 KB
  // each.
  board.FailMappings(0xC0000000, 0x100000);
  uint8_t b = 0x5A;
  uint16_t w = 0x5A5A;
  uint32_t d = 0x5A5A5A5A;
  // The calls run in the order listed, so the index in a failure message identifies the call;
  // operation 6 is the 8-bit PCI read.
  const uint32_t results[] = {
      ReadMmio8(0xFEDC5994, &b),          ReadMmio16(0xFEDC5994, &w),
      ReadMmio32(0xFEDC5994, &d),         WriteMmio8(0xFEDC5994, 1),
      WriteMmio16(0xFEDC5994, 1),         WriteMmio32(0xFEDC5994, 1),
      ReadPciConfig8(0, 0, 0, 0x50, &b),  ReadPciConfig16(0, 2, 0, 0, &w),
      ReadPciConfig32(0, 0, 0, 0x54, &d), WritePciConfig8(0, 0, 0, 0x50, 1),
      WritePciConfig16(0, 0, 0, 0x50, 1), WritePciConfig32(0, 0, 0, 0x50, 1),
  };
  for (size_t i = 0; i < std::size(results); ++i) {
    EXPECT_EQ(results[i], EFI_INVALID_PARAMETER) << "operation " << i;
  }
  EXPECT_EQ(b, 0x5A);
  EXPECT_EQ(w, 0x5A5A);
  EXPECT_EQ(d, 0x5A5A5A5Au);
  // Reads the board's memory directly, because the page cannot be mapped.
  EXPECT_EQ(board.Memory().Read8(0xFEDC5994), 0xFF) << "no write got through";
}

TEST_F(HardwareTest, PciConfigAddressesFollowTheWindowLayout) {
  struct Case {
    uint8_t bus, device, function;
    uint16_t reg;
    uint32_t physical;
    // The address is 0xC0000000 plus the bus shifted left by 20, the device by 15, the function by
    // 12, plus the register. Device 31, function 4, register 0x20 gives 0xF8000 + 0x4000 + 0x20,
    // hence 0xC00FC020.
    uint32_t value;
  } cases[] = {
      {0, 0, 0, 0x54, 0xC0000054, 0x000000B1},   // host bridge device enable
      {0, 0, 0, 0x50, 0xC0000050, 0x000001C0},   // graphics control
      {0, 2, 0, 0x00, 0xC0010000, 0xA7808086},   // graphics vendor and device id
      {0, 3, 0, 0x00, 0xC0018000, 0xFFFFFFFF},   // nothing there: all ones
      {0, 31, 4, 0x20, 0xC00FC020, 0x0000EFA1},  // SMBus controller I/O base
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PciConfigAddress(c.bus, c.device, c.function, c.reg), c.physical);
    const size_t mark = board.Log().Mark();
    uint32_t value = 0;
    ASSERT_EQ(ReadPciConfig32(c.bus, c.device, c.function, c.reg, &value), EFI_SUCCESS);
    EXPECT_EQ(value, c.value) << std::hex << c.physical;
    const auto since = board.Log().Since(mark);
    // One mapping and its release, so a single access leaves nothing else in the log.
    ASSERT_EQ(since.size(), 2u);
    ASSERT_TRUE(since[0].Is<logged::Map>());
    EXPECT_EQ(since[0].As<logged::Map>()->physical, c.physical & ~0xFFFu)
        << "maps the page that holds the register";
  }
  uint16_t vendor = 0;
  ASSERT_EQ(ReadPciConfig16(0, 2, 0, 0, &vendor), EFI_SUCCESS);
  EXPECT_EQ(vendor, 0x8086);
  // Replaces just the lowest byte, 0xB1; the three above it must remain 0.
  ASSERT_EQ(WritePciConfig8(0, 0, 0, 0x54, 0xA1), EFI_SUCCESS);
  EXPECT_EQ(board.Memory().Read32(0xC0000054), 0x000000A1u);
}

TEST_F(HardwareTest, PortHelpersUseTheDriverWidths) {
  vboard::LatchPorts latch;
  // Four ports are claimed because the 32-bit read at 0x1850 extends up to 0x1853.
  board.Ports().Claim(0x1850, 0x1853, &latch);
  WritePortByte(0x1850, 0x1A5);  // only the low byte goes out
  latch.Set(0x1851, 0x22);
  latch.Set(0x1852, 0x33);
  latch.Set(0x1853, 0x44);
  EXPECT_EQ(ReadPortByte(0x1850), 0xA5);
  // The lowest port supplies the lowest byte, so 0xA5 comes last in the number.
  EXPECT_EQ(ReadPortDword(0x1850), 0x443322A5u);
  const auto& log = board.Log().Entries();
  // The 32-bit read counts as one access of size 4, not as four byte reads.
  ASSERT_EQ(log.size(), 3u);
  const auto* write = log[0].As<logged::PortWrite>();
  const auto* byte = log[1].As<logged::PortRead>();
  const auto* dword = log[2].As<logged::PortRead>();
  ASSERT_TRUE(write && byte && dword);
  EXPECT_EQ(write->value, 0xA5u);
  EXPECT_EQ(write->size, 1u);
  EXPECT_EQ(byte->size, 1u);
  EXPECT_EQ(dword->size, 4u);
}

TEST_F(HardwareTest, DelayMsWaitsInTicksAcrossTheCounterWrap) {
  // From 0xFFFFFFFE a wait of 5 passes the 32-bit limit, where a comparison of truncated ticks
  // could end early or hang. The clock is read as 64 bits, so the difference checked below does
  // not wrap.
  struct Case {
    uint64_t start;
    uint32_t delay;
  } cases[] = {{1000, 5}, {0xFFFFFFFEull, 5}, {0xFFFFFFFFull, 1}, {42, 0}};
  for (const Case& c : cases) {
    board.Clock().SetNow(c.start);
    DelayMs(c.delay);
    // Returns on the first tick that is more than `delay` past the start tick.
    EXPECT_EQ(board.Clock().Now() - c.start, c.delay + 2u) << "start " << c.start;
  }
}

TEST(ByteHelpersTest, FindPatternLooksAtEveryStartIncludingTheLast) {
  const char data[] = "xxRAMBxRRAMB";  // 12 bytes, the second RAMB ends at the last byte
  // The length alone bounds the search, and the result is the first match or -1: RAMB also occurs
  // at 8, but 2 is returned. With length 6 the match fills bytes 2 to 5; with length 5 its last
  // byte is out of reach.
  struct Case {
    uint32_t length;
    const char16_t* pattern;
    int32_t expected;
  } cases[] = {
      {12, u"RAMB", 2},  {12, u"RRAMB", 7},                   // a false start just before the match
      {12, u"MBxR", 4},  {12, u"AMB", 3},   {6, u"RAMB", 2},  // ends exactly at the end of the data
      {5, u"RAMB", -1},                                       // one byte short
      {3, u"RAMB", -1},                                       // data shorter than the pattern
      {12, u"QOLT", -1}, {0, u"R", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindPattern(data, c.length, c.pattern), c.expected)
        << "length " << c.length << " pattern of " << WideLength(c.pattern);
  }
  // Only the low byte of each unit is compared.
  const char16_t wide[] = {0x4152, 0x4D, 0x42, 0};  // 'R' with a high byte, then "MB"
  // 0x4152 has the low byte 0x52, which is 'R', so the pattern matches at 0.
  EXPECT_EQ(FindPattern("RMB", 3, wide), 0);
}

TEST(ByteHelpersTest, CompareBytesGivesTheFirstDifferingPosition) {
  // The alignment is fixed so that header + 1 is certain to be unaligned and takes the other path.
  alignas(4) uint8_t header[8] = {'D', 'S', 'D', 'T', 0x30, 0x00, 0x00, 0x00};
  alignas(4) uint8_t other[8] = {'D', 'S', 'D', 'T', 0x30, 0x00, 0x01, 0x00};
  alignas(4) uint8_t lower[8] = {'d', 'S', 'D', 'T', 0x30, 0x00, 0x00, 0x00};
  EXPECT_EQ(CompareBytes("DSDT", header, 4), 0u);
  EXPECT_EQ(CompareBytes(lower, header, 4), 1u);
  // Positions count from 1, leaving 0 to mean equal: the difference at index 6 gives 7. Starting
  // one byte later gives 6, and a length of 6 ends just before it.
  EXPECT_EQ(CompareBytes(header, other, 8), 7u) << "word-wise first, then the byte within";
  EXPECT_EQ(CompareBytes(header + 1, other + 1, 7), 6u) << "unaligned: byte by byte";
  EXPECT_EQ(CompareBytes(header, other, 6), 0u);
  EXPECT_EQ(CompareBytes(header, lower, 0), 0u);
}

TEST(ByteHelpersTest, CopyAndFillWorkFromTheEnd) {
  alignas(4) uint8_t buffer[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Overlapping towards higher addresses works because the copy starts at the end.
  CopyBytes(buffer + 1, buffer, 7);
  // A copy from the start would have spread the first 1 over the whole range. The byte at index 8
  // lies past the seven written and keeps its 9.
  const uint8_t shifted[12] = {1, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12};
  EXPECT_EQ(std::memcmp(buffer, shifted, 12), 0);

  alignas(4) uint32_t words[3] = {0x11111111, 0x22222222, 0x33333333};
  alignas(4) uint32_t target[3] = {};
  // Eight bytes are two of the three words, so the last target word must stay 0.
  CopyBytes(target, words, 8);
  EXPECT_EQ(target[0], 0x11111111u);
  EXPECT_EQ(target[1], 0x22222222u);
  EXPECT_EQ(target[2], 0u);

  uint8_t fill[5] = {9, 9, 9, 9, 9};
  // Only the low byte 0x34 of the value is used, and the destination pointer is returned; the 9 at
  // either end shows that the fill stays within its three bytes.
  EXPECT_EQ(FillBytes(fill + 1, 0x1234, 3), fill + 1);
  const uint8_t filled[5] = {9, 0x34, 0x34, 0x34, 9};
  EXPECT_EQ(std::memcmp(fill, filled, 5), 0);
  EXPECT_EQ(WideLength(u"Setup"), 5u);
  EXPECT_EQ(WideLength(u""), 0u);
}

}  // namespace
