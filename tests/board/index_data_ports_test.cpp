/*
 * Checks the lock, index and data handling of an index/data port pair through a subclass that
 * backs it with plain bytes. One test attaches the pair to a board and uses the driver's port
 * calls; the other calls the pair's own port methods, with no board involved. The settings are, in
 * order, index port, data port, index mask, key and exit value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "board/board.h"
#include "board/index_data_ports.h"
#include "platform/driver.h"

namespace vboard {
namespace {

// 256 plain bytes behind an index/data pair, counting entries and exits.
class Bytes : public IndexDataPorts {
 public:
  using IndexDataPorts::IndexDataPorts;
  std::array<uint8_t, 256> bytes{};
  int entries = 0;
  int exits = 0;

 protected:
  // A uint8_t index cannot exceed 255, so the 256-byte array needs no bounds check here or in the
  // write.
  uint8_t ReadData(uint8_t index) override { return bytes[index]; }
  void WriteData(uint8_t index, uint8_t value) override { bytes[index] = value; }
  void OnEnter() override { ++entries; }
  void OnExit() override { ++exits; }
};

TEST(IndexDataPortsTest, AnOpenPairSelectsWithTheIndexAndMasksIt) {
  Board board{Profile::Default()};
  ActiveBoardGuard guard{board};
  // The key is empty, so the pair is open from the start. The mask 0x7F turns the index 0x85 into
  // address 0x05.
  Bytes pair({0x170, 0x171, 0x7F, {}, {}});
  pair.Attach(board.Ports());
  SetPortVal(0x170, 0x85, 1);  // bit 7 is not part of the address
  SetPortVal(0x171, 0x42, 1);
  EXPECT_EQ(pair.bytes[0x05], 0x42);
  uint32_t value = 0;
  GetPortVal(0x170, &value, 1);
  EXPECT_EQ(value, 0x85u) << "the index reads back whole";
  // The low byte 0x06 goes to the index port and the high byte 0x42 to the data port. The index
  // must be taken first, or the data would land at the previously selected address.
  SetPortVal(0x170, 0x4206, 2);  // index lane, then data lane
  EXPECT_EQ(pair.bytes[0x06], 0x42);
  GetPortVal(0x170, &value, 2);
  EXPECT_EQ(value, 0x4206u);
}

TEST(IndexDataPortsTest, AKeyedPairOpensOnTheWholeKeyAndClosesOnTheExitValue) {
  struct Case {
    const char* what;
    std::vector<uint8_t> indexWrites;
    bool open;
  };
  // Progress through the key is lost on a wrong byte: after 0x87, 0x55, 0x87 only one key byte
  // counts.
  const Case cases[] = {
      {"the key", {0x87, 0x87}, true},
      {"half the key", {0x87}, false},
      {"a wrong byte starts over", {0x87, 0x55, 0x87}, false},
      {"a wrong byte that starts the key", {0x87, 0x01, 0x87, 0x87}, true},
      {"the key twice in a row, then exit", {0x87, 0x87, 0xAA}, false},
      {"re-entry after exit", {0x87, 0x87, 0xAA, 0x87, 0x87}, true},
  };
  for (const Case& c : cases) {
    Bytes pair({0x2E, 0x2F, 0xFF, {0x87, 0x87}, 0xAA});
    pair.bytes[0x20] = 0xD5;
    for (uint8_t b : c.indexWrites) {
      pair.WritePort(0x2E, b, 1);
    }
    EXPECT_EQ(pair.Unlocked(), c.open) << c.what;
    // On an open pair this selects register 0x20. On a locked one it is just another byte that
    // does not match the key.
    pair.WritePort(0x2E, 0x20, 1);
    EXPECT_EQ(pair.ReadPort(0x2F, 1), c.open ? 0xD5u : 0xFFu) << c.what;
    pair.WritePort(0x2F, 0x11, 1);
    EXPECT_EQ(pair.bytes[0x20], c.open ? 0x11 : 0xD5) << c.what << ": locked writes drop";
  }
  Bytes pair({0x2E, 0x2F, 0xFF, {0x87, 0x87}, 0xAA});
  for (unsigned b : {0x87u, 0x87u, 0xAAu, 0x87u, 0x87u}) {
    pair.WritePort(0x2E, b, 1);
  }
  // The lone 0xAA ends the first session, so the hooks run once per real transition and not once
  // per key byte.
  EXPECT_EQ(pair.entries, 2);
  EXPECT_EQ(pair.exits, 1);
  EXPECT_NE(pair.Index(), 0xAA) << "the exit value is not an index";
}

}  // namespace
}  // namespace vboard
