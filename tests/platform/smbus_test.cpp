// The SMBus operations against the board's host controller and its regulators, asserted on the
// controller's transaction events and the ordered port accesses.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "board/devices/smbus_controller.h"
#include "board/devices/voltage_regulator.h"
#include "platform/hardware.h"
#include "platform/smbus.h"
#include "tests/board/smbus_events.h"
#include "tests/platform/rig.h"

namespace {

using vboard::Access;
namespace logged = vboard::logged;
using vboard::Event;
using vboard::SmbusController;

constexpr uint16_t kBase = 0xEFA0;
// The default controller shows busy for three status reads after a start and after each block
// byte is handed over; the fourth read shows how it went.
constexpr size_t kBusyPolls = 3;
constexpr size_t kPolls = kBusyPolls + 1;

class SmbusTest : public ::testing::Test {
 protected:
  explicit SmbusTest(const std::string& overrides = "{}") : rig_(overrides) { ResetSmbusState(); }
  ~SmbusTest() override { ResetSmbusState(); }

  vboard::Board& board() { return rig_.board(); }
  SmbusController& controller() { return *board().Find<SmbusController>(); }
  vboard::VoltageRegulator& regulator() {
    return static_cast<vboard::VoltageRegulator&>(
        *controller().Slave(vboard::VoltageRegulator::kAddress));
  }
  std::vector<Event> Events(size_t mark) { return board().Log().Events(mark, "smbus"); }
  std::vector<vboard::PortAccess> Ports(size_t mark) {
    std::vector<vboard::PortAccess> out;
    for (const Access& a : board().Log().Since(mark)) {
      if (const auto port = a.Port()) {
        out.push_back(*port);
      }
    }
    return out;
  }
  size_t StatusReads(size_t mark) {
    size_t n = 0;
    for (const vboard::PortAccess& a : Ports(mark)) {
      n += !a.write && a.port == kBase;
    }
    return n;
  }

