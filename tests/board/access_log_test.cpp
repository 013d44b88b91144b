// The access log: one record per kind with its text and JSON forms, and what it keeps for
// whoever reads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/access_log.h"

namespace vboard {
namespace {

TEST(AccessLogTest, EveryKindHasItsLineAndItsJsonFields) {
  struct Case {
    Access entry;
    const char* line;
    const char* json;
  };
  // The text form prints ports, addresses and values in hex but handles in decimal, while JSON
  // carries plain numbers: 0x2F becomes 47. The MSR value has bit 63 set, so it passes through
  // JSON intact only as an unsigned 64-bit number. Some fields appear in neither form, such as the
  // callback's 0x401000 and the fault's address.
  const Case cases[] = {
      {logged::PortRead{0x2F, 1, 0xC3}, "port-read  port 0x002F size 1 value 0xC3",
       R"({"kind": "port-read", "port": 47, "size": 1, "value": 195})"},
      {logged::PortWrite{0xB2, 1, 0x1E, std::array<uint32_t, 7>{1, 2, 3, 4, 5, 6, 0x70000007}},
       "port-write port 0x00B2 size 1 value 0x1E regs 1 2 3 4 5 6 70000007",
       R"({"kind": "port-write", "port": 178, "size": 1, "value": 30,
           "detail": "regs 1 2 3 4 5 6 70000007"})"},
      {logged::MsrWrite{0x150, 0x8000001000000000}, "msr-write  msr 0x150 value 0x8000001000000000",
       R"({"kind": "msr-write", "msr": 336, "value": 9223372105574252544})"},
      {logged::Map{0x7E000410, 24, 4097}, "map        phys 0x7E000410 length 0x18 handle 4097",
       R"({"kind": "map", "physical": 2113930256, "length": 24, "handle": 4097})"},
      {logged::Free{3}, "free       handle 3", R"({"kind": "free", "handle": 3})"},
      {logged::Smi{0xB2, 0x90, "variable read Setup"},
       "smi        port 0x00B2 value 0x90 variable read Setup",
       R"({"kind": "smi", "port": 178, "value": 144, "detail": "variable read Setup"})"},
      {logged::Callback{0x401000, 0x22, 0x10000, 0x1000},
       "callback   command 0x22 offset 0x10000 length 0x1000",
       R"({"kind": "callback", "detail": "command 0x22 offset 0x10000 length 0x1000"})"},
      {logged::Fault{0x90000000, 16, 0, "mapping outside any region"},
       "fault      mapping outside any region",
       R"({"kind": "fault", "detail": "mapping outside any region"})"},
      {logged::Served{{"acpi", "global_lock", {{"action", "taken"}, {"word", 2u}}}},
       R"(event      acpi global_lock action="taken" word=0x2)",
       R"({"kind": "event", "device": "acpi", "type": "global_lock",
           "fields": {"action": "taken", "word": 2}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.entry.Text(), c.line);
    // Comparing parsed values leaves key order and spacing out of the check; the line is printed
    // on failure to tell which case it was.
    EXPECT_EQ(c.entry.Json(), nlohmann::json::parse(c.json)) << c.line;
  }
}

// Fills a log with n port reads of values 0..n-1.
void Fill(AccessLog& log, uint32_t from, uint32_t n) {
  // Values start at from, so Fill(log, 4, 2) records 4 and 5. Filled this way from 0, a record's
  // value equals its number in the run, which the checks below rely on.
  for (uint32_t i = from; i < from + n; ++i) {
    log.Record(logged::PortRead{0x80, 1, i});
  }
}

std::vector<uint32_t> Values(const std::vector<Access>& entries) {
  std::vector<uint32_t> values;
  values.reserve(entries.size());
  for (const Access& a : entries) {
    // The result of As is used unchecked, so the entries must all be port reads.
    values.push_back(a.As<logged::PortRead>()->value);
  }
  return values;
}

TEST(AccessLogTest, WhatIsKeptFollowsTheReaderAndMarksCountTheWholeRun) {
  AccessLog counters;
  // A bound of 0 stores no records, yet counts and marks still advance: the fifth record has
  // number 4, and At(4) finds nothing.
  counters.Keep(0);
  Fill(counters, 0, 5);
  EXPECT_TRUE(counters.Entries().empty()) << "nobody reads: counters only";
  EXPECT_EQ(counters.Count<logged::PortRead>(), 5u);
  EXPECT_EQ(counters.Mark(), 5u);
  EXPECT_EQ(counters.At(4), nullptr);

  AccessLog ring;
  ring.Keep(3);
  Fill(ring, 0, 5);
  // Records 0 and 1 were pushed out by 3 and 4. Since, First and At take or give numbers in the
  // whole run, so Since(0) starts at the oldest record still held.
  EXPECT_EQ(Values(ring.Since(0)), (std::vector<uint32_t>{2, 3, 4})) << "the last three";
  EXPECT_EQ(Values(ring.Since(3)), (std::vector<uint32_t>{3, 4})) << "marks stay where they were";
  EXPECT_EQ(ring.First(), 2u);
  ASSERT_NE(ring.At(2), nullptr);
  EXPECT_EQ(ring.At(2)->As<logged::PortRead>()->value, 2u);
  EXPECT_EQ(ring.At(1), nullptr) << "dropped";
  // The answer is the run number 4, not index 2 among the three records held.
  EXPECT_EQ(ring.FindFirst([](const Access& a) { return a.As<logged::PortRead>()->value == 4; }),
            4u);

  AccessLog drained;
  Fill(drained, 0, 4);
  // The mark is the number the next record will get, here 4, so Forget(mark) drops 0 to 3 and
  // Since(mark) later yields just the new ones.
  const size_t mark = drained.Mark();
  drained.Forget(mark);
  EXPECT_TRUE(drained.Entries().empty()) << "the reader took them";
  Fill(drained, 4, 2);
  EXPECT_EQ(Values(drained.Since(mark)), (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(drained.Format(mark),
            "t_ms=0      port-read  port 0x0080 size 1 value 0x04\n"
            "t_ms=0      port-read  port 0x0080 size 1 value 0x05\n");
  drained.Keep(1);
  EXPECT_EQ(Values(drained.Since(0)), (std::vector<uint32_t>{5}))
      << "a smaller bound applies at once";
  // Four reads plus two: neither Forget nor a smaller bound takes anything off the count.
  EXPECT_EQ(drained.Count<logged::PortRead>(), 6u);
}

}  // namespace
}  // namespace vboard
