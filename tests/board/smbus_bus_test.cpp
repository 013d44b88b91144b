#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "board/access_log.h"
#include "board/smbus_bus.h"

namespace vboard {
namespace {

// A slave with a register pointer, as most SMBus chips have: the first byte written sets it,
// each byte written or read after that moves it on. It keeps what came over the wire.
class PointerSlave : public SmbusSlave {
 public:
  std::array<uint8_t, 256> regs{};
  uint8_t pointer = 0;
  std::vector<std::vector<uint8_t>> writes;
  int received = 0;
  int quick = 0;

  void QuickCommand(bool) override { ++quick; }
  void WriteData(const uint8_t* data, size_t length) override {
    writes.emplace_back(data, data + length);
    pointer = data[0];
    for (size_t i = 1; i < length; ++i) {
      regs[pointer++] = data[i];
    }
  }
  uint8_t ReceiveByte() override {
    ++received;
    return regs[pointer++];
  }
};

constexpr uint8_t kAddress = 0x2C;

TEST(SmbusBusTest, ProtocolsPutTheirBytesOnTheWireAndRecordOneEvent) {
  using Wire = std::vector<std::vector<uint8_t>>;
  struct Case {
    const char* what;
    std::function<SmbusStatus(SmbusBus&, uint64_t& answer)> run;
    Wire wire;
    int received;
    uint64_t answer;
    Event event;
  };
  const uint8_t block[3] = {0xA1, 0xA2, 0xA3};
  const Case cases[] = {
      {"send byte",
       [](SmbusBus& b, uint64_t&) { return b.SendByte(kAddress, 0x10); },
       Wire{{0x10}},
       0,
       0,
       {"smbus",
        "transaction",
        {{"address", kAddress}, {"protocol", "send byte"}, {"value", 0x10}, {"outcome", "ok"}}}},
      {"receive byte",
       [](SmbusBus& b, uint64_t& a) {
         uint8_t v = 0;
         const SmbusStatus s = b.ReceiveByte(kAddress, &v);
         a = v;
         return s;
       },
       Wire{},
       1,
       0x40,  // the pointer stands at 0x40 from the set-up
       {"smbus",
        "transaction",
        {{"address", kAddress}, {"protocol", "receive byte"}, {"value", 0x40}, {"outcome", "ok"}}}},
      {"write byte",
       [](SmbusBus& b, uint64_t&) { return b.WriteByte(kAddress, 0x21, 0x5A); },
       Wire{{0x21, 0x5A}},
       0,
       0,
       {"smbus",
        "transaction",
        {{"address", kAddress},
         {"protocol", "write byte"},
         {"command", 0x21},
         {"value", 0x5A},
         {"outcome", "ok"}}}},
      {"read byte",
       [](SmbusBus& b, uint64_t& a) {
         uint8_t v = 0;
         const SmbusStatus s = b.ReadByte(kAddress, 0x05, &v);
         a = v;
         return s;
       },
       Wire{{0x05}},
       1,
       0x05,
       {"smbus",
        "transaction",
        {{"address", kAddress},
         {"protocol", "read byte"},
         {"command", 0x05},
         {"value", 0x05},
         {"outcome", "ok"}}}},
      {"write word, low byte first",
       [](SmbusBus& b, uint64_t&) { return b.WriteWord(kAddress, 0x30, 0xBEEF); },
       Wire{{0x30, 0xEF, 0xBE}},
       0,
       0,
       {"smbus",
        "transaction",
        {{"address", kAddress},
         {"protocol", "write word"},
         {"command", 0x30},
         {"value", 0xBEEF},
         {"outcome", "ok"}}}},
      {"read word",
       [](SmbusBus& b, uint64_t& a) {
         uint16_t v = 0;
         const SmbusStatus s = b.ReadWord(kAddress, 0x08, &v);
         a = v;
         return s;
       },
       Wire{{0x08}},
       2,
       0x0908,
       {"smbus",
        "transaction",
        {{"address", kAddress},
         {"protocol", "read word"},
         {"command", 0x08},
         {"value", 0x0908},
         {"outcome", "ok"}}}},
      {"write block, count first",
       [&block](SmbusBus& b, uint64_t&) { return b.WriteBlock(kAddress, 0x60, block, 3); },
       Wire{{0x60, 3, 0xA1, 0xA2, 0xA3}},
       0,
       0,
       {"smbus",
        "transaction",
        {{"address", kAddress},
         {"protocol", "write block"},
         {"command", 0x60},
         {"length", 3},
         {"data", "A1 A2 A3"},
         {"outcome", "ok"}}}},
      {"read block: count, then data",
       [](SmbusBus& b, uint64_t& a) {
         uint8_t data[32];
         size_t n = 0;
         const SmbusStatus s = b.ReadBlock(kAddress, 0x02, data, &n);
         a = n == 2 ? static_cast<uint64_t>(data[0] | data[1] << 8) : 0xDEAD;
         return s;
       },
       Wire{{0x02}},
       3,
       0x0403,  // regs[2] = 2 is the count, then 3 and 4
       {"smbus",
        "transaction",
        {{"address", kAddress},
         {"protocol", "read block"},
         {"command", 0x02},
         {"length", 2},
         {"data", "03 04"},
         {"outcome", "ok"}}}},
      {"quick",
       [](SmbusBus& b, uint64_t&) { return b.Quick(kAddress, false); },
       Wire{},
       0,
       0,
       {"smbus",
        "transaction",
        {{"address", kAddress}, {"protocol", "quick write"}, {"outcome", "ok"}}}},
  };
  for (const Case& c : cases) {
    AccessLog log;
    SmbusBus bus(&log);
    PointerSlave slave;
    for (unsigned i = 0; i < 256; ++i) {
      slave.regs[i] = static_cast<uint8_t>(i);
    }
    slave.pointer = 0x40;
    ASSERT_TRUE(bus.Attach(kAddress, &slave));
    uint64_t answer = 0;
    EXPECT_EQ(c.run(bus, answer), SmbusStatus::Ok) << c.what;
    EXPECT_EQ(slave.writes, c.wire) << c.what;
    EXPECT_EQ(slave.received, c.received) << c.what;
    EXPECT_EQ(answer, c.answer) << c.what;
    EXPECT_EQ(log.Events(), std::vector<Event>{c.event}) << c.what;
  }
}

TEST(SmbusBusTest, AnAbsentAddressIsNotAcknowledgedAndBadBlocksAreNotSent) {
  AccessLog log;
  SmbusBus bus(&log);
  PointerSlave slave;
  ASSERT_TRUE(bus.Attach(0x50, &slave));
  EXPECT_FALSE(bus.Attach(0x50, &slave)) << "an address is taken once";
  EXPECT_FALSE(bus.Attach(0x80, &slave)) << "addresses have 7 bits";

  uint8_t byte = 0xEE;
  EXPECT_EQ(bus.ReadByte(0x51, 0x00, &byte), SmbusStatus::NoAcknowledge);
  EXPECT_EQ(byte, 0) << "a read that no slave acknowledged answers 0";
  EXPECT_EQ(log.Events().back(), (Event{"smbus",
                                        "transaction",
                                        {{"address", 0x51},
                                         {"protocol", "read byte"},
                                         {"command", 0},
                                         {"value", 0},
                                         {"outcome", "no acknowledge"}}}));
  EXPECT_EQ(bus.Quick(0x51, true), SmbusStatus::NoAcknowledge);

  uint8_t data[33] = {};
  EXPECT_EQ(bus.WriteBlock(0x50, 0x10, data, 0), SmbusStatus::BadLength);
  EXPECT_EQ(bus.WriteBlock(0x50, 0x10, data, 33), SmbusStatus::BadLength);
  EXPECT_TRUE(slave.writes.empty());

  // A slave that claims more than 32 bytes is cut off at 32.
  slave.regs[0x10] = 200;
  size_t length = 0;
  EXPECT_EQ(bus.ReadBlock(0x50, 0x10, data, &length), SmbusStatus::Ok);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(slave.received, 33);

  bus.Detach(0x50);
  EXPECT_EQ(bus.SendByte(0x50, 1), SmbusStatus::NoAcknowledge);
}

}  // namespace
}  // namespace vboard