  Rig rig_;
};

TEST_F(SmbusTest, TheBaseComesFromTheControllersConfigurationRegisterOnce) {
  EXPECT_EQ(FindSmbusBase(), kBase);
  EXPECT_EQ(SmbusReadByte(0x20, 20), 0xBF);
  EXPECT_EQ(SmbusBase, kBase);
  const size_t mark = board().Log().Mark();
  SmbusReadByte(0x20, 20);
  EXPECT_EQ(board().Log().Count<logged::Map>(), 2u) << "FindSmbusBase, then the first read";
  for (const Access& a : board().Log().Since(mark)) {
    EXPECT_FALSE(a.Is<logged::Map>());
  }
}

TEST_F(SmbusTest, ByteAndWordOperationsReachTheRegulatorsRegisters) {
  const size_t mark = board().Log().Mark();
  EXPECT_EQ(SmbusWriteByte(0x20, 13, 0x44), EFI_SUCCESS);
  EXPECT_EQ(SmbusReadByte(0x20, 13), 0x44);
  EXPECT_EQ(SmbusWriteWord(0x20, 7, 0x0201), EFI_SUCCESS);
  EXPECT_EQ(SmbusReadWord(0x20, 7), 0x0201);
  EXPECT_EQ(SmbusReadByte(0x10, 3), 0x00);
  EXPECT_EQ(regulator().Get(7), 0x01);
  EXPECT_EQ(regulator().Get(8), 0x02);
  EXPECT_EQ(Events(mark), (std::vector<Event>{SmbusTransaction(0x20, "write byte", 13, 0x44),
                                              SmbusTransaction(0x20, "read byte", 13, 0x44),
                                              SmbusTransaction(0x20, "write word", 7, 0x0201),
                                              SmbusTransaction(0x20, "read word", 7, 0x0201),
                                              SmbusTransaction(0x10, "read byte", 3, 0x00)}));
  EXPECT_FALSE(controller().InUse()) << "every transaction releases the semaphore";
}

TEST_F(SmbusTest, AByteReadIsTheClaimTheSetupThePollsAndTheCleanup) {
  SmbusBase = kBase;
  const size_t mark = board().Log().Mark();
  SmbusReadByte(0x20, 29);
  struct Step {
    bool write;
    uint16_t port;
    uint32_t value;  // written; for reads the value is not pinned
  };
  constexpr bool R = false;
  constexpr bool W = true;
  std::vector<Step> expected = {
      {R, kBase, 0},        {R, kBase, 0},        {W, kBase, 0xBF},  // claim
      {W, kBase + 3, 29},   {W, kBase + 4, 0x41},                    // command, address
      {W, kBase + 2, 0x08}, {W, kBase + 2, 0x48},                    // byte data, start
  };
  for (size_t poll = 0; poll < kPolls; ++poll) {  // busy three times, then done
    expected.push_back({R, 0xED, 0});
    expected.push_back({R, kBase, 0});
  }
  expected.insert(expected.end(), {
                                      {R, kBase + 5, 0},  // data 0
                                      {R, kBase, 0},
                                      {W, kBase, 0xBF},  // cleanup
                                      {R, kBase + 13, 0},
                                      {W, kBase + 13, 0x00},
                                      {W, kBase, 0x40},  // aux, release
                                  });
  const std::vector<vboard::PortAccess> ports = Ports(mark);
  ASSERT_EQ(ports.size(), expected.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE("access " + std::to_string(i));
    EXPECT_EQ(ports[i].write, expected[i].write);
    EXPECT_EQ(ports[i].port, expected[i].port);
    if (expected[i].write) {
      EXPECT_EQ(ports[i].value, expected[i].value);
    }
  }
  for (size_t poll = 0; poll < kPolls; ++poll) {
    const uint64_t status = ports[8 + 2 * poll].value;
    EXPECT_EQ(status & 0x03, poll < kBusyPolls ? 0x01u : 0x02u) << "poll " << poll;
  }
  EXPECT_EQ(ports[7 + 2 * kPolls].value, 0x40u) << "fixed mode by default";
}

TEST_F(SmbusTest, CountAndKindRulesAreCheckedBeforeAnyPortAccess) {
  struct Case {
    const char* what;
    uint16_t base;
    uint8_t kind;
    uint8_t count;
    uint32_t result;
  };
  const Case cases[] = {
      {"count 0", kBase, SMBUS_WRITE_BLOCK, 0, EFI_INVALID_PARAMETER},
      {"count 0, byte kind", kBase, SMBUS_READ_BYTE, 0, EFI_INVALID_PARAMETER},
      {"kind 2", kBase, 2, 1, SMBUS_UNKNOWN_KIND},
      {"kind 10", kBase, 10, 1, SMBUS_UNKNOWN_KIND},
      {"kind 0", kBase, 0, 1, SMBUS_UNKNOWN_KIND},
      {"base 0", 0, SMBUS_READ_BYTE, 1, EFI_DEVICE_ERROR},
      {"base 0, block", 0, SMBUS_WRITE_BLOCK, 4, EFI_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t data[SMBUS_BLOCK_MAX] = {};
    uint8_t count = c.count;
    const size_t mark = board().Log().Mark();
    EXPECT_EQ(SmbusExecute(c.base, 0x20, 1, c.kind, 0, &count, data), c.result);
    EXPECT_TRUE(board().Log().Since(mark).empty());
  }
}

TEST_F(SmbusTest, ABlockWriteOfMoreThan32BytesIsCutTo32) {
  uint8_t data[SMBUS_BLOCK_MAX];
  for (uint8_t i = 0; i < SMBUS_BLOCK_MAX; ++i) {
    data[i] = static_cast<uint8_t>(0x80 + i);
  }
  uint8_t count = 40;
  const size_t mark = board().Log().Mark();
  EXPECT_EQ(SmbusExecute(kBase, 0x20, 100, SMBUS_WRITE_BLOCK, 0, &count, data), EFI_SUCCESS);
  EXPECT_EQ(count, 32);
  const std::vector<Event> events = Events(mark);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].S("protocol"), "write block");
  EXPECT_EQ(events[0].U("length"), 32u);
  EXPECT_EQ(events[0].S("data").substr(0, 8), "80 81 82");
  EXPECT_EQ(events[0].S("data").size(), 32u * 3 - 1) << events[0].S("data");
  EXPECT_EQ(events[0].S("outcome"), "ok");
  EXPECT_EQ(controller().BlockSelect(), 2);
}

