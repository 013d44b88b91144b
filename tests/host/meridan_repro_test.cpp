// The reports that out-of-range values reached the hardware, that failures were answered as
// success and that a regulator read gave the wrong value, each run again as the user ran it:
// `meridan --board PROFILE shell` with the commands of the report, one JSON answer per line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/tool_run.h"

namespace {

namespace fs = std::filesystem;

// Status values as the tool prints them in its JSON answers, where they are hexadecimal text that
// the test parses back into numbers.
constexpr uint32_t kFailed = 0x00;
constexpr uint32_t kDone = 0x01;
constexpr uint32_t kOutOfRange = 0x80;

// The expected answer to one command. Leaving value out gives -1, which turns the value check off,
// so a row cannot use this field to expect a reading of -1.
struct Answer {
  uint32_t status;
  int64_t value = -1;  // checked when not -1
};

// One report as a table row. commands and answers pair up by index and must have the same length,
// since the test counts one output line for each answer.
struct Repro {
  const char* what;
  const char* profile;                // merged over the default board
  std::vector<std::string> commands;  // each answered with --json
  std::vector<Answer> answers;
};

class MeridanReproTest : public ::testing::TestWithParam<Repro> {};

TEST_P(MeridanReproTest, AnswersAsTheRuleSays) {
  const Repro& r = GetParam();
  tool_run::ScratchDirectory dir("meridan_repro");
  const fs::path profile = dir.Path() / "board.json";
  // The temporary stream is closed at the end of this statement, so the profile is completely
  // written before the tool opens it.
  std::ofstream(profile) << r.profile;
  std::string input;
  for (const std::string& command : r.commands) {
    // Each command gets its own --json, which makes the shell print one JSON object per line, in
    // the order of the commands.
    input += command + " --json\n";
  }
  const tool_run::ToolRun run =
      tool_run::Run(MERIDAN_TOOL, "--board " + profile.string() + " shell", input, dir.Path());
  // A shell whose lines answered anything but DONE exits with 3.
  const bool allDone = std::all_of(r.answers.begin(), r.answers.end(),
                                   [](const Answer& a) { return a.status == kDone; });
  // The expected exit code follows from the expected answers: one row entry other than DONE, such
  // as the refused 8200 W, makes it 3 even when a later get succeeds.
  ASSERT_EQ(run.exitCode, allDone ? 0 : 3) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  size_t i = 0;
  while (std::getline(lines, line)) {
    // This check must come before the indexing below: a surplus output line would otherwise read
    // past the end of commands and answers.
    ASSERT_LT(i, r.answers.size()) << line;
    SCOPED_TRACE(r.commands[i]);
    const auto answer = nlohmann::json::parse(line);
    // The status is a JSON string with a 0x prefix, which stoul accepts in base 16; "0x00000080"
    // gives 128, the value of kOutOfRange.
    EXPECT_EQ(std::stoul(answer["status"].get<std::string>(), nullptr, 16), r.answers[i].status)
        << line;
    if (r.answers[i].value != -1) {
      EXPECT_EQ(answer["value"].get<int64_t>(), r.answers[i].value) << line;
    }
    ++i;
  }
  // Catches the opposite case, an output with fewer lines than the row expects, which the loop
  // alone would let through.
  EXPECT_EQ(i, r.answers.size()) << run.out << run.err;
}

// Makes the mailbox refuse command 0x10 on domain 2 with code 4. The ring row that uses it expects
// kFailed, so the refusal has to reach the user as a failure.
const char* const kRefusedRingRead =
    R"({"processor": {"oc_mailbox": {"refuse": [{"command": "0x10", "domain": 2, "code": 4}]}}})";

// A profile of "{}" leaves the default board as it is. A get after a refused set shows that
// nothing was written: the power limit still reads 253, and the core ratio index still reads 57 -
// 36 = 21. At power unit 5 a watt is 2^5 = 32 steps, so 2100 W would need 67200, more than the
// 15-bit field holds. That write is answered DONE and reads back as the field's limit, 0x7FFF / 32
// = 1023.
INSTANTIATE_TEST_SUITE_P(
    Issue, MeridanReproTest,
    ::testing::Values(
        Repro{"an offset index of 2000",
              "{}",
              {"set 0x030D0012 0 --buffer 0,2000,-1"},
              {{kOutOfRange}}},
        Repro{"a target index of 3760",
              "{}",
              {"set 0x030D0012 0 --buffer 1,3760,2,1,-1"},
              {{kOutOfRange}}},
        Repro{"8200 W",
              "{}",
              {"set 0x0B060081 8200", "get 0x0B060081"},
              {{kOutOfRange}, {kDone, 253}}},
        Repro{"2100 W at power unit 5",
              R"({"package_power": {"power_unit": "0x000A0E05"}})",
              {"set 0x0B060081 2100", "get 0x0B060081"},
              {{kDone}, {kDone, 0x7FFF / 32}}},
        Repro{"core ratio index 250, staged and committed",
              "{}",
              {"set 0x030600F0 0", "set 0x03060013 250 --op 2", "set 0x030600F0 255",
               "set 0x03060013 0 --op 2", "set 0x030600F0 0", "get 0x03060013"},
              {{kDone}, {kOutOfRange}, {kDone}, {kDone}, {kDone}, {kDone, 57 - 36}}},
        Repro{"ring ratio 128 and more",
              "{}",
              {"set 0x030600FD 120", "set 0x030600FD 200"},
              {{kOutOfRange}, {kOutOfRange}}},
        Repro{"graphics ratio past its range", "{}", {"set 0x03010060 60"}, {{kOutOfRange}}},
        Repro{"Fast Boot 7 and CPU Fan 5",
              "{}",
              {"set 0x10080003 7", "set 0x04070010 5"},
              {{kOutOfRange}, {kOutOfRange}}},
        Repro{
            "a refused VF read of the ring", kRefusedRingRead, {"set 0x030600FD 40"}, {{kFailed}}},
        Repro{"a load-line write on the bus_error board",
              R"({"smbus": {"faults": {"bus_error": true}}})",
              {"set 0x0E080020 1", "get 0x0E080020", "get 0x03020019"},
              {{kFailed}, {kFailed}, {kFailed}}},
        Repro{"no SMBus function",
              R"({"pci": {"functions": {"00:1f.4": null}}})",
              {"get 0x03020019", "set 0x03020019 41 --op 2"},
              {{kFailed}, {kFailed}}},
        Repro{"the regulator read after a write",
              "{}",
              {"set 0x03020027 220 --op 2", "get 0x03020027", "set 0x03020027 100 --op 2",
               "get 0x03020027"},
              {{kDone}, {kDone, 220}, {kDone}, {kDone, 100}}},
        Repro{"the regulator read after a write, offset bit set at load",
              R"({"smbus": {"regulator": {"registers": {"30": "0x20", "7": 36}}}})",
              {"set 0x03020027 100 --op 2", "get 0x03020027"},
              {{kDone}, {kDone, 100}}}),
    [](const ::testing::TestParamInfo<Repro>& param) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name and needs each
      // name to be unique. "8200 W" becomes "8200_W", so two descriptions that differ only in
      // punctuation would clash.
      std::string name = param.param.what;
      for (char& ch : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      }
      return name;
    });

