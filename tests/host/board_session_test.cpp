// The tools' board session: the board's log holds only what a reader has not taken yet, so a
// command that runs for hours (meridan watch) runs in flat memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "board/board.h"
#include "host/common/tool_support.h"
#include "platform/driver.h"
#include "tests/host/tool_run.h"

namespace {

// One "sample": a burst of port accesses, as a reading's lock and window accesses are (each a
// port write and the POST code device's event).
void Sample() {
  // The loop index is the value written, so a burst runs from 0 to 49, and the JSON check below
  // looks for those two values at its ends. One burst adds 100 log entries, two for each write.
  for (uint32_t i = 0; i < 50; ++i) {
    SetPortVal(0x80, i, 1);
  }
}

TEST(BoardSessionTest, TheLogHoldsOnlyWhatAReaderHasNotTakenYet) {
  tool_run::ScratchDirectory dir("board_session_test");
  struct Case {
    const char* what;
    bool text;
    bool json;
  };
  const Case cases[] = {
      {"no reader: counters only", false, false},
      {"--log takes each sample", true, false},
      {"--log-json streams each sample to the file", false, true},
      {"both", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tools::BoardOptions options;
    options.log = c.text;
    const std::filesystem::path file = dir.Path() / "log.json";
    if (c.json) {
      options.logJson = file.string();
    }
    tools::BoardSession session;
    // Capture starts before Open and ends after WriteLogJson, so anything the session prints to
    // stderr in between lands in the text whose lines are counted below.
    testing::internal::CaptureStderr();
    session.Open(options, "test");
    vboard::AccessLog& log = vboard::Board::Active().Log();
    // Entries logged while the board was opened are left out by taking the mark after Open. The
    // mark keeps advancing when entries are dropped, so the later difference still counts 20 * 50
    // * 2 = 2000.
    const size_t start = log.Mark();
    for (int sample = 0; sample < 20; ++sample) {
      Sample();
      session.PrintLog();
      // The log must be empty after each PrintLog, even in the row with no reader, where the
      // entries are dropped unread.
      EXPECT_EQ(log.Entries().size(), 0u) << "sample " << sample;
    }
    EXPECT_EQ(log.Count<vboard::logged::PortWrite>(), 20u * 50u) << "every access still counts";
    const size_t recorded = log.Mark() - start;
    EXPECT_EQ(recorded, 20u * 50u * 2u);
    session.WriteLogJson();
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(session.Close(), std::nullopt);
    if (c.text) {
      EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), recorded)
          << "every access printed";
    }
    if (c.json) {
      const nlohmann::json entries = nlohmann::json::parse(tool_run::ReadFile(file));
      ASSERT_TRUE(entries.is_array());
      ASSERT_EQ(entries.size(), recorded) << "one array of every access, in order";
      EXPECT_EQ(entries[0]["value"], 0);
      // Index 1998 is the first entry of the last pair, so it belongs to the final write of the
      // last burst, i = 49.
      EXPECT_EQ(entries[recorded - 2]["value"], 49);
    }
  }
}

TEST(BoardSessionTest, AToolThatReadsTheLogItselfKeepsItAndAnEmptyLogIsAnEmptyArray) {
  tool_run::ScratchDirectory dir("board_session_reads");
  tools::BoardOptions options;
  options.logJson = (dir.Path() / "log.json").string();
  tools::BoardSession session;
  // With readsLog set, PrintLog must leave the entries in place, although a JSON log was asked for
  // as well. Otherwise Since(mark) would come back short of the 50 * 2 = 100 entries.
  session.Open(options, "test", /*readsLog=*/true);
  const size_t mark = vboard::Board::Active().Log().Mark();
  session.PrintLog();
  Sample();
  session.PrintLog();
  EXPECT_EQ(vboard::Board::Active().Log().Since(mark).size(), 100u) << "its own marks still hold";
  session.WriteLogJson();
  EXPECT_EQ(nlohmann::json::parse(tool_run::ReadFile(dir.Path() / "log.json")).size(), 100u);
  EXPECT_EQ(session.Close(), std::nullopt);

  tools::BoardSession quiet;
  // This session reuses the same path, so the 100 entries of the first session must be replaced by
  // an empty array, not kept or appended to.
  quiet.Open(options, "test");
  quiet.WriteLogJson();
  EXPECT_EQ(tool_run::ReadFile(dir.Path() / "log.json"), "[]\n");
  EXPECT_EQ(quiet.Close(), std::nullopt);
}

}  // namespace