class SmbusLongBlockTest : public SmbusTest {
 protected:
  SmbusLongBlockTest()
      : SmbusTest(R"({"smbus": {"regulator": {"blocks": {"0x99": [)" + Bytes(40) + R"(]}}}})") {}
  static std::string Bytes(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i) {
        out.push_back(',');
      }
      out.append(std::to_string(i + 1));
    }
    return out;
  }
};

TEST_F(SmbusLongBlockTest, ABlockReadKeeps32OfTheBytesTheSlaveAnnounces) {
  uint8_t buffer[SMBUS_BLOCK_MAX + 8];
  std::memset(buffer, 0xEE, sizeof buffer);
  uint8_t count = 1;
  const size_t mark = board().Log().Mark();
  EXPECT_EQ(SmbusExecute(kBase, 0x20, 0x99, SMBUS_READ_BLOCK, 0, &count, buffer), EFI_SUCCESS);
  EXPECT_EQ(count, 32) << "the count says what the buffer holds";
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(buffer[i], i + 1);
  }
  for (size_t i = 32; i < sizeof buffer; ++i) {
    EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;
  }
  const std::vector<Event> events = Events(mark);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].S("outcome"), "ok") << "all 40 bytes taken, the transfer ended cleanly";
  EXPECT_EQ(events[0].U("length"), 40u);
  EXPECT_FALSE(controller().InUse());
}

// Each fault ends in EFI_DEVICE_ERROR, a read of 0, and the cleanup: the status cleared with
// 0xBF, the auxiliary control's CRC bit cleared, the semaphore released.
struct FaultCase {
  const char* what;
  const char* profile;
  uint8_t address;
  uint8_t kind;
  const char* outcome;
  size_t statusReads;  // claim, polls, cleanup
};

class SmbusFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SmbusFaultTest, FailsCleansUpAndReleasesTheSemaphore) {
  const FaultCase& c = GetParam();
  Rig rig(c.profile);
  ResetSmbusState();
  SmbusController& controller = *rig.board().Find<SmbusController>();
  const size_t mark = rig.board().Log().Mark();
  uint8_t data[SMBUS_BLOCK_MAX] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint8_t count = 10;
  const uint16_t base = FindSmbusBase();
  EXPECT_EQ(SmbusExecute(base, c.address, 0x55, c.kind, 0, &count, data), EFI_DEVICE_ERROR);
  const std::vector<Event> events = rig.board().Log().Events(mark, "smbus");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].S("outcome"), c.outcome);

  std::vector<vboard::PortAccess> ports;
  size_t statusReads = 0;
  for (const Access& a : rig.board().Log().Since(mark)) {
    const auto port = a.Port();
    if (!port) {
      continue;
    }
    ports.push_back(*port);
    statusReads += !port->write && port->port == kBase;
  }
  EXPECT_EQ(statusReads, c.statusReads);
  if (c.kind == SMBUS_WRITE_BLOCK || c.kind == SMBUS_READ_BLOCK) {
    // A block operation reads its count from data 0 after the transaction.
    ASSERT_EQ(ports.back().port, kBase + 5u);
    ports.pop_back();
  }
  ASSERT_GE(ports.size(), 4u);
  const size_t n = ports.size();
  EXPECT_EQ(ports[n - 4].port, kBase);
  EXPECT_EQ(ports[n - 4].value, 0xBFu);
  EXPECT_EQ(ports[n - 2].port, kBase + 13u);
  EXPECT_EQ(ports[n - 2].value & 1, 0u);
  EXPECT_EQ(ports[n - 1].port, kBase);
  EXPECT_EQ(ports[n - 1].value, 0x40u);
  EXPECT_FALSE(controller.InUse());
  ResetSmbusState();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SmbusFaultTest,
    ::testing::Values(
        // claim 2, the polls of the transaction, cleanup one poll
        FaultCase{"no slave", "{}", 0x33, SMBUS_READ_BYTE, "no acknowledge", 2 + kPolls + 1},
        FaultCase{"bus error", R"({"smbus": {"faults": {"bus_error": true}}})", 0x20,
                  SMBUS_WRITE_BYTE, "bus error", 2 + kPolls + 1},
        // never finishes: every one of the 0x6000 polls, then the 0x3FFF cleanup polls
        FaultCase{"hang", R"({"smbus": {"faults": {"hang": true}}})", 0x20, SMBUS_READ_WORD, "hung",
                  2 + 0x6000 + 0x3FFF},
        // byte done stops coming after three block bytes: the first byte is handed over with
        // the end of the start's polls, the wait for it sees byte done at once, the next two
        // take their polls, and the wait for the fourth gives up after 0x6000 polls
        FaultCase{"block stall", R"({"smbus": {"faults": {"block_stall_after": 3}}})", 0x20,
                  SMBUS_WRITE_BLOCK, "stalled", 2 + kPolls + 1 + 2 * kPolls + 0x6000 + 0x3FFF},
        // a device error after the second byte ends the wait for the third
        FaultCase{"block device error", R"({"smbus": {"faults": {"block_error_after": 2}}})", 0x20,
                  SMBUS_WRITE_BLOCK, "device error", 2 + kPolls + 1 + 2 * kPolls + 1},
        // ... and in a block read, the wait for the third byte sees it after its polls
        FaultCase{"block read device error",
                  R"({"smbus": {"faults": {"block_error_after": 2},
                                "regulator": {"blocks": {"0x55": [1, 2, 3, 4, 5]}}}})",
                  0x20, SMBUS_READ_BLOCK, "device error", 2 + kPolls + 1 + 2 * kPolls + 1}),
    [](const ::testing::TestParamInfo<FaultCase>& param) {
      std::string name = param.param.what;
      for (char& ch : name) {
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      }
      return name;
    });