// A powered board keeps its chips between runs: what one run writes to a regulator rail (and
// the other rails, the load-line and the package power limit), the next run's plug-in reads back
// after loading afresh, the regulator's mode registers included.
TEST(MeridanSecondRunTest, WhatOneRunWritesTheNextReadsBack) {
  struct Case {
    const char* what;
    const char* id;
    const char* set;  // value and options of the write
    int64_t value;    // the next run's reading
  };
  // The order of the core rail rows matters: the second starts from the board the first one left
  // at 220, so it tests the way back down across VID 255 and not a write to a fresh board.
  const Case cases[] = {
      {"core rail, above VID 255", "0x03020027", "220 --op 2", 220},
      {"core rail, back below VID 255", "0x03020027", "100 --op 2", 100},
      {"graphics rail", "0x03020061", "219 --op 2", 219},
      {"DRAM Voltage", "0x03020019", "41 --op 2", 41},
      {"a GPIO rail", "0x03020035", "1 --op 2", 1},
      {"core load-line", "0x0E080020", "2", 2},
      {"package power limit", "0x0B060081", "100", 100},
  };
  tool_run::ScratchDirectory dir("meridan_second_run");
  // The directory is shared by both runs of a row and by all rows. It is the only thing that
  // carries a written value from the set to the get.
  const std::string board = "--board " + (dir.Path() / "board").string() + " ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tool_run::ToolRun set = tool_run::Run(
        MERIDAN_TOOL, board + "set " + c.id + " " + c.set + " --json", "", dir.Path());
    // Exit code 0 already means that the item answered DONE, so the status needs no check of its
    // own. Stopping here keeps a failed write from showing up as a wrong reading.
    ASSERT_EQ(set.exitCode, 0) << set.out << set.err;
    const tool_run::ToolRun get =
        tool_run::Run(MERIDAN_TOOL, board + "get " + std::string(c.id) + " --json", "", dir.Path());
    ASSERT_EQ(get.exitCode, 0) << get.out << get.err;
    EXPECT_EQ(nlohmann::json::parse(get.out)["value"].get<int64_t>(), c.value) << get.out;
  }
}

}  // namespace
