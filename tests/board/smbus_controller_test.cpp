// The SMBus host controller driven port by port, as any driver (or a person at `vboard shell`)
// may drive it: the busy polls and the wire time of a transaction, the block handshake with its
// last-byte rule, the block select and its order, the faults in the middle of a block, and
// sequences no driver should write, which the board must survive.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/devices/smbus_controller.h"
#include "board/devices/voltage_regulator.h"
#include "board/events.h"

namespace vboard {
namespace {

// The register ports below are offsets from this base. The block select port is not one of them:
// the tests use SmbusController::kBlockSelectPort as it stands, with no base added.
constexpr uint16_t kBase = 0xEFA0;
constexpr uint16_t kStatus = kBase + SmbusController::kHostStatus;
constexpr uint16_t kControl = kBase + SmbusController::kHostControl;
constexpr uint16_t kCommand = kBase + SmbusController::kHostCommand;
constexpr uint16_t kSlaveAddressPort = kBase + SmbusController::kSlaveAddress;
constexpr uint16_t kData0 = kBase + SmbusController::kData0;
constexpr uint16_t kBlockData = kBase + SmbusController::kBlockData;
// 0x40 is the start bit and 0x14 selects the block protocol. The 0x34 written later in a block
// keeps the 0x14, drops the start and adds the last-byte bit 0x20.
constexpr uint8_t kBlockRead = 0x54;  // block protocol with start
// The 7-bit address 0x20 shifted left by one, with bit 0 set for a read: 0x20 * 2 + 1 = 0x41.
// Recorded events carry the address without the direction bit, so they show 0x20.
constexpr uint8_t kRegulatorRead = 0x41;

class SmbusControllerTest : public ::testing::Test {
 protected:
  // A derived fixture passes its profile overrides here, because the profile is parsed while the
  // board is constructed. The default "{}" overrides nothing.
  explicit SmbusControllerTest(const std::string& overrides = "{}")
      : board_(Profile::Parse(overrides, "test profile")) {}

  // Accesses are one byte wide and go through the driver's port path, so a status read made by a
  // test counts as a poll of the running transaction.
  uint8_t In(uint16_t port) { return static_cast<uint8_t>(board_.DriverPortRead(port, 1)); }
  void Out(uint16_t port, uint8_t value) { board_.DriverPortWrite(port, value, 1); }
  SmbusController& controller() { return *board_.Find<SmbusController>(); }
  // Take the mark before the first port access of interest; events recorded earlier, or by another
  // source than "smbus", are left out.
  std::vector<Event> Events(size_t mark) { return board_.Log().Events(mark, "smbus"); }
  // Status reads until one shows anything but busy; returns how many showed busy.
  size_t BusyReads(uint8_t* last) {
    // 0x9E covers byte done (0x80), failed (0x10), done (0x02) and the error bits 0x08 and 0x04.
    // Busy (0x01) and in use (0x40) lie outside it, so a status of 0x41 still counts as busy. The
    // read that ends the wait is not counted, and the limit turns a controller that stays busy
    // into a failed expectation instead of a hang.
    size_t busy = 0;
    while (((*last = In(kStatus)) & 0x9E) == 0 && busy < 1000) {
      ++busy;
    }
    return busy;
  }
  // Starts a block read of the regulator's command `command`, with the block select first.
  void StartBlockRead(uint8_t command) {
    // The select has to precede the start to count, and the control write has to come last,
    // because it starts the transfer with the command and address written before it.
    Out(SmbusController::kBlockSelectPort, 2);
    Out(kCommand, command);
    Out(kSlaveAddressPort, kRegulatorRead);
    Out(kControl, kBlockRead);
  }

