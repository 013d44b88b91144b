// vboard run as a user runs it: what it prints, what the board saw (the access log as JSON),
// what a board directory keeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/tool_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using tool_run::ToolRun;

// Runs the vboard binary once per call in a scratch directory and checks its exit code, its output
// and, through a JSON log, the accesses the board recorded. Vboard makes every run; LogOf adds the
// log option and parses the file, and Accesses reduces it to Entry values that googletest can
// compare and print. Each call is a new process with a fresh default board, so state lasts from
// one command to the next only inside one shell script or in a board directory named with --board.
class VboardToolTest : public ::testing::Test {
 protected:
  // Googletest sets the current test before it builds the fixture, so the name is already
  // available here and gives each test its own directory.
  VboardToolTest()
      : scratch_(std::string("vboard_tool_test_") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()),
        dir_(scratch_.Path()) {}

  // The input is what the shell command reads as its script; the other commands are run without
  // one.
  ToolRun Vboard(const std::string& args, const std::string& input = "") {
    return tool_run::Run(VBOARD_TOOL, args, input, dir_);
  }

  // The access log of one run, as JSON.
  nlohmann::json LogOf(const std::string& args, const std::string& input = "") {
    // The log option stands before the command, as the tool's global options do. A run that writes
    // no log makes the parse throw, which fails the test.
    const fs::path log = dir_ / "log.json";
    const ToolRun run = Vboard("--log-json " + log.string() + " " + args, input);
    EXPECT_EQ(run.exitCode, 0) << args << ": " << run.err;
    return nlohmann::json::parse(tool_run::ReadFile(log));
  }

  // Must stay declared before dir_, because members are initialised in this order and dir_ takes
  // its path from it.
  tool_run::ScratchDirectory scratch_;
  fs::path dir_;
};

struct Entry {
  std::string kind;
  // A port number, an MSR number or a physical address, depending on the kind.
  uint64_t address;
  // The value read or written, or the length in bytes when the kind is "map".
  uint64_t value;
};

// The entries of a log that are port or MSR accesses or mappings, in order.
std::vector<Entry> Accesses(const nlohmann::json& log) {
  std::vector<Entry> entries;
  // Entries of other kinds, such as the "event" entries of devices, are left out, and the order of
  // the rest is kept.
  for (const auto& e : log) {
    const std::string kind = e["kind"];
    if (kind == "port-read" || kind == "port-write") {
      entries.push_back({kind, e["port"], e["value"]});
    } else if (kind == "msr-read" || kind == "msr-write") {
      entries.push_back({kind, e["msr"], e["value"]});
    } else if (kind == "map") {
      // A mapping is logged by its place and length and not by the bytes moved, so writing three
      // bytes at 0x7E100000 gives the address and 3.
      entries.push_back({kind, e["physical"], e["length"]});
    }
  }
  return entries;
}

// Lets EXPECT_EQ compare whole vectors of entries.
bool operator==(const Entry& a, const Entry& b) {
  return a.kind == b.kind && a.address == b.address && a.value == b.value;
}
// Googletest finds this by its name and argument type and uses it in failure messages, in hex like
// the expected tables.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << e.kind << " 0x" << std::hex << e.address << " 0x" << e.value;
}

TEST_F(VboardToolTest, ReadsAnswerWhatTheDefaultBoardHolds) {
  // The outputs are compared whole, with the final newline. The number of digits follows the size
  // asked for: a PCI read without one prints four bytes, and the 2-byte read at offset 2 prints
  // 0xA780.
  const struct {
    const char* command;
    const char* out;
  } cases[] = {
      {"read port 0x70", "0x00\n"},
      {"read port 0x1234 2", "0xFFFF\n"},  // nothing claims it: the bus floats high
      {"read cmos 0x6E", "0x00\n"},
      {"read cmos 0x7E 2", "7E: 00 00                                            ..\n"},
      {"read pci 00:00.0 0", "0xA7038086\n"},
      {"read pci 00:00.0 0x50", "0x000001C0\n"},
      {"read pci 00:02.0 2 2", "0xA780\n"},
      {"read pci 00:03.0 0", "0xFFFFFFFF\n"},  // no function there
      {"read mem 0xF0510 8",
       "000F0510: 52 53 44 20 50 54 52 20                          RSD PTR \n"},
      {"read msr 0x1A0", "0x0000000000850089\n"},  // the processor's misc enables
      {"var get CpuSetup 21", "0x01\n"},
      {"var get CpuSetup 76 2", "0x0008\n"},
      {"var get CpuTempMaxLimit", "0000: 64                                               d\n"},
  };
  // Every command starts a new process, so no case can disturb the board that the next one reads.
  for (const auto& c : cases) {
    const ToolRun run = Vboard(c.command);
    EXPECT_EQ(run.exitCode, 0) << c.command << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.command;
  }
}

