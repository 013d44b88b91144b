/*
 * Runs the meridan command-line tool the way a user does and checks its exit code, standard
 * output, standard error and the files it writes. The tests go through the fixture's Meridan(),
 * which hands an argument string and optional input to tool_run::Run together with a directory
 * that is emptied before the test and removed after it. State that must outlast one run is kept in
 * a board directory passed with --board; state that several commands share is tested by feeding
 * them as lines to one shell run. JSON answers are parsed and compared by field, while text
 * answers are matched by fragment or, for errors, partly as whole output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/host/tool_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using tool_run::ReadFile;
using tool_run::ToolRun;

class MeridanToolTest : public ::testing::Test {
 protected:
  MeridanToolTest() {
    dir_ =
        fs::temp_directory_path() /
        ("meridan_tool_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left by a run that was cut short would otherwise be taken for this test's own, for
    // example a board directory that should not exist yet.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~MeridanToolTest() override { fs::remove_all(dir_); }

  // Runs the tool with arguments (shell-quoted by the caller) and optional standard input.
  ToolRun Meridan(const std::string& args, const std::string& input = "") {
    return tool_run::Run(MERIDAN_TOOL, args, input, dir_);
  }

  fs::path dir_;
};

TEST_F(MeridanToolTest, ListJsonHasTheTenWordsOfEveryRegisteredItem) {
  const ToolRun run = Meridan("list --json");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto list = nlohmann::json::parse(run.out);
  ASSERT_TRUE(list["items"].is_array());
  // The checks below index items up to 4, so a shorter list has to stop the test here.
  ASSERT_GE(list["items"].size(), 6u);
  const auto& flag = list["items"][1];
  std::vector<std::string> keys;
  for (const auto& [key, value] : flag.items()) {
    keys.push_back(key);
  }
  // The key set must match exactly, in any order, so a key added to the plain JSON list fails this
  // test too.
  EXPECT_THAT(keys,
              ::testing::UnorderedElementsAre("id", "name", "flags", "defaultValue", "base", "step",
                                              "count", "options", "minimum", "maximum"));
  EXPECT_EQ(flag["id"], "0x00060001");
  EXPECT_EQ(flag["name"], "Item flag");
  EXPECT_EQ(flag["flags"], "0x40000000");
  // Words such as the id, flags and base are written as eight-digit hexadecimal text, while count
  // further down is a plain JSON number. A missing name or option list is null, not an absent key.
  EXPECT_EQ(flag["base"], "0x00000000");
  EXPECT_TRUE(flag["options"].is_null());
  EXPECT_TRUE(list["items"][0]["name"].is_null());
  EXPECT_EQ(list["items"][4]["count"], 2);
}

TEST_F(MeridanToolTest, InternalListNamesSlotAndForm) {
  const ToolRun run = Meridan("list --json --internal");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto first = nlohmann::json::parse(run.out)["items"][0];
  // These two keys come with --internal; the plain list above must not have them.
  EXPECT_EQ(first["slot"], 0);
  EXPECT_EQ(first["form"], "registered");
  EXPECT_EQ(first["id"], "0x000600A0");
}

TEST_F(MeridanToolTest, GetAndSetGoThroughTheCallbacks) {
  ToolRun run = Meridan("get 0x00060001");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("status 0x00000001 DONE value 64"));
  // 393217 is 6 * 65536 + 1, which is 0x00060001, so both spellings must reach the same item and
  // the answer must use the hexadecimal form.
  run = Meridan("get 393217 --json");  // decimal id
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto get = nlohmann::json::parse(run.out);
  EXPECT_EQ(get["id"], "0x00060001");
  EXPECT_EQ(get["status"], "0x00000001");
  EXPECT_EQ(get["value"], 64);
  // An item that returns no list has no buffer key at all, so a reader must test for the key
  // before using it.
  EXPECT_FALSE(get.contains("buffer"));
  run = Meridan("set 0x00060001 5 --op 1");
  EXPECT_THAT(run.out, HasSubstr("status 0x00000002 UNSUPPORTED"));
}

TEST_F(MeridanToolTest, HiddenItemIsReachedOnlyThroughItsSlot) {
  ToolRun run = Meridan("get 0x03FF0001");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_THAT(run.err, HasSubstr("is hidden, not registered (use --internal)"));
  run = Meridan("get 0x03FF0001 --internal --json");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto get = nlohmann::json::parse(run.out);
  EXPECT_EQ(get["id"], "0x03FF0001");
  // 0xFFFFFFFF is PENDING, the status that stays when nothing answered, so any other value shows
  // that the item's callback ran.
  EXPECT_NE(get["status"], "0xFFFFFFFF");
}

TEST_F(MeridanToolTest, LogShowsWhatTheBoardSawAfterTheOutput) {
  // The log goes to stderr and the answer to stdout, so a script can read the answer without
  // filtering out log lines.
  const ToolRun run = Meridan("--log get 0x03FF0001 --internal");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const size_t smiWrite = run.err.find("port-write port 0x00B2 size 1 value 0x90");
  ASSERT_NE(smiWrite, std::string::npos) << run.err;
  EXPECT_LT(smiWrite, run.err.find("smi        port 0x00B2 value 0x90 variable read"));
  EXPECT_THAT(run.out, HasSubstr("0x03FF0001 status"));
}

TEST_F(MeridanToolTest, BoardDirectoryIsCreatedAndUsedAgain) {
  const fs::path board = dir_ / "board";
  // The first pass finds no directory and has to create it; the second has to open what the first
  // one left and list the same items.
  for (int i = 0; i < 2; ++i) {
    const ToolRun run = Meridan("--board " + board.string() + " list --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["items"][0]["id"], "0x000600A0");
  }
  EXPECT_TRUE(fs::exists(board / "board.json"));
}

TEST_F(MeridanToolTest, TraceIsTheAttachDebugOutputByteForByte) {
  const ToolRun run = Meridan("trace");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The carriage returns are part of the expected text: the trace must pass through without any
  // conversion of line ends.
  EXPECT_THAT(run.out, StartsWith("to initialize item 000600A0\r\nregister item 000600A0\r\n"
                                  "to initialize item 00060001\r\n"));
}

TEST_F(MeridanToolTest, TraceOptionCopiesDebugOutputToStderr) {
  const ToolRun run = Meridan("--trace get 0x00060001");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // With the option the trace goes to stderr, unlike the trace command, which prints the same text
  // on stdout as its result.
  EXPECT_THAT(run.err, StartsWith("to initialize item 000600A0\r\n"));
}

TEST_F(MeridanToolTest, ShellRunsEverythingInOneAttachedPlugin) {
  const ToolRun run =
      Meridan("shell", "get 0x60001\nset 0x60001 3\n\ntrace\nfrobnicate\nget 0x60008\n");
  EXPECT_NE(run.exitCode, 0) << "one line was bad";
  EXPECT_THAT(run.out, HasSubstr("0x00060001 status 0x00000001 DONE value 64"));
  EXPECT_THAT(run.out, HasSubstr("0x00060008 status 0x00000001 DONE value 0"))
      << "the shell goes on after a bad line";
  EXPECT_THAT(run.err, HasSubstr("unknown command \"frobnicate\""));
  // One attach: the trace pair of the first item appears once.
  const std::string pair = "register item 000600A0\r\n";
  // The first and the last occurrence are at the same place only if the line is not repeated, so a
  // second attach for a later command would fail here.
  EXPECT_EQ(run.out.find(pair), run.out.rfind(pair));
}

TEST_F(MeridanToolTest, VoltageListsAreShownFieldByField) {
  // A written list is read back decoded: offset 50 mV below zero, target 300 mV, override.
  const ToolRun run =
      Meridan("shell", "set 0x030D0012 0 --buffer 0,949,1,50,2,1,-1\nget 0x030D0012\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("0x030D0012 status 0x00000001 DONE value 0 (0x00000000) "
                                 "bufferSize 28 buffer [0x00000000 0x000003B5"));
  // A meaning is base + index * step: -999 + 949 = -50 mV for the offset and 250 + 50 = 300 mV for
  // the target. The negative base is shown in its low 24 bits, 0x1000000 - 999 = 0xFFFC19.
  EXPECT_THAT(run.out,
              HasSubstr("\n  field 0 (offset): value 949 = -50 mV, flags 0x08000000, default 0, "
                        "base -999 (0x00FFFC19), step 1, count 1999\n"
                        "  field 1 (target): value 50 = 300 mV, flags 0x08000000, default 750, "
                        "base 250 (0x000000FA), step 1, count 1671\n"
                        "  field 2 (mode): value 1 = override, flags 0x08000000, default 0, "
                        "base 0 (0x00000000), step 1, count 2\n"
                        "  end of list (0xFFFFFFFF)\n"));

  const ToolRun json = Meridan("get 0x030D0022 --json");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const auto result = nlohmann::json::parse(json.out);
  // Seven words for each of the three fields and one word for the end of the list make 22, which
  // is 88 bytes.
  ASSERT_EQ(result["buffer"].size(), 22u);
  ASSERT_EQ(result["fields"].size(), 3u);
  EXPECT_EQ(result["fields"][0]["name"], "offset");
  EXPECT_EQ(result["fields"][0]["meaning"], "0 mV") << "the system agent's index is its offset";
  EXPECT_EQ(result["fields"][1]["meaning"], "none (0 mV)");
  // The base differs from the 250 of the other item's target field, so the decoder must take it
  // from the item's own buffer and not from a fixed table.
  EXPECT_EQ(result["fields"][1]["base"], 700);

  // A buffer too small for the image is refused by the item and nothing is decoded.
  const ToolRun small = Meridan("get 0x030D0012 --buffer-size 87");
  EXPECT_THAT(small.out, HasSubstr("BUFFER_TOO_SMALL"));
  EXPECT_THAT(small.out, ::testing::Not(HasSubstr("field 0")));
}

TEST_F(MeridanToolTest, LogJsonIsWrittenAsAJsonArray) {
  const fs::path file = dir_ / "log.json";
  const ToolRun run = Meridan("--log-json " + file.string() + " list");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(nlohmann::json::parse(ReadFile(file)).is_array());
}

TEST_F(MeridanToolTest, BadInputGivesOneLineAndANonZeroExit) {
  std::string words = "1";  // 1025 words: one more than a buffer may hold
  for (int i = 0; i < 1024; ++i) {
    words += ",1";
  }
  // The numbers sit just past a limit or far beyond it: 4294967296 is 2^32, one more than 32 bits
  // can hold. The last row passes no command at all, which must fail like any other bad input.
  const std::pair<std::string, std::string> cases[] = {
      {"get 0x12345678", "unknown item id 0x12345678"},
      {"get 0x6000G", "malformed item id"},
      {"get 99999999999", "malformed item id"},
      {"set 0x00060001 12x", "malformed value"},
      {"set 0x00060001 4294967296", "malformed value"},
      {"get 0x00060001 --buffer-size 100000", "buffer too long"},
      {"set 0x00060001 1 --buffer " + words, "buffer too long"},
      {"set 0x00060001 1 --buffer 1,,2", "malformed buffer word"},
      {"--board /nonexistent/dir/profile.json list", "cannot open board"},
      {"list --bogus", "meridan: "},
      {"--log-json " + dir_.string() + " list", "cannot write the log file"},  // a folder
      {"", "meridan: "},
  };
  for (const auto& [args, message] : cases) {
    const ToolRun run = Meridan(args);
    EXPECT_NE(run.exitCode, 0) << args;
    EXPECT_THAT(run.err, HasSubstr(message)) << args;
    // Exactly one newline is allowed, so an error must not be followed by usage text or a second
    // message.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << args << ": " << run.err;
  }
}

// get and set exit with 3 on every answer but DONE (with or without DEFAULT) unless told not to;
// a status nothing answered (PENDING: the firmware holds the lock) shows no value.
TEST_F(MeridanToolTest, GetAndSetExitWith3UnlessTheItemAnsweredDone) {
  // A profile whose firmware never gives up the ACPI global lock, so items that need the lock
  // cannot answer. The stream is a temporary and is closed before the tool reads the file.
  std::ofstream(dir_ / "held.json")
      << R"({"acpi": {"global_lock": {"firmware_holds": "forever"}}})";
  const std::string held = "--board " + (dir_ / "held.json").string() + " ";
  struct Case {
    std::string args;
    int exitCode;
    std::string out;
  };
  // The plain set, the one with --check and the one with --any-status get the same UNSUPPORTED
  // answer and differ in the exit code alone: 3, 3 and 0. Status 0x21 is DONE (0x01) with DEFAULT
  // (0x20) and still counts as success.
  const Case cases[] = {
      {"get 0x00060001", 0, "status 0x00000001 DONE value 64 (0x00000040) = 64\n"},
      {"get 'CPU Fan'", 0, "status 0x00000021 DONE|DEFAULT value 0 (0x00000000) = 0\n"},
      {"set 0x00060001 5", 3, "status 0x00000002 UNSUPPORTED value 5 (0x00000005)\n"},
      {"set 0x00060001 5 --check", 3, "UNSUPPORTED value 5 (0x00000005)\n"},
      {"set 0x00060001 5 --any-status", 0, "UNSUPPORTED value 5 (0x00000005)\n"},
      {held + "get CPU", 3, "0x06030012 status 0xFFFFFFFF PENDING value -\n"},
      {held + "get CPU --any-status", 0, "PENDING value -\n"},
      {held + "get CPU --json", 3,
       "{\"id\":\"0x06030012\",\"status\":\"0xFFFFFFFF\",\"value\":null,\"bufferSize\":0}\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = Meridan(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args << ": " << run.err;
    // EndsWith pins the end of the output including its newline, so nothing may be printed after
    // the answer.
    EXPECT_THAT(run.out, ::testing::EndsWith(c.out)) << c.args;
  }
  const ToolRun both = Meridan("get 0x00060001 --check --any-status");
  // Exit code 2 stands for a wrong command line, apart from the 3 that an item's answer gives.
  EXPECT_EQ(both.exitCode, 2) << "the two flags exclude each other";

  // A reading nothing answered is "-" in the text view and null in JSON.
  const ToolRun text = Meridan(held + "watch --samples 1 --fast");
  // The literal is split after the degree sign because a hexadecimal escape takes in all hex
  // digits that follow; joined, \xB0 and the C would be read as one escape.
  EXPECT_THAT(text.out, HasSubstr("\nCPU                         - \xC2\xB0"
                                  "C  (35.0 .. 130.0)\n"));
  const ToolRun json = Meridan(held + "watch --samples 1 --fast --json");
  const nlohmann::json sample = nlohmann::json::parse(json.out);
  // Without this check the loop below would pass on a sample that has no readings.
  ASSERT_FALSE(sample["readings"].empty());
  for (const auto& reading : sample["readings"]) {
    EXPECT_TRUE(reading["value"].is_null()) << reading;
  }
}

TEST_F(MeridanToolTest, ShellSplitsQuotedWordsAndNamesTheLineOfAnError) {
  const ToolRun run = Meridan("shell",
                              "set \"Watch Dog Timer\" 5 --any-status\n"
                              "# a comment\n"
                              "get 'New CPU Installed' # and one after the words\n"
                              "get \"New CPU\n"
                              "get \"New CPU\"\n"
                              "frobnicate\n"
                              "get 0x00060001 --bogus\n");
  EXPECT_EQ(run.exitCode, 2) << "the last failing line's code";
  EXPECT_THAT(run.out, ::testing::StartsWith("0x11060007 status 0x00000001 DONE value 5"));
  EXPECT_THAT(run.out, HasSubstr("\n0x00070005 status 0x00000001 DONE value 0"));
  // Equality instead of a substring: stderr must hold these four lines and nothing for the lines
  // that succeeded.
  EXPECT_EQ(run.err,
            "meridan: line 4: unterminated \" quote\n"
            "meridan: line 5: no item is named \"New CPU\"; the closest: \"New CPU Installed\"\n"
            "meridan: line 6: unknown command \"frobnicate\" (list, get, set, trace, watch, help, "
            "exit, quit)\n"
            "meridan: line 7: The following argument was not expected: --bogus\n");
}

// The README's first steps do what it says they do.
TEST_F(MeridanToolTest, FirstStepsOfTheReadmeHold) {
  // The three runs below share this board directory, so the value set by the second is what the
  // third reads.
  const std::string board = "--board " + (dir_ / "myboard").string() + " ";
  EXPECT_THAT(Meridan(board + "get 'Fast Boot'").out, HasSubstr("= \"Auto\" (1)\n"));
  ASSERT_EQ(Meridan(board + "set 'Fast Boot' 0").exitCode, 0);
  EXPECT_THAT(Meridan(board + "get 'Fast Boot'").out,
              HasSubstr("DONE|DEFAULT value 0 (0x00000000) = \"Disabled\" (0)\n"))
      << "read back in a new process";

  // Select, stage, commit: ratio index 10 over the base ratio 36 reaches byte 0 of MSR 0x1AD.
  const fs::path log = dir_ / "log.json";
  // Core 0 is selected, its ratio index is staged, 0xFF is selected and the last set commits. The
  // order of the lines matters, because the staged index must not reach the hardware before the
  // commit.
  const ToolRun ratio = Meridan("--log-json " + log.string() + " shell",
                                "set \"Physical performance core select\" 0\n"
                                "set \"Performance Core Ratio\" 10 --op 2\n"
                                "set \"Physical performance core select\" 0xFF\n"
                                "set \"Performance Core Ratio\" 0 --op 2\n");
  ASSERT_EQ(ratio.exitCode, 0) << ratio.err;
  std::vector<uint64_t> limits;
  for (const auto& e : nlohmann::json::parse(ReadFile(log))) {
    // The kind is tested first because entries of other kinds may have no msr key, and reading an
    // absent key of a const JSON object is undefined.
    if (e["kind"] == "msr-write" && e["msr"] == 0x1AD) {
      limits.push_back(e["value"]);
    }
  }
  // Two writes here would mean that staging already touched the MSR; none would mean that the
  // commit did not get through.
  ASSERT_EQ(limits.size(), 1u) << "one write, at the commit";
  // The mask keeps byte 0 of the register: 36 + 10 = 46.
  EXPECT_EQ(limits[0] & 0xFF, 46u);

  const ToolRun voltage = Meridan("shell",
                                  "set \"Global Core SVID Voltage\" 0 --buffer 0,949,-1\n"
                                  "get \"Global Core SVID Voltage\"\n");
  ASSERT_EQ(voltage.exitCode, 0) << voltage.err;
  EXPECT_THAT(voltage.out, HasSubstr("field 0 (offset): value 949 = -50 mV"));
}

TEST_F(MeridanToolTest, HelpOnEveryCommand) {
  // The empty string tests the help of the tool itself, the others the help of a single command.
  for (const char* command : {"", "list", "get", "set", "trace", "shell"}) {
    const ToolRun run = Meridan(std::string(command) + " --help");
    EXPECT_EQ(run.exitCode, 0) << command;
    EXPECT_THAT(run.out, HasSubstr("Usage")) << command;
  }
}

}  // namespace

namespace {

TEST_F(MeridanToolTest, WatchGivesOneJsonLinePerSampleOnBoardTime) {
  const ToolRun run = Meridan("watch --json --samples 3 --interval 4000 --fast");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::istringstream lines(run.out);
  std::vector<nlohmann::json> samples;
  for (std::string line; std::getline(lines, line);) {
    samples.push_back(nlohmann::json::parse(line));
  }
  ASSERT_EQ(samples.size(), 3u);
  // The readings in their expected order, three temperatures, five fans and five voltages. The
  // checks by index below depend on it: 0 is the CPU temperature, 3 the CPU fan and 9 the rail
  // 0x06020080.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"0x06030012", "°C"},  {"0x06030015", "°C"},  {"0x06030020", "°C"},  {"0x06040013", "RPM"},
      {"0x06040051", "RPM"}, {"0x06040059", "RPM"}, {"0x0604005D", "RPM"}, {"0x0604005E", "RPM"},
      {"0x06020011", "V"},   {"0x06020080", "V"},   {"0x06020081", "V"},   {"0x06020082", "V"},
      {"0x06020083", "V"}};
  for (size_t i = 0; i < samples.size(); ++i) {
    // Board time starts where the attach left it and moves by the interval.
    EXPECT_EQ(samples[i]["t_ms"].get<uint64_t>(), samples[0]["t_ms"].get<uint64_t>() + 4000 * i);
    const auto& readings = samples[i]["readings"];
    // The sizes must agree before the inner loop indexes both lists with the same r.
    ASSERT_EQ(readings.size(), expected.size());
    for (size_t r = 0; r < expected.size(); ++r) {
      EXPECT_EQ(readings[r]["id"], expected[r].first);
      EXPECT_EQ(readings[r]["unit"], expected[r].second);
      EXPECT_TRUE(readings[r]["value"].is_number()) << readings[r];
    }
  }
  EXPECT_EQ(samples[0]["readings"][0]["name"], "CPU");
  EXPECT_NEAR(samples[0]["readings"][0]["value"].get<double>(), 40.0, 1.0)
      << "the default board starts at 40 °C";
  EXPECT_EQ(samples[0]["readings"][9]["value"], 12.0);
  // The whole objects are compared, and since their id and unit were found equal above, a
  // difference has to come from the value that changes over the 8 seconds of board time.
  EXPECT_NE(samples[0]["readings"][3], samples[2]["readings"][3]) << "the CPU fan moves";
}

TEST_F(MeridanToolTest, WatchOnATextOutputPrintsEachSampleWithItsRange) {
  const ToolRun run = Meridan("watch --samples 2 --interval 10 --fast");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith("board time "));
  // A sample is 14 lines, one with the board time and one for each of the 13 readings, so two
  // samples make 28.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2 * 14);
  EXPECT_THAT(run.out, HasSubstr("\nCPU Fan "));
  EXPECT_THAT(run.out, HasSubstr("(35.0 .. 130.0)"));
  // 0x1B is the escape character that starts terminal control sequences; output that goes to a
  // file or pipe must not contain any.
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "no redrawing without a terminal";
}

// Without --fast each interval passes in real time too, on a terminal or not; with it, board
// time alone moves (an hour between samples is no wait).
TEST_F(MeridanToolTest, WatchPacesItselfInRealTimeUnlessFast) {
  // The measured time includes starting the tool, so it can be longer than the intervals but not
  // shorter. That is why the paced run has only a lower bound and the --fast run a generous upper
  // one.
  const auto timed = [this](const std::string& args) {
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = Meridan(args);
    EXPECT_EQ(run.exitCode, 0) << args << ": " << run.err;
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_GE(timed("watch --samples 3 --interval 250 --json"), std::chrono::milliseconds(500))
      << "two intervals between three samples";
  // Two intervals of 3600000 ms are two hours of board time; finishing within a minute shows that
  // no real waiting took place.
  EXPECT_LT(timed("watch --samples 3 --interval 3600000 --json --fast"), std::chrono::minutes(1));
}

TEST_F(MeridanToolTest, WatchRefusesAnIntervalOrSampleCountOfZero) {
  for (const char* args :
       {"watch --interval 0 --samples 1", "watch --samples 0", "watch --interval x --samples 1"}) {
    const ToolRun run = Meridan(args);
    EXPECT_EQ(run.exitCode, 2) << args;
    EXPECT_THAT(run.err, StartsWith("meridan: ")) << args;
    // A bad number is reported in a single line with exit code 2, like other command line errors,
    // and no sample is taken first.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

}  // namespace