  Board board_;
};

class SmbusBlockTest : public SmbusControllerTest {
 protected:
  // The regulator gets one block, command 0x60, with three bytes. The log shows them in hex, so
  // 11, 22, 33 appear as "0B 16 21".
  SmbusBlockTest()
      : SmbusControllerTest(R"({"smbus": {"regulator": {"blocks": {"0x60": [11, 22, 33]}}}})") {}
};

TEST(SmbusControllerBusyTest, ATransactionShowsBusyForThePollsTheProfileGives) {
  for (const uint32_t polls : {0u, 3u, 12u}) {
    SCOPED_TRACE(polls);
    Board board(Profile::Parse(R"({"smbus": {"busy_polls": )" + std::to_string(polls) + "}}",
                               "test profile"));
    board.DriverPortWrite(kCommand, 20, 1);
    board.DriverPortWrite(kSlaveAddressPort, kRegulatorRead, 1);
    // Start (0x40) with the single-byte data protocol (0x08).
    board.DriverPortWrite(kControl, 0x48, 1);
    // This holds for 0 polls as well: the result appears with a status read, not with the write
    // that starts the transaction.
    EXPECT_EQ(board.DriverPortRead(kData0, 1), 0u) << "data 0 is not there while busy";
    size_t busy = 0;
    uint32_t status = 0;
    // With 3 polls the first three reads show busy and the fourth shows done; with 0 the first
    // read already shows done and the body does not run.
    while (((status = board.DriverPortRead(kStatus, 1)) & 0x9E) == 0 && busy < 100) {
      EXPECT_EQ(status & 0x01, 0x01u);
      ++busy;
    }
    EXPECT_EQ(busy, polls);
    EXPECT_EQ(status & 0x1F, 0x02u) << "done, busy clear";
    EXPECT_EQ(board.DriverPortRead(kData0, 1), 0xBFu);
  }
}

TEST(SmbusControllerTimeTest, TheWireTimePassesOnTheBoardsClock) {
  struct Case {
    uint32_t kilohertz;
    // Four bytes of nine bits each (eight and the acknowledge) make 36; the start, the repeated
    // start and the stop add 3. At 100 kHz a bit takes 10 us, which gives 390; at 400 kHz 39 * 2.5
    // = 97.5 is rounded up to 98.
    uint64_t microsecondsPerRead;  // 39 bit times: address, command, address, data, stops
  };
  for (const Case& c : {Case{100, 390}, Case{10, 3900}, Case{400, 98}}) {
    SCOPED_TRACE(c.kilohertz);
    Board board(Profile::Parse(R"({"smbus": {"clock_khz": )" + std::to_string(c.kilohertz) + "}}",
                               "test profile"));
    SmbusController& controller = *board.Find<SmbusController>();
    const uint64_t start = board.Clock().Now();
    // Ten reads show where the rounding happens: at 400 kHz the sum is 10 * 98 = 980 us, not 975,
    // so each transaction is rounded by itself.
    for (int i = 0; i < 10; ++i) {
      board.DriverPortWrite(kCommand, 20, 1);
      board.DriverPortWrite(kSlaveAddressPort, kRegulatorRead, 1);
      board.DriverPortWrite(kControl, 0x48, 1);
      while ((board.DriverPortRead(kStatus, 1) & 0x02) == 0) {
      }
      // Clears the done bit, so that the wait of the next round cannot end on the result of this
      // one.
      board.DriverPortWrite(kStatus, 0xBF, 1);
    }
    EXPECT_EQ(controller.WireMicroseconds(), 10 * c.microsecondsPerRead);
    // The board's clock counts milliseconds and the remainder is dropped: 3900 us move it by 3,
    // 39000 by 39, and 980 not at all.
    EXPECT_EQ(board.Clock().Now() - start, 10 * c.microsecondsPerRead / 1000)
        << "whole milliseconds of the wire time";
  }
}

TEST_F(SmbusBlockTest, TheLastByteBitMustBeSetBeforeTheFinalByteIsAcknowledged) {
  struct Case {
    const char* what;
    int lastByteBefore;  // the byte (1-3) before whose acknowledgement 0x34 is written; 0 none
    uint8_t endStatus;   // the error and done bits after the last acknowledgement
    const char* outcome;
    const char* data;
  };
  const Case cases[] = {
      {"before the final byte", 3, 0x02, "ok", "0B 16 21"},
      {"never", 0, 0x10, "no last byte", "0B 16 21"},
      {"before the second byte", 2, 0x02, "cut short", "0B 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t mark = board_.Log().Mark();
    // The cases share one board, so each starts from the state that the cleanup at the end of the
    // loop leaves.
    StartBlockRead(0x60);
    uint8_t status = 0;
    BusyReads(&status);
    ASSERT_EQ(status & 0x80, 0x80u) << "the first byte is handed over";
    EXPECT_EQ(In(kData0), 3u) << "the count the slave announced";
    // The order within a round is the handshake: read the byte, set the last-byte bit if this is
    // to be the end, then acknowledge. Setting the bit after the acknowledgement would be too late
    // for that byte.
    for (int byte = 1; byte <= 3; ++byte) {
      In(kBlockData);
      if (byte == c.lastByteBefore) {
        Out(kControl, 0x34);
      }
      // Writing 1 to byte done clears it and asks for the next byte, or ends the block if the
      // last-byte bit is set.
      Out(kStatus, 0x80);
      // No further byte is to be awaited after the third one or after the one announced as last.
      // In the "cut short" case the loop therefore ends at byte 2, and the record holds "0B 16".
      if (byte == 3 || byte == c.lastByteBefore) {
        break;
      }
      BusyReads(&status);
      ASSERT_EQ(status & 0x80, 0x80u) << "byte " << byte + 1;
    }
    EXPECT_EQ(In(kStatus) & 0x1F, c.endStatus);
    EXPECT_FALSE(board_.Log().Events(mark).empty());
    const std::vector<Event> events = Events(mark);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].S("outcome"), c.outcome);
    EXPECT_EQ(events[0].S("protocol"), "read block");
    EXPECT_EQ(events[0].S("data"), c.data);
    // 0xFF clears in use too, which 0xBF would spare, and the zero written to control takes back
    // the last-byte bit. Without this the next case would begin with leftovers of this one.
    Out(kStatus, 0xFF);
    Out(kControl, 0x00);
  }
}

TEST_F(SmbusBlockTest, TheBlockSelectCountsOnlyWhenWrittenBeforeTheStart) {
  struct Case {
    const char* what;
    bool before;
    bool after;
    const char* outcome;  // of the first event
  };
  // A null outcome marks the case that works: the first byte still waits for its acknowledgement,
  // so the transaction has not ended and no event exists yet.
  for (const Case& c : {Case{"before", true, false, nullptr},
                        Case{"after the start", false, true, "block not selected"},
                        Case{"never", false, false, "block not selected"}}) {
    SCOPED_TRACE(c.what);
    // A new board per case keeps the select written in the first case from counting in the later
    // ones.
    Board board(Profile::Parse(R"({"smbus": {"regulator": {"blocks": {"0x60": [11, 22, 33]}}}})",
                               "test profile"));
    const size_t mark = board.Log().Mark();
    if (c.before) {
      board.DriverPortWrite(SmbusController::kBlockSelectPort, 2, 1);
    }
    board.DriverPortWrite(kCommand, 0x60, 1);
    board.DriverPortWrite(kSlaveAddressPort, kRegulatorRead, 1);
    board.DriverPortWrite(kControl, kBlockRead, 1);
    if (c.after) {
      // The transfer has already started here, so this write comes too late and the outcome is the
      // same as with no select at all.
      board.DriverPortWrite(SmbusController::kBlockSelectPort, 2, 1);
    }
    uint32_t status = 0;
    for (int i = 0; i < 10 && ((status = board.DriverPortRead(kStatus, 1)) & 0x9E) == 0; ++i) {
    }
    const std::vector<Event> events = board.Log().Events(mark, "smbus");
    if (c.outcome) {
      EXPECT_EQ(status & 0x9E, 0x10u) << "failed";
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].S("outcome"), c.outcome);
    } else {
      EXPECT_EQ(status & 0x9E, 0x80u) << "the first byte is handed over";
      EXPECT_TRUE(events.empty()) << "the block is still open";
    }
  }
}

