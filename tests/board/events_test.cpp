/*
 * Checks how events compare and print, and how they take their place in the board's access log.
 * Two tests work on bare values; the third registers an SMI handler, triggers it with a port write
 * and reads the log back. The mark has to be taken before the writes, since the log is then read
 * from that point on. The guard makes the free port functions act on this test's board.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "board/board.h"
#include "board/events.h"
#include "platform/driver.h"

namespace vboard {
namespace {

TEST(EventValueTest, IntegersCompareByValueWhateverTheirSignedness) {
  struct Case {
    EventValue a;
    EventValue b;
    bool equal;
  };
  // Text and numbers stay apart even where they look alike: "3" is not 3, and an empty string is
  // not 0. Among integers the width does not matter, so a uint8_t 0xFF equals 255.
  const Case cases[] = {
      {EventValue(2), EventValue(uint64_t{2}), true},
      {EventValue(uint8_t{0xFF}), EventValue(255), true},
      {EventValue(-1), EventValue(~uint64_t{0}), false},  // same bits, different numbers
      {EventValue(-1), EventValue(int64_t{-1}), true},
      {EventValue(3u), EventValue(4u), false},
      {EventValue("3"), EventValue(3), false},
      {EventValue("read"), EventValue(std::string("read")), true},
      {EventValue(""), EventValue(0), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a << " vs " << c.b;
    // The operands may hold different types, so equality is checked from both sides to show that
    // it is symmetric.
    EXPECT_EQ(c.b == c.a, c.equal) << c.b << " vs " << c.a;
  }
}

TEST(EventTest, FieldsAreOrderedAndPrintReadably) {
  const Event e{"smbus", "transaction", {{"address", 0x2Cu}, {"protocol", "read byte"}}};
  EXPECT_NE(e, (Event{"smbus", "transaction", {{"protocol", "read byte"}, {"address", 0x2Cu}}}))
      << "field order is part of the event";
  EXPECT_NE(e, (Event{"smbus", "transaction", {{"address", 0x2Cu}}}));
  EXPECT_EQ(e.U("address"), 0x2Cu);
  EXPECT_EQ(e.S("protocol"), "read byte");
  EXPECT_EQ(e.Get("missing"), nullptr);
  std::ostringstream printed;
  // Numbers print bare and strings print quoted, with an inner quote escaped, so a string value
  // cannot be mistaken for the end of its field.
  PrintTo(Event{"x", "y", {{"n", -3}, {"s", "a\"b"}}}, &printed);
  EXPECT_EQ(printed.str(), R"({x y n=-3 s="a\"b"})");
}

TEST(EventLogTest, EventsInterleaveWithAccessesInProgramOrderAndCarryTheirFields) {
  Board board{Profile::Default()};
  ActiveBoardGuard guard{board};
  const size_t mark = board.Log().Mark();
  board.Smi().Register(0x1F, [&board](SmiContext& smi) {
    board.Log().RecordEvent(Event{"probe", "request", {{"value", smi.value}}});
    smi.description = "probe";
  });
  SetPortVal(0x300, 0x11, 1);
  SetPortVal(0xB2, 0x1F, 1);
  const std::vector<Access> log = board.Log().Since(mark);
  // The expected order is the write to 0x300, the write to 0xB2, the SMI that write raised, and
  // the event its handler recorded. Asserting the size first keeps the indexing below in range.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(log[0].Is<logged::PortWrite>());
  EXPECT_TRUE(log[1].Is<logged::PortWrite>());
  ASSERT_TRUE(log[2].Is<logged::Smi>());
  EXPECT_EQ(log[2].As<logged::Smi>()->description, "probe")
      << "the SMI entry still carries the handler's text";
  EXPECT_TRUE(log[3].Is<logged::Served>()) << "what the handler served follows its SMI";
  // Only events are returned here, not the port writes or the SMI. The optional second argument
  // narrows them to one device.
  EXPECT_EQ(board.Log().Events(mark),
            (std::vector<Event>{{"probe", "request", {{"value", 0x1F}}}}));
  EXPECT_TRUE(board.Log().Events(mark, "other").empty());
  EXPECT_TRUE(board.Log().Events(board.Log().Mark()).empty());

  EXPECT_EQ(log[3].Text(), "event      probe request value=0x1F");
  const nlohmann::json j = log[3].Json();
  EXPECT_EQ(j, nlohmann::json::parse(
                   R"({"kind": "event", "device": "probe", "type": "request",
                       "fields": {"value": 31}})"));
}

}  // namespace
}  // namespace vboard
