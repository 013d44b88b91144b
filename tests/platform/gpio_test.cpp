/*
 * Exercises the pins of the Super I/O chip, reached through its configuration registers, and the
 * pads of the chipset, reached through mapped memory. A test builds its own Rig, which resets the
 * plug-in state, then calls the platform functions and compares what the simulated board recorded.
 * Most sequences are read from the log after a mark, which has to be taken just before the call so
 * that earlier accesses stay out of the comparison. Device models supply the other side: they set
 * input levels and tell whether a pin is driven, where no value means that it is not.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/devices/pch_gpio.h"
#include "board/devices/superio.h"
#include "board/events.h"
#include "platform/gpio.h"
#include "platform/hardware.h"
#include "tests/platform/rig.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace gpio_test {

namespace {

using vboard::Access;
namespace logged = vboard::logged;
using vboard::Event;

// Builds the expected log entry of a register read; the value is what the chip returned, so a
// sequence also pins the state before a change.
Event Read(unsigned device, unsigned reg, unsigned value) {
  return Event{"superio", "config_read", {{"device", device}, {"register", reg}, {"value", value}}};
}
Event Write(unsigned device, unsigned reg, unsigned value) {
  return Event{
      "superio", "config_write", {{"device", device}, {"register", reg}, {"value", value}}};
}

// Keeps the configuration reads and writes in log order and drops other Super I/O events.
// Comparing the whole result therefore also catches an extra or repeated access.
std::vector<Event> ConfigAccesses(Rig& rig, size_t mark) {
  std::vector<Event> out;
  for (const Event& e : rig.board().Log().Events(mark, "superio")) {
    if (e.type == "config_read" || e.type == "config_write") {
      out.push_back(e);
    }
  }
  return out;
}

// ---- the tables ----

TEST(GpioTables, SuperIoGroupsAreTheChipsGpioPorts) {
  // The row index is the group number, and the columns are logical device, activation mask,
  // direction register and data register. Pin code 13 uses row 1: device 0x08, mask 0x80,
  // registers 0xF0 and 0xF1.
  const SioGpioGroup expected[] = {
      {0x08, 0x02, 0xE0, 0xE1}, {0x08, 0x80, 0xF0, 0xF1}, {0x09, 0x01, 0xE0, 0xE1},
      {0x09, 0x02, 0xE4, 0xE5}, {0x09, 0x04, 0xF0, 0xF1}, {0x09, 0x08, 0xF4, 0xF5},
      {0x07, 0x01, 0xF4, 0xF5}, {0x07, 0x02, 0xE0, 0xE1}, {0x07, 0x04, 0xE4, 0xE5},
      {0x07, 0x08, 0xE8, 0xE9},
  };
  static_assert(std::size(expected) == SIO_GPIO_GROUPS);
  for (size_t g = 0; g < SIO_GPIO_GROUPS; ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    EXPECT_EQ(SioGpioGroupTable[g].logicalDevice, expected[g].logicalDevice);
    EXPECT_EQ(SioGpioGroupTable[g].activationMask, expected[g].activationMask);
    EXPECT_EQ(SioGpioGroupTable[g].directionRegister, expected[g].directionRegister);
    EXPECT_EQ(SioGpioGroupTable[g].dataRegister, expected[g].dataRegister);
    uint8_t device = 0;
    uint8_t data = 0;
    ASSERT_TRUE(GetSioGpioGroupRegisters(static_cast<uint8_t>(g), &device, &data));
    EXPECT_EQ(device, expected[g].logicalDevice);
    EXPECT_EQ(data, expected[g].dataRegister);
  }
  // The 0xEE markers show that a refused lookup leaves both outputs as they were.
  uint8_t device = 0xEE;
  uint8_t data = 0xEE;
  EXPECT_FALSE(GetSioGpioGroupRegisters(10, &device, &data)) << "no row beyond group 9";
  EXPECT_EQ(device, 0xEE);
  EXPECT_EQ(data, 0xEE);
}

TEST(GpioTables, ChipsetGroupsGiveTheCommunityAndTheFirstPadBlock) {
  // The row index is the group number. A pad's registers lie 16 bytes apart from padConfigBase on,
  // so a wrong base would shift every pad of its group onto other registers.
  const PchGpioGroup expected[] = {
      {0x6E, 0x0700}, {0x6E, 0x0890}, {0x6E, 0x0A00}, {0x6E, 0x0AC0}, {0x6E, 0x0C70},
      {0x6D, 0x0700}, {0x6D, 0x0880}, {0x6D, 0x0900}, {0x6C, 0x0700}, {0x6B, 0x0700},
      {0x6B, 0x0790}, {0x6B, 0x0890}, {0x6B, 0x0A10}, {0x6A, 0x0700}, {0x6A, 0x0780},
      {0x6A, 0x08F0}, {0x6A, 0x09E0}, {0x69, 0x0700}, {0x69, 0x0890}, {0x69, 0x0920},
  };
  static_assert(std::size(expected) == PCH_GPIO_GROUPS);
  for (uint32_t g = 0; g < PCH_GPIO_GROUPS; ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    EXPECT_EQ(PchGpioGroupTable[g].Pid, expected[g].Pid);
    EXPECT_EQ(PchGpioGroupTable[g].padConfigBase, expected[g].padConfigBase);
  }
}

// ---- Super I/O pins ----

// The refusal follows the call's own trace line: a configuration is traced with its arguments
// before its code is checked, and so is a level read.
TEST(SioGpio, ARefusedPinIsTracedAfterTheCallThatNamedIt) {
  // One code for each half of the check: 8 is pin 8 of group 0, and 100 is pin 0 of group 10.
  for (const uint8_t pin : {uint8_t{8}, uint8_t{100}}) {
    SCOPED_TRACE("pin " + std::to_string(pin));
    Rig rig;
    OemLib::ConfigSioGpio(pin, 0, 1);
    OemLib::ReadSioGpioLevel(pin);
    const std::string code = std::to_string(pin);
    EXPECT_EQ(rig.board().Debug().Texts(),
              (std::vector<std::string>{
                  "OemLib::ConfigSioGpio, Pin = " + code + ", InOut = 0, Level = 1.\r\n",
                  "Pin Number over 7 or Pin Group over 9.\r\n",
                  "OemLib::ReadSioGpioLevel, Pin = " + code + ".\r\n",
                  "Pin Number over 7 or Pin Group over 9.\r\n"}));
    EXPECT_TRUE(rig.board().Log().Since(0).empty()) << "no port, no key, no select";
  }
}

TEST(SioGpio, PinCodesNamingNoPinAreRefusedWithoutTouchingTheChip) {
  struct Case {
    uint8_t pin;
    bool accepted;
  };
  // A code is the group times ten plus the pin. 97 is the highest one accepted, group 9 pin 7; 18
  // fails on pin 8, 99 on pin 9, and 255 on group 25.
  const Case cases[] = {{97, true},  {0, true},    {8, false},  {18, false},
                        {99, false}, {100, false}, {255, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("pin " + std::to_string(c.pin));
    Rig rig;
    const size_t mark = rig.board().Log().Mark();
    OemLib::ConfigSioGpio(c.pin, 1, 0);
    const bool level = OemLib::ReadSioGpioLevel(c.pin);
    // The refusal is recognised by its debug text, since a level of false alone could also be a
    // low pin.
    const bool refused = rig.board().Debug().All().find("Pin Number over 7 or Pin Group over 9.") !=
                         std::string::npos;
    EXPECT_EQ(refused, !c.accepted);
    EXPECT_EQ(rig.board().Log().Count<logged::PortWrite>() == 0, !c.accepted);
    if (!c.accepted) {
      EXPECT_FALSE(level);
      EXPECT_TRUE(rig.Since(mark).empty());
    }
  }
}

TEST(SioGpio, AnOutputIsActivatedThenTurnedThenDriven) {
  Rig rig;
  auto& chip = rig.Get<vboard::SuperIoChip>();
  const size_t mark = rig.board().Log().Mark();
  OemLib::ConfigSioGpio(13, 0, 1);
  // Pin 13 is bit 3 of group 1, mask 0x08. Every step reads before it writes so that the other
  // bits survive: activation gains 0x80, direction goes from 0xFF to 0xF7 because a cleared bit
  // means output, and data goes from 0x00 to 0x08.
  EXPECT_EQ(ConfigAccesses(rig, mark),
            (std::vector<Event>{Read(0x08, 0x30, 0x00), Write(0x08, 0x30, 0x80),
                                Read(0x08, 0xF0, 0xFF), Write(0x08, 0xF0, 0xF7),
                                Read(0x08, 0xF1, 0x00), Write(0x08, 0xF1, 0x08)}));
  EXPECT_EQ(chip.DrivenLevel(13), true);
  EXPECT_EQ(rig.board().Debug().Texts().front(),
            "OemLib::ConfigSioGpio, Pin = 13, InOut = 0, Level = 1.\r\n");
  EXPECT_TRUE(OemLib::ReadSioGpioLevel(13)) << "an output reads back its latch";

  // Driving low has to clear the latch bit that the call before it set, with the pin still an
  // output.
  OemLib::ConfigSioGpio(13, 0, 0);
  EXPECT_EQ(chip.DrivenLevel(13), false);
}

TEST(SioGpio, AnInputIsActivatedAndTurnedAndItsDataRegisterLeftAlone) {
  Rig rig(R"({"superio": {"gpio_inputs": {"21": 1}}})");
  auto& chip = rig.Get<vboard::SuperIoChip>();
  // Starting from 0x00 makes the direction change visible: pin 21 is bit 1 of group 2, and setting
  // it for input gives 0x02.
  chip.Set(0x09, 0xE0, 0x00);  // every pin of the group an output
  const size_t mark = rig.board().Log().Mark();
  OemLib::ConfigSioGpio(21, 1, 0);
  EXPECT_EQ(ConfigAccesses(rig, mark),
            (std::vector<Event>{Read(0x09, 0x30, 0x00), Write(0x09, 0x30, 0x01),
                                Read(0x09, 0xE0, 0x00), Write(0x09, 0xE0, 0x02)}));
  // No value, as opposed to false, means that the chip does not drive the pin at all.
  EXPECT_EQ(chip.DrivenLevel(21), std::nullopt);

  // The level is read from the data register alone: no activation, no direction.
  const size_t read = rig.board().Log().Mark();
  EXPECT_TRUE(OemLib::ReadSioGpioLevel(21));
  EXPECT_EQ(ConfigAccesses(rig, read), (std::vector<Event>{Read(0x09, 0xE1, 0x02)}));
  // The level changes on the board without a new configuration, so the next read must go to the
  // chip again.
  chip.SetInputLevel(21, false);
  EXPECT_FALSE(OemLib::ReadSioGpioLevel(21));
}

// ---- chipset pads ----

TEST(PchPads, APadNumberMapsIntoItsCommunitysWindow) {
  struct Case {
    GpioPad pad;
    uint32_t address;
  };
  // The address is 0xE0000000, plus the community shifted left by 16, plus the group's base, plus
  // 16 times the pad. For 0x080B000D the group is 0x0B, with community 0x6B and base 0x0890; pad
  // 13 adds 0xD0, which gives 0xE06B0960.
  const Case cases[] = {
      {0x080B000D, 0xE06B0960},  // group 11, pad 13
      {0x08000014, 0xE06E0840},  // group 0, pad 20
      {0x08110015, 0xE0690850},  // group 17, pad 21
      {0xFF0BFF0D, 0xE06B0960},  // bits other than the group's and the pad's are ignored
      {0x08130017, 0xE0690A90},  // the last group
      {0x08140000, 0},           // group 20: no row, no address
      {0x08FF0001, 0},
  };
  Rig rig;
  for (const Case& c : cases) {
    EXPECT_EQ(PchGpioPadToMmioAddress(c.pad), c.address) << std::hex << c.pad;
  }
  // The pad code is printed without its leading zero, and the offset already includes the pad's
  // share: 0x890 + 0xD0.
  EXPECT_EQ(rig.board().Debug().Texts().front(),
            "PchGpioPadToMmioAddress, GpioPad = 0x80B000D, Pid = 0x6B, Offset = 0x960.\r\n");
}

TEST(PchPads, TheModeComesFromTheBufferBitsAndTheOutputState) {
  struct Case {
    uint16_t config;
    uint8_t mode;
  };
  // Bit 9 set turns the input buffer off and bit 8 set turns the output buffer off. 0x0200 thus
  // leaves only the output on, and just in that case does bit 0 choose between low and high.
  const Case cases[] = {
      {0x0100, PAD_MODE_INPUT},
      {0x0101, PAD_MODE_INPUT},
      {0x0200, PAD_MODE_OUTPUT_LOW},
      {0x0201, PAD_MODE_OUTPUT_HIGH},
      {0x0300, PAD_MODE_BOTH_BUFFERS_OFF},
      {0x0301, PAD_MODE_BOTH_BUFFERS_OFF},
      {0x0000, PAD_MODE_BOTH_BUFFERS_ON},
      {0x0001, PAD_MODE_BOTH_BUFFERS_ON},
      {0xFC02, PAD_MODE_BOTH_BUFFERS_ON},  // only bits 9-8 and 0 count
      {0xFD00, PAD_MODE_INPUT},
  };
  Rig rig;
  auto& pads = rig.Get<vboard::PchGpioPads>();
  for (const Case& c : cases) {
    pads.SetConfig(0x080B000D, c.config);
    EXPECT_EQ(GetPchGpioPadMode(0x080B000D), c.mode) << std::hex << c.config;
  }
}

TEST(PchPads, AnOutputIsTurnedBeforeItIsDrivenAndAnInputSensesTheBoard) {
  Rig rig(R"({"pch_gpio": {"pads": {"0x08050015": {"config": "0x0100", "input": 1}}}})");
  auto& pads = rig.Get<vboard::PchGpioPads>();
  constexpr GpioPad kPad = 0x08050015;  // group 5, pad 21: 0xE06D0850
  EXPECT_TRUE(GetPchGpioInputLevel(kPad));

  const size_t mark = rig.board().Log().Mark();
  // Two read-modify-write steps, one per byte. The configuration starts as 0x0102, bit 1 being the
  // sensed input; the first write makes it 0x0202, an output still at its old level 0, and the
  // second makes it 0x0203.
  ASSERT_EQ(SetPchGpioOutput(kPad, 1), EFI_SUCCESS);
  // Byte 1 (the buffers) is written before byte 0 (the level), each mapping the page again.
  std::vector<std::pair<uint64_t, uint64_t>> writes;
  for (const logged::MapWrite& w : rig.Of<logged::MapWrite>(mark)) {
    writes.push_back({w.physical, w.value});
  }
  EXPECT_THAT(writes, ::testing::ElementsAre(std::pair<uint64_t, uint64_t>{0xE06D0851, 0x02},
                                             std::pair<uint64_t, uint64_t>{0xE06D0850, 0x03}));
  // Two bytes, each with a read and a write, and a mapping of its own for every access.
  EXPECT_EQ(rig.Of<logged::Map>(mark).size(), 4u);
  EXPECT_EQ(rig.board().Log().Events(mark, "pch_gpio"),
            (std::vector<Event>{{"pch_gpio", "pad_write", {{"pad", kPad}, {"config", 0x0202}}},
                                {"pch_gpio", "pad_write", {{"pad", kPad}, {"config", 0x0203}}}}));
  // The extra one comes from the level read before the mark, as the debug texts are counted from
  // the start of the rig.
  EXPECT_EQ(rig.board().Debug().Texts().size(), 1u + 4u) << "one address trace per access";
  // The mask takes the two buffer bits and the output level, and leaves out bit 1, which follows
  // the board's input.
  EXPECT_EQ(pads.Config(kPad) & 0x0301, 0x0201);
  EXPECT_EQ(pads.DrivenLevel(kPad), true);
  EXPECT_EQ(GetPchGpioPadMode(kPad), PAD_MODE_OUTPUT_HIGH);

  ASSERT_EQ(SetPchGpioOutput(kPad, 0), EFI_SUCCESS);
  EXPECT_EQ(GetPchGpioPadMode(kPad), PAD_MODE_OUTPUT_LOW);

  ASSERT_EQ(SetPchGpioInput(kPad), EFI_SUCCESS);
  EXPECT_EQ(GetPchGpioPadMode(kPad), PAD_MODE_INPUT);
  EXPECT_EQ(pads.DrivenLevel(kPad), std::nullopt);
  pads.SetInputLevel(kPad, false);
  EXPECT_FALSE(GetPchGpioInputLevel(kPad));
  // Starts as true so that the false below proves the call stored a level.
  bool level = true;
  EXPECT_EQ(ReadPchGpioInputLevel(kPad, &level), EFI_SUCCESS);
  EXPECT_FALSE(level);
  // The input state is the board's: a write of byte 0 does not set it.
  ASSERT_EQ(WriteMmio8(0xE06D0850, 0x03), EFI_SUCCESS);
  EXPECT_FALSE(GetPchGpioInputLevel(kPad));
  // The write had bits 0 and 1 set; the output level sticks, while bit 1 stays 0 because the
  // board's input is low.
  EXPECT_EQ(pads.Config(kPad) & 0x0003, 0x0001);
}

TEST(PchPads, APadThatCannotBeReachedIsNeitherReadNorWritten) {
  // The failing page holds the register of pad 0x080B000D, at 0xE06B0960, so the pad code is valid
  // and only the mapping is refused.
  Rig rig(R"({"memory": {"map_failures": [{"base": "0xE06B0000", "size": "0x1000"}]}})");
  auto& pads = rig.Get<vboard::PchGpioPads>();
  const uint16_t before = pads.Config(0x080B000D);
  EXPECT_EQ(SetPchGpioOutput(0x080B000D, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetPchGpioInput(0x080B000D), EFI_INVALID_PARAMETER);
  // This form has no way to report an error: false stands for a low level and for a failed read
  // alike.
  EXPECT_FALSE(GetPchGpioInputLevel(0x080B000D));
  // The sensing read tells an unreadable pad from one that senses 0, and leaves the level alone.
  bool level = true;
  EXPECT_EQ(ReadPchGpioInputLevel(0x080B000D, &level), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(level);
  // Group 0x20 lies beyond the 20 rows, and gives the same status as a failed mapping.
  EXPECT_EQ(ReadPchGpioInputLevel(0x08200001, &level), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(level);
  EXPECT_EQ(pads.Config(0x080B000D), before);
  // A group beyond the table has no address: nothing is mapped at all.
  const size_t mark = rig.board().Log().Mark();
  EXPECT_EQ(SetPchGpioOutput(0x08200001, 1), EFI_INVALID_PARAMETER);
  // The mode has no error value either; an unreachable pad gives the same answer as a
  // configuration of 0x0000.
  EXPECT_EQ(GetPchGpioPadMode(0x08200001), PAD_MODE_BOTH_BUFFERS_ON);
  EXPECT_TRUE(rig.Since(mark).empty());
}

}  // namespace

}  // namespace gpio_test