TEST_F(SmbusControllerTest, StatusBit5IsClearedByWritingOneAndTheCleanupLeavesOnlyInUse) {
  Out(kCommand, 20);
  Out(kSlaveAddressPort, kRegulatorRead);
  Out(kControl, 0x48);
  uint8_t status = 0;
  BusyReads(&status);
  // Status bits are cleared by writing 1 to them, and 0xBF has a 1 in each position but 0x40. Done
  // goes away and in use remains.
  Out(kStatus, 0xBF);
  EXPECT_EQ(In(kStatus), 0x40) << "in use, nothing else: 0xBF sets no bit";
  Out(kStatus, 0x40);
  EXPECT_EQ(controller().Status() & 0x20, 0x00);
}

TEST_F(SmbusControllerTest, AStartWhileBusyIsNotTakenAndTheKillBitEndsATransaction) {
  const size_t mark = board_.Log().Mark();
  Out(kCommand, 20);
  Out(kSlaveAddressPort, kRegulatorRead);
  Out(kControl, 0x48);
  // The command port takes a new value while the first transaction runs. That value shows up in
  // the refused start's event, while the running transaction keeps 20.
  Out(kCommand, 13);
  Out(kControl, 0x48);  // a second start while the first runs
  uint8_t status = 0;
  BusyReads(&status);
  EXPECT_EQ(In(kData0), 0xBF) << "the first transaction ran on what it latched";
  Out(kStatus, 0xBF);

  // The command port still holds 13, so this starts a new transaction; no status read comes before
  // the kill, so it cannot complete first.
  Out(kControl, 0x48);
  Out(kControl, 0x02);  // kill
  EXPECT_EQ(In(kStatus) & 0x1F, 0x10) << "failed, no longer busy";
  const std::vector<Event> events = Events(mark);
  // Events come in the order in which the attempts end. The refused start is recorded at once and
  // so precedes the first transaction, which completes later during the polling.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].S("outcome"), "controller busy");
  EXPECT_EQ(events[0].U("command"), 13u);
  EXPECT_EQ(events[1].S("outcome"), "ok");
  EXPECT_EQ(events[1].U("command"), 20u);
  EXPECT_EQ(events[2].S("outcome"), "killed");
}

