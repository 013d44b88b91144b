// What a board directory keeps of the chips while the board is powered, and what a power cycle
// takes from them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "board/board.h"
#include "board/chip_state.h"
#include "board/devices/hwm.h"
#include "board/devices/package_power.h"
#include "board/devices/pch_gpio.h"
#include "board/devices/processor.h"
#include "board/devices/smbus_controller.h"
#include "board/devices/superio.h"
#include "board/devices/voltage_regulator.h"

namespace vboard {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The cast is unchecked, so the address must belong to a slave that really is a RegisterFileSlave.
// The cases use 0x20 for the regulator and 0x10 for the second controller.
RegisterFileSlave& SlaveAt(Board& board, uint8_t address) {
  return *static_cast<RegisterFileSlave*>(board.Find<SmbusController>()->Slave(address));
}

// A pad of group 3 that powers on as an input.
constexpr uint32_t kPad = 3u << 16 | 5;
// An MSR the default board's profile does not set.
constexpr uint32_t kFreshMsr = 0x1FC;

// One piece of a chip's powered state: how a plug-in (or the firmware) changes it, and
// whether the chip holds the change.
struct Case {
  const char* chip;  // its name in chips.json
  std::function<void(Board&)> change;
  std::function<bool(Board&)> changed;
};

// Each function takes the board as an argument rather than capturing one, because a case is
// applied to several boards opened one after another. A chip may have more than one entry: superio
// and msr each have two, for different pieces of state kept under the same name.
std::vector<Case> Cases() {
  return {
      {"regulator", [](Board& b) { SlaveAt(b, 0x20).Set(VoltageRegulator::kCoreVid, 0xDC); },
       [](Board& b) { return SlaveAt(b, 0x20).Get(VoltageRegulator::kCoreVid) == 0xDC; }},
      {"second_controller",
       [](Board& b) { SlaveAt(b, 0x10).Set(SecondVoltageController::kDram, 0x85); },
       [](Board& b) { return SlaveAt(b, 0x10).Get(SecondVoltageController::kDram) == 0x85; }},
      {"superio",
       [](Board& b) {
         // The watchdog armed and the configuration ports left open.
         auto& chip = *b.Find<SuperIoChip>();
         chip.Set(SuperIoChip::kWatchdogDevice, SuperIoChip::kWatchdogCounter, 30);
         // The key byte goes to the index port twice and no exit value follows, so the chip stays
         // in configuration mode. That mode is part of what must be kept, beside the register.
         b.DriverPortWrite(SuperIoChip::kIndexPort, SuperIoChip::kEnterKey, 1);
         b.DriverPortWrite(SuperIoChip::kIndexPort, SuperIoChip::kEnterKey, 1);
       },
       [](Board& b) {
         auto& chip = *b.Find<SuperIoChip>();
         // Both parts have to hold. A counter that came back as 30 with the configuration ports
         // closed would not count as kept.
         return chip.Get(SuperIoChip::kWatchdogDevice, SuperIoChip::kWatchdogCounter) == 30 &&
                chip.InConfigMode();
       }},
      {"superio",
       // A logical device the chip has no rows for holds what was written to it.
       [](Board& b) { b.Find<SuperIoChip>()->Set(0x0B, 0xF0, 0x5A); },
       [](Board& b) { return b.Find<SuperIoChip>()->Get(0x0B, 0xF0) == 0x5A; }},
      {"hwm", [](Board& b) { b.Find<HardwareMonitor>()->Set(0x01, 0x00, 0x9F); },
       [](Board& b) { return b.Find<HardwareMonitor>()->Get(0x01, 0x00) == 0x9F; }},
      {"pch_gpio",
       [](Board& b) { b.Find<PchGpioPads>()->SetConfig(kPad, PchGpioPads::kOutputState); },
       [](Board& b) { return b.Find<PchGpioPads>()->DrivenLevel(kPad) == std::optional(true); }},
      {"processor",
       [](Board& b) {
         // SetVf of domain 0: ratio 50.
         b.DriverWriteMsr(Processor::kMailboxMsr,
                          Processor::kRunBusy | uint64_t{Processor::kSetVf} << 32 | 50);
       },
       [](Board& b) { return b.Find<Processor>()->FindDomain(0)->maxRatio == 50; }},
      {"msr", [](Board& b) { b.DriverWriteMsr(0x1A0, 0x123); },
       [](Board& b) { return b.Msrs().Get(0x1A0) == 0x123; }},
      {"msr", [](Board& b) { b.DriverWriteMsr(kFreshMsr, 0x2A00); },
       [](Board& b) { return b.Msrs().Has(kFreshMsr) && b.Msrs().Get(kFreshMsr) == 0x2A00; }},
      {"package_power",
       [](Board& b) { b.DriverWriteMsr(PackagePower::kPowerLimit, 0x00428320004283E8); },
       [](Board& b) { return b.DriverReadMsr(PackagePower::kPowerLimit) == 0x00428320004283E8; }},
  };
}

class ChipStateTest : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test's name, so tests running in parallel
  // processes do not share files. The test info is available here because the fixture is
  // constructed for a test that is already current.
  ChipStateTest()
      : dir_(fs::temp_directory_path() /
             ("chip-state-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    // Clears what an earlier process with the same id may have left. The directory is not created
    // here, so the first Open of a test starts from a path that does not exist.
    fs::remove_all(dir_);
  }
  ~ChipStateTest() override { fs::remove_all(dir_); }

  // Each call builds another Board over the same directory, which is how the tests play successive
  // runs. The notice callback is empty, so notices do not reach the test output.
  std::unique_ptr<Board> Open() {
    Board::OpenOptions options;
    options.notice = [](const std::string&) {};
    return Board::Open(dir_.string(), options);
  }
  // A missing file yields an empty string, not an error. Parsing that as JSON throws, so a test
  // that expects a file fails at the parse.
  std::string File() const {
    std::ifstream in(dir_ / ChipStates::kFile);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next Open reads it. Earlier contents are truncated.
  void WriteFile(const std::string& text) { std::ofstream(dir_ / ChipStates::kFile) << text; }

  fs::path dir_;
};

// Each case goes through three boards: one is changed and persisted, the next must show the change
// and is then power cycled and persisted, and the last must start fresh. The inner scopes destroy
// a board before its successor opens the directory.
TEST_F(ChipStateTest, EachChipKeepsItsStateAcrossRunsUntilThePowerIsCut) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.chip);
    // Without this, what the previous case left in the directory would be loaded into this case's
    // first board.
    fs::remove_all(dir_);
    {
      auto board = Open();
      // A case whose condition already holds at power-on would pass the later checks without
      // anything having been kept.
      ASSERT_FALSE(c.changed(*board)) << "the case changes nothing at power-on";
      c.change(*board);
      ASSERT_TRUE(c.changed(*board));
      board->Persist();
    }
    const auto saved = nlohmann::json::parse(File());
    EXPECT_TRUE(saved.contains(c.chip)) << saved.dump();
    {
      auto board = Open();
      EXPECT_TRUE(c.changed(*board)) << "kept by the board directory";
      EXPECT_THAT(board->Summary(), HasSubstr(std::string(c.chip))) << "the summary says so";
      // The power cycle acts on the running board, so the chip is checked at once, before the file
      // and the next run are.
      board->Find<ChipStates>()->PowerCycle();
      EXPECT_FALSE(c.changed(*board)) << "a power cycle returns the chip to its power-on values";
      board->Persist();
    }
    // Once a file exists it is emptied to an object without chips. A board that had nothing to
    // save from the start writes no file at all, as the next test checks.
    EXPECT_EQ(File(), "{}\n");
    auto board = Open();
    EXPECT_FALSE(c.changed(*board)) << "powered on fresh after the power cycle";
  }
}