TEST_F(SmbusTest, ASlaveThatDoesNotAnswerReadsAsZeroLikeOneThatAnswersZero) {
  regulator().Set(5, 0x00);
  EXPECT_EQ(SmbusReadByte(0x21, 5), 0);
  EXPECT_EQ(SmbusReadByte(0x20, 5), 0);
  EXPECT_EQ(SmbusReadWord(0x21, 5), 0);
  EXPECT_EQ(SmbusWriteByte(0x21, 5, 1), EFI_DEVICE_ERROR);
}

TEST_F(SmbusTest, ABaseThatStaysZeroIsLookedUpOnEveryCallAndPort0IsNeverTouched) {
  board().FailMappings(0xC0000000, 0x100000);
  for (int call = 0; call < 3; ++call) {
    const size_t mark = board().Log().Mark();
    EXPECT_EQ(SmbusReadByte(0x20, 20), 0);
    EXPECT_EQ(SmbusWriteByte(0x20, 20, 1), EFI_DEVICE_ERROR);
    EXPECT_EQ(SmbusBase, 0);
    size_t lookups = 0;
    for (const Access& a : board().Log().Since(mark)) {
      lookups += a.Is<logged::Fault>();
      EXPECT_FALSE(a.Is<logged::PortRead>());
      EXPECT_FALSE(a.Is<logged::PortWrite>());
    }
    EXPECT_EQ(lookups, 2u) << "one lookup per operation";
  }
  EXPECT_EQ(regulator().Get(20), 0xBF);
}