// A block read whose slave address is changed before the first byte is acknowledged: the
// transfer goes on with the slave it started with (this once brought the board down).
TEST_F(SmbusControllerTest, ChangingTheSlaveAddressInTheMiddleOfABlockReadIsHarmless) {
  for (const bool selected : {false, true}) {
    SCOPED_TRACE(selected ? "block selected" : "as typed at the shell");
    const size_t mark = board_.Log().Mark();
    if (selected) {
      Out(SmbusController::kBlockSelectPort, 2);
    }
    Out(kSlaveAddressPort, 0x41);
    Out(kCommand, 13);
    Out(kControl, 0x54);
    In(kStatus);
    In(kData0);
    // 0xA1 is a read from address 0x50, a different slave. The acknowledgement that follows must
    // not look the slave up again from this port.
    Out(kSlaveAddressPort, 0xA1);
    Out(kStatus, 0x80);
    // Enough status reads to carry the transfer on after the acknowledgement, where a wrong slave
    // would be used.
    for (int i = 0; i < 10; ++i) {
      In(kStatus);
    }
    // Kill whatever is still running and clear the status, so that the second round starts with an
    // idle controller.
    Out(kControl, 0x02);
    Out(kStatus, 0xFF);
    for (const Event& e : Events(mark)) {
      EXPECT_EQ(e.U("address"), 0x20u) << "the address latched at the start";
    }
  }
}

// Random accesses to every port the controller decodes: the board answers each one, and every
// transaction it records is whole.
TEST(SmbusControllerSequenceTest, NoPortSequenceBringsTheBoardDown) {
  Board board(Profile::Parse(
      R"({"smbus": {"busy_polls": 1, "regulator": {"blocks": {"0x60": [1, 2, 3, 4, 5]}}}})",
      "test profile"));
  // A fixed seed makes each run repeat the same accesses, so a failure can be reproduced. Taking
  // remainders of the raw generator output keeps the sequence independent of how a library
  // implements its distributions.
  std::mt19937 random(20251224);
  const uint16_t ports[] = {kStatus,           kControl,   kCommand,
                            kSlaveAddressPort, kData0,     kBase + 6,
                            kBlockData,        kBase + 13, SmbusController::kBlockSelectPort};
  // Starts, kill, last byte, acknowledgements, cleanups, commands and addresses, so that random
  // picks often add up to real transactions instead of mere noise.
  const uint8_t values[] = {0x00, 0x02, 0x20, 0x40, 0x41, 0x48, 0x4C, 0x54, 0x34, 0x80,
                            0xBF, 0xFF, 0x60, 0x21, 0x20, 0xA1, 0x14, 0x5C, 0x44, 2};
  const size_t mark = board.Log().Mark();
  for (int i = 0; i < 50000; ++i) {
    const uint16_t port = ports[random() % std::size(ports)];
    // About one access in three is a read; the others write a value from the list.
    if (random() % 3 == 0) {
      board.DriverPortRead(port, 1);
    } else {
      board.DriverPortWrite(port, values[random() % std::size(values)], 1);
    }
  }
  const std::vector<Event> events = board.Log().Events(mark, "smbus");
  // Without this the loop below could pass on an empty log and prove nothing.
  EXPECT_GT(events.size(), 100u);
  for (const Event& e : events) {
    ASSERT_EQ(e.type, "transaction");
    EXPECT_LE(e.U("address"), 0x7Fu);
    EXPECT_FALSE(e.S("protocol").empty());
    EXPECT_FALSE(e.S("outcome").empty());
  }
}

}  // namespace
}  // namespace vboard