TEST_F(ChipStateTest, OnlyWhatChangedIsWrittenAndOnlyWhenItChanged) {
  {
    auto board = Open();
    board->Persist();
  }
  EXPECT_FALSE(fs::exists(dir_ / ChipStates::kFile)) << "nothing differs from power-on";
  {
    auto board = Open();
    SlaveAt(*board, 0x20).Set(VoltageRegulator::kCoreVid, 0xDC);
    // A measurement is not state: the converters measure it again.
    board->Find<HardwareMonitor>()->Set(HardwareMonitor::kSensorBank, 0x10, 0x77);
    board->Persist();
  }
  // The whole document is compared, so an entry for the hardware monitor's 0x77 reading would fail
  // here too. Keys and values are hexadecimal strings: register 0x14 holding 0xDC.
  EXPECT_EQ(nlohmann::json::parse(File()),
            nlohmann::json::parse(R"({"regulator": {"0x14": "0xDC"}})"));
  const auto before = fs::last_write_time(dir_ / ChipStates::kFile);
  {
    auto board = Open();
    board->Clock().Advance(5000);  // the hardware monitor measures all the while
    board->Persist();
  }
  EXPECT_EQ(fs::last_write_time(dir_ / ChipStates::kFile), before) << "rewritten unchanged";
}

