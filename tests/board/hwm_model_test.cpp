// The living hardware monitor: what it measures as board time passes.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "board/devices/hwm.h"
#include "board/devices/hwm_model.h"

namespace {

using vboard::Board;
using vboard::HardwareMonitor;
using vboard::Profile;

// A board whose load holds still unless the case says otherwise.
std::unique_ptr<Board> Steady(const std::string& model = "") {
  // The argument is a run of JSON members without braces, placed after the load setting. Passing
  // "voltage_noise": 2 gives a model object with load_swing_percent 0 and voltage_noise 2.
  const std::string text =
      R"({"hwm": {"model": {"load_swing_percent": 0)" + (model.empty() ? "" : ", " + model) + "}}}";
  return std::make_unique<Board>(Profile::Parse(text, "test profile"));
}

// The register holds a signed byte, so 0xC0 reads as -64 and not 192.
int Temperature(Board& b, uint8_t reg) {
  return static_cast<int8_t>(b.Find<HardwareMonitor>()->Get(HardwareMonitor::kSensorBank, reg));
}
// The count is split over two registers, high byte first: 0x04 and 0xAC make 4 × 256 + 172 = 1196.
// Board time does not advance between the two reads, so both halves belong to the same moment.
unsigned Rpm(Board& b, uint8_t high) {
  auto* hwm = b.Find<HardwareMonitor>();
  return hwm->Get(HardwareMonitor::kSensorBank, high) * 256u +
         hwm->Get(HardwareMonitor::kSensorBank, static_cast<uint8_t>(high + 1));
}

TEST(HwmSensorModel, TemperaturesSettleWhereTheLoadPutsThemAndFansFollowTheirSource) {
  auto board = Steady();
  // A minute of board time is enough for temperatures and fans to settle, which the exact values
  // below depend on.
  board->Clock().Advance(60000);
  EXPECT_EQ(Temperature(*board, 0x71), 40) << "28 °C room + 20 % load × 0.6";
  EXPECT_EQ(Temperature(*board, 0x52), 42);
  EXPECT_EQ(Temperature(*board, 0x10), 32);
  EXPECT_NEAR(Rpm(*board, 0x3C), 1196, 2) << "CPU fan on the CPU: 52 % of 2300";
  EXPECT_NEAR(Rpm(*board, 0x3A), 636, 2) << "chassis fan 1 on the board: 42.4 % of 1500";
  EXPECT_EQ(Rpm(*board, 0x42), 0u) << "nothing on chassis fan 3";

  board->Find<vboard::HwmSensorModel>()->SetLoad(80);
  // Two seconds are too short to settle, so the reading must lie strictly between the old 40 °C
  // and the new 28 + 80 × 0.6 = 76 °C.
  board->Clock().Advance(2000);
  const int warming = Temperature(*board, 0x71);
  EXPECT_GT(warming, 40);
  EXPECT_LT(warming, 76) << "the temperature lags the load";
  board->Clock().Advance(60000);
  EXPECT_EQ(Temperature(*board, 0x71), 76);
  // At 76 °C the duty is 95.2 %, written as 952 / 1000 to stay in integers: 2189 rpm.
  EXPECT_NEAR(Rpm(*board, 0x3C), 2300 * 952 / 1000, 2);
}

TEST(HwmSensorModel, TheControllersModeAndSourcesDecideTheFanSpeed) {
  struct Case {
    const char* name;
    std::vector<std::tuple<uint8_t, uint8_t, uint8_t>> registers;  // bank, register, value
    uint8_t countHigh;
    unsigned rpm;
  };
  // The expected speeds are settled ones. The manual row gives 50 % of 2300 = 1150. The last row
  // lists sources 0x1C, 0x1F and 0x01 and expects 780, which is 52 % of 1500, the duty that the
  // CPU's 40 °C asks for.
  const Case cases[] = {
      {"manual 50 %", {{0x02, 0x01, 0x01}, {0x02, 0x02, 50}}, 0x3C, 1150},
      {"full speed", {{0x0A, 0x01, 0x02}}, 0x44, 3000},
      {"software input 70 °C", {{0x08, 0x00, 0x0B}, {0x0C, 0x35, 70}}, 0x40, 1320},
      {"no source: the room", {{0x08, 0x00, 0x1F}}, 0x40, 600},
      {"the hottest of a list",
       {{0x01, 0x00, 0x01}, {0x01, 0x1D, 0x1C}, {0x01, 0x1E, 0x1F}, {0x01, 0x1F, 0x01}},
       0x3A,
       780},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a new board, because the registers it sets would otherwise still steer
    // the fans in the next one.
    auto board = Steady();
    for (const auto& [bank, reg, value] : c.registers) {
      board->Find<HardwareMonitor>()->Set(bank, reg, value);
    }
    board->Clock().Advance(60000);
    EXPECT_NEAR(Rpm(*board, c.countHigh), c.rpm, 2);
  }
}

// Bit 4 of the Super I/O's register 0x28 is the gate through which the fan controllers take
// their sources: closed, a controller keeps following what it followed; opened, it takes what
// its registers hold.
TEST(HwmSensorModel, FanSourcesTakeEffectThroughTheSuperIoGate) {
  auto board = Steady();
  // Each call opens the configuration ports with the key written twice, selects and writes the
  // register, and closes them with 0xAA, so calls do not depend on one another.
  const auto sio = [&](uint8_t reg, uint8_t value) {
    board->DriverPortWrite(0x2E, 0x87, 1);
    board->DriverPortWrite(0x2E, 0x87, 1);
    board->DriverPortWrite(0x2E, reg, 1);
    board->DriverPortWrite(0x2F, value, 1);
    board->DriverPortWrite(0x2E, 0xAA, 1);
  };
  // Register 0x4E selects the bank and has to be written first, because the index alone addresses
  // a register only within the current bank. Bank 1 is selected by writing 0x81.
  const auto hwm = [&](uint8_t bank, uint8_t reg, uint8_t value) {
    board->DriverPortWrite(0x295, 0x4E, 1);
    board->DriverPortWrite(0x296, 0x80 | bank, 1);
    board->DriverPortWrite(0x295, reg, 1);
    board->DriverPortWrite(0x296, value, 1);
  };
  auto* monitor = board->Find<HardwareMonitor>();
  board->Clock().Advance(60000);
  EXPECT_NEAR(Rpm(*board, 0x3A), 636, 2) << "chassis fan 1 on the board";

  // Writing zero clears bit 4 and closes the gate. From here the register and the source the
  // controller follows can differ.
  sio(0x28, 0x00);
  EXPECT_FALSE(monitor->SourceGateOpen());
  const size_t mark = board->Log().Mark();
  hwm(0x01, 0x00, 0xFC);  // the CPU
  board->Clock().Advance(60000);
  // The register takes the new value at once, but the followed source remains 0xE1. The fan speed
  // and the absence of an event confirm that the write had no effect on control.
  EXPECT_EQ(monitor->Get(0x01, 0x00), 0xFC);
  EXPECT_EQ(monitor->FollowedSource(0x01, 0x00), 0xE1);
  EXPECT_NEAR(Rpm(*board, 0x3A), 636, 2) << "the gate is closed: still on the board";
  EXPECT_TRUE(board->Log().Events(mark, "fan_control").empty());

  sio(0x28, 0x10);
  // Opening the gate applies the write that was waiting. source1 is the low five bits of the
  // register: 0xFC & 0x1F = 0x1C.
  EXPECT_EQ(board->Log().Events(mark, "fan_control"),
            (std::vector<vboard::Event>{{"fan_control",
                                         "sources",
                                         {{"bank", 0x01},
                                          {"source1", 0x1C},
                                          {"source2", 0x1F},
                                          {"source3", 0x1F},
                                          {"several", 1}}}}));
  board->Clock().Advance(60000);
  EXPECT_NEAR(Rpm(*board, 0x3A), 780, 2) << "on the CPU: 52 % of 1500";

  // With the gate open a write takes effect at once.
  hwm(0x01, 0x00, 0xE1);
  EXPECT_EQ(monitor->FollowedSource(0x01, 0x00), 0xE1);
  // Counted from the same mark, so this is the event of the gate opening plus the one of this
  // write.
  EXPECT_EQ(board->Log().Events(mark, "fan_control").size(), 2u);

  // A chip that comes back with its kept registers is followed as it kept them.
  HardwareMonitor::State kept = monitor->Snapshot();
  // The kept state is edited directly, without a port write, so only Restore can make the
  // controller follow 0xEB.
  kept.banks[0x01][0x00] = 0xEB;
  monitor->Restore(kept);
  EXPECT_EQ(monitor->FollowedSource(0x01, 0x00), 0xEB);
}

TEST(HwmSensorModel, VoltagesStayNearNominalAndPinnedRegistersHold) {
  auto board = Steady(R"("voltage_noise": 2)");
  // This board keeps the default swinging load, so its pinned registers have to hold against a
  // model that is moving.
  Board pinned(Profile::Parse(R"({"hwm": {"pinned": {"0x71": "0xC0", "0x04": "0x10"}}})", "t"));
  bool moved = false;
  for (int second = 0; second < 30; ++second) {
    board->Clock().Advance(1000);
    pinned.Clock().Advance(1000);
    const int core = board->Find<HardwareMonitor>()->Get(HardwareMonitor::kSensorBank, 0x00);
    EXPECT_NEAR(core, 0x87, 2);
    // A single sample may happen to be nominal, so a deviation in any of the 30 is enough.
    moved |= core != 0x87;
    EXPECT_EQ(pinned.Find<HardwareMonitor>()->Get(HardwareMonitor::kSensorBank, 0x71), 0xC0);
    EXPECT_EQ(pinned.Find<HardwareMonitor>()->Get(HardwareMonitor::kSensorBank, 0x04), 0x10);
  }
  EXPECT_TRUE(moved) << "the noise shows";
}

// Both boards take the same 50 steps of 370 ms, 18.5 seconds of board time, and the registers are
// compared after each. Noise and load swing must therefore depend on board time and profile, not
// on the host's clock or an unseeded random source.
TEST(HwmSensorModel, TheSameBoardMeasuresTheSameAtTheSameTime) {
  Board a(Profile::Default());
  Board b(Profile::Default());
  for (int step = 0; step < 50; ++step) {
    a.Clock().Advance(370);
    b.Clock().Advance(370);
    for (uint8_t reg = 0; reg < 0x80; ++reg) {
      ASSERT_EQ(a.Find<HardwareMonitor>()->Get(HardwareMonitor::kSensorBank, reg),
                b.Find<HardwareMonitor>()->Get(HardwareMonitor::kSensorBank, reg))
          << "register " << unsigned{reg} << " at step " << step;
    }
  }
  // The default load swings, so the default board's readings move.
  Board c(Profile::Default());
  const int first = Temperature(c, 0x71);
  int lowest = first;
  int highest = first;
  for (int s = 0; s < 40; ++s) {
    c.Clock().Advance(1000);
    lowest = std::min(lowest, Temperature(c, 0x71));
    highest = std::max(highest, Temperature(c, 0x71));
  }
  EXPECT_GE(highest - lowest, 2);
}

TEST(HwmSensorModel, ALongJumpOfBoardTimeEndsSettled) {
  auto board = Steady();
  // 2^33 is a multiple of 2^32, so the low 32 bits of the tick count end where they began. An
  // elapsed time taken from those bits alone would be zero and nothing would settle.
  board->Clock().Advance(uint64_t{1} << 33);  // past the 32-bit tick count's wrap
  EXPECT_EQ(Temperature(*board, 0x71), 40);
  EXPECT_NEAR(Rpm(*board, 0x3C), 1196, 2);
  board->Clock().Advance(500);
  EXPECT_EQ(Temperature(*board, 0x71), 40);
}

TEST(HwmSensorModel, AModelSwitchedOffLeavesTheResetValues) {
  Board board(Profile::Parse(R"({"hwm": {"model": {"enabled": false}}})", "t"));
  board.Clock().Advance(60000);
  // Switched off, the model is not on the board at all. The exact 1200 below tells the reset value
  // from the model's settled speed of about 1196.
  EXPECT_EQ(board.Find<vboard::HwmSensorModel>(), nullptr);
  EXPECT_EQ(Temperature(board, 0x71), 40);
  EXPECT_EQ(Rpm(board, 0x3C), 1200u);
}

}  // namespace