// A function that is not there (its configuration space reads all ones, as a missing or hidden
// function does) or whose register 0x20 is no I/O base is no controller: the base stays 0 and
// every operation is refused before any port access and without waiting.
TEST(SmbusNoControllerTest, AMissingOrHiddenFunctionIsNoControllerAndNoPortIsTouched) {
  struct Case {
    const char* what;
    const char* profile;
  };
  const Case cases[] = {
      {"function absent", R"({"pci": {"functions": {"00:1f.4": null}}})"},
      {"base register all ones",
       R"({"pci": {"functions": {"00:1f.4": {"registers": {"0x20": "0xFFFFFFFF"}}}}})"},
      {"I/O-space bit clear",
       R"({"pci": {"functions": {"00:1f.4": {"registers": {"0x20": "0x0000EFA0"}}}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.profile);
    ResetSmbusState();
    EXPECT_EQ(FindSmbusBase(), 0);
    const uint64_t start = rig.board().Clock().Now();
    const size_t mark = rig.board().Log().Mark();
    uint8_t value = 0x5A;
    EXPECT_EQ(SmbusReadByteChecked(0x20, 20, &value), EFI_DEVICE_ERROR);
    EXPECT_EQ(value, 0x5A) << "nothing read, nothing stored";
    EXPECT_EQ(SmbusReadByte(0x20, 20), 0);
    EXPECT_EQ(SmbusWriteByte(0x20, 20, 1), EFI_DEVICE_ERROR);
    EXPECT_EQ(SmbusReadWord(0x20, 7), 0);
    EXPECT_EQ(SmbusBase, 0);
    for (const Access& a : rig.board().Log().Since(mark)) {
      EXPECT_FALSE(a.Port().has_value()) << "port 0x" << std::hex << a.Port()->port;
    }
    EXPECT_EQ(rig.board().Clock().Now(), start) << "no wait on a floating in-use bit";
    ResetSmbusState();
  }
}

TEST_F(SmbusTest, TheCheckedByteReadTellsAFailureFromARegisterHoldingZero) {
  regulator().Set(5, 0x00);
  uint8_t value = 0x77;
  EXPECT_EQ(SmbusReadByteChecked(0x20, 5, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x00);
  value = 0x77;
  EXPECT_EQ(SmbusReadByteChecked(0x21, 5, &value), EFI_DEVICE_ERROR) << "no slave at 0x21";
  EXPECT_EQ(value, 0x77);
}

// The send-byte and block sequences as the controller sees them: every port write and every
// read of a data register, in order. Status polls (and the pause-port writes of the byte-done
// wait) are left out: how many there are is the controller's timing, not the protocol.
class SmbusSequenceTest : public SmbusTest {
 protected:
  SmbusSequenceTest() : SmbusTest(R"({"smbus": {"regulator": {"blocks": {"0x99": [7, 8, 9]}}}})") {}
  struct Step {
    bool write;
    uint16_t port;
    uint32_t value;  // written; for reads the value is not pinned
  };
  std::vector<Step> Protocol(size_t mark) {
    std::vector<Step> out;
    for (const vboard::PortAccess& a : Ports(mark)) {
      const bool statusRead = !a.write && a.port == kBase;
      if (statusRead || a.port == SMBUS_PAUSE_PORT) {
        continue;
      }
      out.push_back({a.write, a.port, a.write ? a.value : 0});
    }
    return out;
  }
  void ExpectProtocol(size_t mark, const std::vector<Step>& expected) {
    const std::vector<Step> seen = Protocol(mark);
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      EXPECT_EQ(seen[i].write, expected[i].write);
      EXPECT_EQ(seen[i].port, expected[i].port);
      EXPECT_EQ(seen[i].value, expected[i].value);
    }
  }
  static constexpr bool R = false;
  static constexpr bool W = true;
  static constexpr uint16_t S = kBase;  // status
  // The cleanup after the end: status cleared, auxiliary CRC bit cleared, semaphore released.
  static std::vector<Step> Cleanup() {
    return {{W, S, 0xBF}, {R, kBase + 13, 0}, {W, kBase + 13, 0x00}, {W, S, 0x40}};
  }
};

TEST_F(SmbusSequenceTest, SendByteCarriesTheByteInTheCommandRegister) {
  uint8_t data[SMBUS_BLOCK_MAX] = {0x3C};
  uint8_t count = 1;
  const size_t mark = board().Log().Mark();
  EXPECT_EQ(SmbusExecute(kBase, 0x20, 0x99, SMBUS_SEND_BYTE, 0, &count, data), EFI_SUCCESS);
  std::vector<Step> expected = {
      {W, S, 0xBF},                                // claim
      {W, kBase + 3, 0x3C}, {W, kBase + 4, 0x40},  // the byte as command, write address
      {W, kBase + 5, 0x3C},                        // data 0: the same byte
      {W, kBase + 2, 0x04}, {W, kBase + 2, 0x44},  // send byte, start
  };
  for (const Step& step : Cleanup()) {
    expected.push_back(step);
  }
  ExpectProtocol(mark, expected);
  const std::vector<Event> events = Events(mark);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].S("outcome"), "ok");
}