TEST_F(ChipStateTest, AProfileFileBoardPowersOnFreshEveryRun) {
  Profile profile = Profile::Default();
  {
    Board board(profile);
    SlaveAt(board, 0x20).Set(VoltageRegulator::kCoreVid, 0xDC);
    board.Persist();
    EXPECT_THAT(board.Summary(), HasSubstr("chip state: power-on values (no board directory"));
  }
  Board again(profile);
  // 0xBF is the power-on value. The 0xDC set and persisted on the first board must not reach a
  // second one built from the same profile.
  EXPECT_EQ(SlaveAt(again, 0x20).Get(VoltageRegulator::kCoreVid), 0xBF);
  // A power cycle works on such a board too, for the rest of the run.
  for (const Case& c : Cases()) {
    // The changes pile up on one board, and a single power cycle then has to undo them together,
    // including two separate changes to the same chip.
    c.change(again);
  }
  again.Find<ChipStates>()->PowerCycle();
  for (const Case& c : Cases()) {
    EXPECT_FALSE(c.changed(again)) << c.chip;
  }
}

TEST_F(ChipStateTest, ABrokenFileNamesItselfAndThePlace) {
  // Opening once leaves a directory for WriteFile to write into. An output stream does not create
  // missing directories, so without one the broken texts would go nowhere.
  Open();
  struct Broken {
    const char* text;
    const char* expected;
  };
  // The expected texts give the place as a path into the document, such as /regulator/0x14. A
  // superio key joins logical device and register with a colon. 0x100 is refused as a value
  // because 8 bits end at 0xFF.
  const Broken cases[] = {
      {"[]", "chips.json: /: expected an object keyed by chip"},
      {R"({"regulator": 5})", "chips.json: /regulator: expected an object of values"},
      {R"({"regulator": {"0x100": "0x1"}})", "/regulator/0x100: the regulator holds no such value"},
      {R"({"regulator": {"0x14": "0x100"}})", "/regulator/0x14: the value does not fit in 8 bits"},
      {R"({"superio": {"0x0B:0x10": "0x1"}})", "/superio/0x0B:0x10: the superio holds no such"},
      {R"({"regulator": {"0x14": "high"}})", "\"high\" is not a number"},
      {"{", "chips.json: malformed JSON"},
  };
  for (const Broken& c : cases) {
    WriteFile(c.text);
    try {
      Open();
      // Reached only when Open accepted the text. An exception of another type is not caught here
      // and fails the test by itself.
      ADD_FAILURE() << c.text << " was taken";
    } catch (const ProfileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.expected)) << c.text;
    }
  }
  // A chip the board no longer has is left out.
  WriteFile(R"({"some_old_chip": {"0x00": "0x1"}})");
  // An unknown chip is tolerated, whereas an unknown register of a known chip is an error, as the
  // cases above show.
  EXPECT_NO_THROW(Open());
}

}  // namespace
}  // namespace vboard