TEST_F(VboardToolTest, WritesGoThroughTheDriverAndReachTheDevices) {
  // All ten lines go to one shell, since each read has to see what the writes before it left on
  // the same board.
  const std::string script =
      "write cmos 0x20 0x42\n"
      "read cmos 0x20\n"
      "write mem 0x7E100000 1 2 0xFF\n"
      "read mem 0x7E100000 3\n"
      "write msr 0x1A0 0x123456789\n"
      "read msr 0x1A0\n"
      "write pci 00:00.0 0x60 0xDEADBEEF\n"
      "read pci 00:00.0 0x60\n"
      "write pci 00:00.0 0x61 0x55 1\n"
      "read pci 00:00.0 0x60\n";
  const ToolRun run = Vboard("shell", script);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Only the five reads print. The last one shows the one-byte write at 0x61 replacing the second
  // lowest byte: 0xDEADBEEF becomes 0xDEAD55EF.
  EXPECT_EQ(run.out,
            "0x42\n"
            "7E100000: 01 02 FF                                         ...\n"
            "0x0000000123456789\n"
            "0xDEADBEEF\n"
            "0xDEAD55EF\n");

  // Runs the script a second time, on a fresh board, to see the accesses behind the same output.
  const std::vector<Entry> seen = Accesses(LogOf("shell", script));
  // A CMOS access takes two port accesses, the index to 0x70 and then the data at 0x71, and the
  // index is written again for the read. The memory, MSR and PCI lines make one entry each, so ten
  // lines give 4 + 8 = 12 entries. PCI configuration space is reached through memory, where offset
  // 0x61 of function 00:00.0 lies at 0xC0000061.
  const std::vector<Entry> expected = {
      {"port-write", 0x70, 0x20},
      {"port-write", 0x71, 0x42},
      {"port-write", 0x70, 0x20},
      {"port-read", 0x71, 0x42},
      {"map", 0x7E100000, 3},
      {"map", 0x7E100000, 3},
      {"msr-write", 0x1A0, 0x123456789},
      {"msr-read", 0x1A0, 0x123456789},
      {"map", 0xC0000060, 4},
      {"map", 0xC0000060, 4},
      {"map", 0xC0000061, 1},
      {"map", 0xC0000060, 4},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(VboardToolTest, VariablesGoThroughTheFirmwareMailbox) {
  // The arguments after the name are the offset, the width and the value, which the event below
  // must repeat.
  const nlohmann::json log = LogOf("var set CpuSetup 21 1 0");
  std::vector<nlohmann::json> events;
  for (const auto& e : log) {
    if (e["kind"] == "event") {
      events.push_back(e);
    }
  }
  // Fatal, because the checks that follow index the first event.
  ASSERT_EQ(events.size(), 1u) << log.dump(1);
  EXPECT_EQ(events[0]["device"], "variables");
  EXPECT_EQ(events[0]["fields"]["command"], "write");
  EXPECT_EQ(events[0]["fields"]["name"], "CpuSetup");
  EXPECT_EQ(events[0]["fields"]["offset"], 21);
  EXPECT_EQ(events[0]["fields"]["width"], 1);
  EXPECT_EQ(events[0]["fields"]["value"], 0);
  // The single port write allowed in the whole run. Reads and mappings made on the way are not
  // compared.
  const std::vector<Entry> smi = {{"port-write", 0xB2, 0x90}};
  std::vector<Entry> ports;
  for (const Entry& e : Accesses(log)) {
    if (e.kind == "port-write") {
      ports.push_back(e);
    }
  }
  EXPECT_EQ(ports, smi);
}

TEST_F(VboardToolTest, BoardDirectoryKeepsVariablesTheDefaultBoardDoesNot) {
  const std::string board = "--board " + (dir_ / "board").string();
  // Each line here is a process of its own, so the value can reach the next one only through the
  // board directory.
  ASSERT_EQ(Vboard(board + " var set CpuSetup 76 2 0x1234").exitCode, 0);
  EXPECT_EQ(Vboard(board + " var get CpuSetup 76 2").out, "0x1234\n");
  // Offset 76 is 0x4C, so the two bytes follow twelve others in the row that starts at 0x40. They
  // are stored low byte first, which shows 0x1234 as 34 12.
  EXPECT_THAT(Vboard(board + " var get CpuSetup").out,
              HasSubstr("0040: 00 00 00 00 00 00 00 00 00 00 00 00 34 12"));
  EXPECT_THAT(Vboard(board + " summary").out, HasSubstr("directory: "));

  // Without a board directory the write succeeds but ends with its process, and the next run reads
  // the default 0x0008 again.
  ASSERT_EQ(Vboard("var set CpuSetup 76 2 0x1234").exitCode, 0);
  EXPECT_EQ(Vboard("var get CpuSetup 76 2").out, "0x0008\n");
}

TEST_F(VboardToolTest, VarListNamesEveryVariable) {
  const ToolRun run = Vboard("var list");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("CpuSetup {B08F97FF-E6E8-4193-A997-5E9E9B0ADB32} attributes "
                                 "0x7 size 1024\n"));
  // One line for each variable, so one added or lost is noticed although only CpuSetup is matched
  // by its text.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 12);
}

// The dump's text form, read back: every table with its address, and its bytes summing to 0.
TEST_F(VboardToolTest, AcpiDumpHasEveryTableWithValidChecksums) {
  const ToolRun run = Vboard("acpidump");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::istringstream in(run.out);
  std::vector<std::string> signatures;
  // Holds the bytes of the table being read; finish checks and empties it.
  std::vector<uint8_t> bytes;
  // A table ends where the next header begins, so this is called at each header and once more
  // after the loop for the last table. At the first header there is nothing to check yet.
  auto finish = [&] {
    if (signatures.empty()) {
      return;
    }
    // Eight bits wide on purpose: ACPI checksums are sums modulo 256, so 0xF0 + 0x10 counts as 0.
    uint8_t sum = 0;
    for (uint8_t b : bytes) {
      sum = static_cast<uint8_t>(sum + b);
    }
    // The FACS is the one table here that has no checksum field.
    if (signatures.back() != "FACS") {
      EXPECT_EQ(sum, 0) << signatures.back();
    }
    bytes.clear();
  };
  for (std::string line; std::getline(in, line);) {
    // Finding the mark at position 4 means that exactly four characters, the signature, stand
    // before it.
    if (line.find(" @ 0x") == 4) {
      finish();
      signatures.push_back(line.substr(0, 4));
    } else if (line.size() > 10 && line[8] == ':') {
      // Sixteen bytes at three characters each make 48. The text column after them is cut off,
      // because letters such as "AC" would be read as hex bytes.
      std::istringstream hex(line.substr(9, 48));
      for (unsigned v; hex >> std::hex >> v;) {
        bytes.push_back(static_cast<uint8_t>(v));
      }
    }
  }
  finish();
  EXPECT_EQ(signatures, (std::vector<std::string>{"RSDP", "DSDT", "APIC", "HPET", "MCFG", "FACP",
                                                  "RSDT", "FACS"}));

  const fs::path out = dir_ / "tables";
  ASSERT_EQ(Vboard("acpidump --binary " + out.string()).exitCode, 0);
  // The parts add up to 146 bytes: the 36-byte table header, 8 bytes of fixed fields, eight local
  // APIC entries of 8, one I/O APIC of 12, two interrupt overrides of 10 and one NMI entry of 6.
  EXPECT_EQ(fs::file_size(out / "apic.dat"), 36u + 8 + 8 * 8 + 12 + 2 * 10 + 6);
  EXPECT_EQ(fs::file_size(out / "facp.dat"), 276u);
}

TEST_F(VboardToolTest, FlashMapFindsWhatTheUpdateModuleRelies) {
  const ToolRun run = Vboard("flash map --json");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto map = nlohmann::json::parse(run.out);
  std::vector<uint64_t> volumes;
  for (const auto& v : map["volumes"]) {
    volumes.push_back(v["offset"]);
    EXPECT_EQ(v["revision"], 2) << v.dump();
    EXPECT_TRUE(v["checksum_ok"].get<bool>()) << v.dump();
    EXPECT_EQ(v["guid"], "8C8CE578-8A3D-4F1C-9935-896185C32DD3");
  }
  // These volumes must be among those found; others may be there as well.
  for (uint64_t checked : {0x500000, 0x6A0000, 0x6E0000, 0xCD0000, 0xF00000}) {
    EXPECT_NE(std::find(volumes.begin(), volumes.end(), checked), volumes.end()) << checked;
  }
  EXPECT_EQ(map["record_store"]["offset"], 0x564000);
  std::vector<std::string> records;
  for (const auto& r : map["record_store"]["records"]) {
    records.push_back(r["signature"]);
  }
  // Compared as a list, so the order of the records in the store counts too.
  EXPECT_EQ(records, (std::vector<std::string>{"PLAT", "SICF", "USRP", "OEMD"}));
  EXPECT_EQ(map["boot_block"]["offset"], 0xFF0000);
  EXPECT_EQ(map["boot_block"]["model"], "ORCHID-Z900-Q-K7");
  EXPECT_EQ(map["boot_block"]["project"], "X2846");
  EXPECT_EQ(map["bsa"]["offset"], 0x6A1000);
  EXPECT_EQ(map["bsa"]["length"], 0x40);
  // Relies on the map listing volumes and files in order, so that the last of each is the one at
  // the top of the flash.
  const auto& top = map["volumes"].back()["files"].back();
  EXPECT_EQ(top["guid"], "1BA0062E-C779-4582-8566-336AE8F78F09");
  // The volume top file has to end exactly at 0x1000000, the 16 MB end of the image.
  EXPECT_EQ(top["offset"].get<uint64_t>() + top["size"].get<uint64_t>(), 0x1000000u);

  const ToolRun text = Vboard("flash map");
  // The text form must name the same boot block and model as the JSON form above.
  EXPECT_THAT(text.out, HasSubstr("$BOOTEFI$ 0xFF0000: model \"ORCHID-Z900-Q-K7\""));
}

TEST_F(VboardToolTest, ShellGoesOnAfterAFailingLineAndFailsAtTheEnd) {
  const ToolRun run =
      Vboard("shell", "write cmos 0x30 7\nread bogus 1\n\n# note\nread cmos 0x30\n");
  EXPECT_EQ(run.exitCode, 2) << "a line that makes no command";
  EXPECT_EQ(run.out, "0x07\n");
  // Blank and comment lines would count as well, since the number is the line's place in the
  // input.
  EXPECT_EQ(run.err, "vboard: line 2: cannot read \"bogus\" (port, mem, msr, pci, cmos)\n");
}

TEST_F(VboardToolTest, ShellSplitsQuotedWordsAndAnswersHelp) {
  // Quotes may cover part of a word, so c"mos" is read as cmos. The last of the five lines leaves
  // its quote open and must be refused without being run.
  const ToolRun run = Vboard("shell",
                             "write \"cmos\" '0x31' 9 # a comment\nread c\"mos\" 0x31\n"
                             "help\nhelp var\nread \"port 0x80\n");
  EXPECT_EQ(run.exitCode, 2);
  // The value read comes before the help text, which shows that the lines are answered in the
  // order given.
  EXPECT_THAT(run.out, ::testing::StartsWith("0x09\nCommands, one a line:\n"));
  EXPECT_THAT(run.out, HasSubstr("  help [COMMAND] "));
  EXPECT_THAT(run.out, HasSubstr("Usage: vboard [OPTIONS] var ...\n  var list "));
  EXPECT_EQ(run.err, "vboard: line 5: unterminated \" quote\n");
}

TEST_F(VboardToolTest, HelpOnEveryCommandAndAVersion) {
  // The empty string tests --help without a command, and "var get" tests it below a command that
  // has parts of its own.
  for (const char* command : {"", "summary", "power-cycle", "acpidump", "flash", "var", "read",
                              "write", "shell", "var get"}) {
    const ToolRun run = Vboard(std::string(command) + " --help");
    EXPECT_EQ(run.exitCode, 0) << command << ": " << run.err;
    EXPECT_THAT(run.out, HasSubstr("Usage")) << command;
    // Help that was asked for is no error, so it goes to the standard output and leaves the error
    // output empty.
    EXPECT_EQ(run.err, "") << command;
  }
  EXPECT_THAT(Vboard("read --help").out, HasSubstr("  read msr N "));
  const ToolRun version = Vboard("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_THAT(version.out, ::testing::StartsWith("vboard "));
}

// A command line that makes no command exits with 2, bad input to a command with 1.
TEST_F(VboardToolTest, BadInputGivesOneLineAndANonZeroExit) {
  struct Case {
    // An owned string, as some of the rows are put together from the scratch directory's path.
    std::string args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {"", 2, "no command"},
      {"frobnicate", 2, "unknown command \"frobnicate\""},
      {"read port", 2, "usage: read port ADDR [SIZE]"},
      {"read bogus", 2, "cannot read \"bogus\""},
      {"read", 2, "usage: read port|mem|msr|pci|cmos"},
      {"summary extra", 2, "usage: summary"},
      {"read port 0x10000", 1, "malformed port"},
      {"read port 0x70 3", 1, "SIZE is 1, 2 or 4"},
      {"write port 0x80 0x100", 1, "malformed value"},
      {"read mem 0x12345000 16", 1, "the board maps nothing at 0x12345000"},
      {"read mem 0x7E000000 0", 1, "LENGTH is 1 to"},
      {"read mem 0x7E000000 0x100001", 1, "malformed length"},
      {"write mem 0x7E000000 0x100", 1, "malformed byte"},
      {"read pci 0:32.0 0", 1, "malformed PCI address"},
      {"read pci 01:00.0 0", 1, "covers bus 00 only"},
      {"read pci 00:00.0 0xFFE 4", 1, "run past the function's 4 KB"},
      {"read cmos 0x80", 1, "malformed CMOS index"},
      {"read cmos 0x7F 2", 1, "CMOS has 128 bytes"},
      {"var get NoSuchVariable", 1, "no variable is named \"NoSuchVariable\"; var list shows"},
      {"var get cpusetup", 1, "no variable is named \"cpusetup\"; the closest: \"CpuSetup\""},
      {"var get CpuTempMaxLimit 0 2", 1, "\"CpuTempMaxLimit\" has 1 bytes"},
      {"var set CpuSetup 0 3 1", 1, "WIDTH is 1, 2 or 4"},
      {"var set CpuSetup 0 1 0x100", 1, "malformed value"},
      {"var frob", 2, "unknown var command"},
      {"flash list", 2, "usage: flash map [--json]"},
      {"acpidump --binary " + (dir_ / "broken.json").string(), 1, "is a file, not a folder"},
      {"acpidump --binary " + (dir_ / "broken.json" / "tables").string(), 1,
       "cannot make the folder"},
      {"--board /nonexistent/dir/profile.json summary", 1, "cannot open board"},
      {"--bogus summary", 2, "vboard: "},
      {"--log-json " + dir_.string() + " summary", 1, "cannot write the log file"},
      {"--board " + (dir_ / "broken.json").string() + " summary", 1, "malformed JSON"},
  };
  // Written before any row runs. It serves as a profile with JSON that breaks off, and as a plain
  // file standing where acpidump wants to make a folder.
  std::ofstream(dir_ / "broken.json") << "{\"clock\": {\"tick_step_ms\": \n";
  for (const Case& c : cases) {
    // The log case names the scratch directory itself as its log file, which cannot be opened for
    // writing because it is a directory.
    const ToolRun run = Vboard(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
    EXPECT_THAT(run.err, HasSubstr(c.message)) << c.args;
    // Exactly one line, so a message may not be followed by a usage text or a second error.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.args << ": " << run.err;
  }
  // An unknown command is refused before a board directory is made for it.
  EXPECT_EQ(Vboard("--board " + (dir_ / "new").string() + " frobnicate").exitCode, 2);
  EXPECT_FALSE(fs::exists(dir_ / "new"));
}

TEST_F(VboardToolTest, LogTextCarriesBoardTime) {
  const ToolRun run = Vboard("--log read port 0x80");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The log goes to the error output, apart from the value that the read prints.
  EXPECT_THAT(run.err, ::testing::StartsWith("t_ms="));
  EXPECT_THAT(run.err, HasSubstr("port-read  port 0x0080 size 1 value 0x00"));
  const nlohmann::json log = LogOf("read port 0x80");
  // Reading one port makes a single entry, so the log holds nothing from the start-up of the board
  // or the tool.
  ASSERT_EQ(log.size(), 1u);
  // Only the type is checked, since the time itself is not fixed by the test.
  EXPECT_TRUE(log[0]["t_ms"].is_number_unsigned());
}

// A block read whose slave address changes before its first byte is acknowledged once brought
// the board down; the shell answers every line of it.
TEST_F(VboardToolTest, AnSmbusBlockReadRedirectedInItsMiddleIsAnswered) {
  // The slave address register is first given 0x41 and, after two reads, 0xA1. Its lowest bit asks
  // for a read and the rest is the address, so the target moves from 0x20 to 0x50 while the block
  // is under way.
  const ToolRun run = Vboard("shell",
                             "write port 0xEFA4 0x41\nwrite port 0xEFA3 13\nwrite port 0xEFA2 "
                             "0x54\nread port 0xEFA0\nread port 0xEFA5\nwrite port 0xEFA4 "
                             "0xA1\nwrite port 0xEFA0 0x80\nread port 0xEFA0\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Five of the eight lines are writes, which print nothing, and three are reads. Their values are
  // left open; what counts is that each one is answered.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
}

}  // namespace