TEST_F(SmbusSequenceTest, BlockWriteSendsCountAndFirstByteBeforeTheStartAndTheRestAfter) {
  uint8_t data[SMBUS_BLOCK_MAX] = {0xA1, 0xA2, 0xA3};
  uint8_t count = 3;
  const size_t mark = board().Log().Mark();
  EXPECT_EQ(SmbusExecute(kBase, 0x20, 0x98, SMBUS_WRITE_BLOCK, 0, &count, data), EFI_SUCCESS);
  EXPECT_EQ(count, 3);
  std::vector<Step> expected = {
      {W, S, 0xBF},         {W, kBase + 3, 0x98},
      {W, kBase + 4, 0x40}, {W, kBase + 5, 3},
      {W, kBase + 7, 0xA1},  // count, first byte
      {W, kBase + 2, 0x14}, {W, SMBUS_BLOCK_SELECT_PORT, 2},
      {W, kBase + 2, 0x54}, {W, kBase + 7, 0xA2},
      {W, S, 0x80},                        // second byte, byte done
      {W, kBase + 7, 0xA3}, {W, S, 0x80},  // third byte
      {W, S, 0x80},                        // the last byte done
  };
  for (const Step& step : Cleanup()) {
    expected.push_back(step);
  }
  expected.push_back({R, kBase + 5, 0});  // the count the controller reports
  ExpectProtocol(mark, expected);
  const std::vector<Event> events = Events(mark);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].S("data"), "A1 A2 A3");
}

TEST_F(SmbusSequenceTest, BlockReadTakesEachByteAndMarksTheLastBeforeAcknowledgingIt) {
  uint8_t data[SMBUS_BLOCK_MAX] = {};
  uint8_t count = 1;
  const size_t mark = board().Log().Mark();
  EXPECT_EQ(SmbusExecute(kBase, 0x20, 0x99, SMBUS_READ_BLOCK, 0, &count, data), EFI_SUCCESS);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(data[0], 7);
  EXPECT_EQ(data[1], 8);
  EXPECT_EQ(data[2], 9);
  std::vector<Step> expected = {
      {W, S, 0xBF},         {W, kBase + 3, 0x99},
      {W, kBase + 4, 0x41},  // read address
      {W, kBase + 2, 0x14}, {W, SMBUS_BLOCK_SELECT_PORT, 2},
      {W, kBase + 2, 0x54}, {R, kBase + 5, 0},  // the announced count
      {R, kBase + 7, 0},    {W, S, 0x80},
      {R, kBase + 7, 0},    {W, S, 0x80},
      {R, kBase + 7, 0},    {W, kBase + 2, 0x34},
      {W, S, 0x80},  // last byte, then its ack
  };
  for (const Step& step : Cleanup()) {
    expected.push_back(step);
  }
  expected.push_back({R, kBase + 5, 0});
  ExpectProtocol(mark, expected);
}

// Another party holding the semaphore: the claim waits 1 ms per status read that finds it set,
// at most 1000 times, and then takes the controller anyway.
TEST(SmbusSemaphoreTest, TheClaimWaitsForTheOtherPartyAtMost1000Times) {
  struct Case {
    const char* profile;
    size_t claimReads;  // status reads before the claim's own read
    uint64_t minimumMs;
  };
  const Case cases[] = {
      {R"({"smbus": {"faults": {"in_use_polls": 0}}})", 1, 0},
      {R"({"smbus": {"faults": {"in_use_polls": 5}}})", 6, 5},
      {R"({"smbus": {"faults": {"in_use_polls": 999}}})", 1000, 999},
      {R"({"smbus": {"faults": {"in_use_forever": true}}})", 1001, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Rig rig(c.profile);
    ResetSmbusState();
    SmbusBase = kBase;
    const uint64_t start = rig.board().Clock().Now();
    const size_t mark = rig.board().Log().Mark();
    EXPECT_EQ(SmbusReadByte(0x20, 20), 0xBF) << "the transaction runs after the wait";
    size_t reads = 0;
    for (const Access& a : rig.board().Log().Since(mark)) {
      const auto port = a.Port();
      if (port && port->write && port->port == kBase) {
        break;  // the 0xBF after the claim
      }
      reads += port && !port->write && port->port == kBase;
    }
    EXPECT_EQ(reads, c.claimReads + 1);
    const uint64_t spent = rig.board().Clock().Now() - start;
    EXPECT_GE(spent, c.minimumMs);
    EXPECT_LE(spent, c.minimumMs * 3 + 3) << "1 ms per wait";
    ResetSmbusState();
  }
}

}  // namespace
