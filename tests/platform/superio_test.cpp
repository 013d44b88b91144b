/*
 * Runs the Super I/O and hardware monitor register helpers against a simulated board and checks
 * them from two sides: the port traffic the board logged, in order, and the state left in the
 * simulated chip. Tests that compare traffic take a log mark after their setup, call a helper, and
 * look at what was logged since that mark. Others write the ports directly or move the board's
 * clock, to check the chip model on which the helper tests rest.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/devices/hwm.h"
#include "board/devices/superio.h"
#include "board/events.h"
#include "platform/superio.h"
#include "tests/platform/rig.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace superio_test {

namespace {

using vboard::Access;
namespace logged = vboard::logged;
using vboard::Event;

struct Port {
  char dir;  // 'r' or 'w'
  uint16_t port;
  uint8_t value;
  // Lets EXPECT_EQ compare whole vectors, so a missing, extra or reordered access fails a test
  // just as a wrong value does.
  bool operator==(const Port&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Port.
// The braces turn the byte into a number; streamed as uint8_t it would print as a character.
void PrintTo(const Port& p, std::ostream* out) {
  *out << p.dir << " 0x" << std::hex << p.port << " 0x" << unsigned{p.value};
}

// Keeps log order and drops whatever is not a port access. Values are cut to eight bits, so the
// result does not tell a byte access from a wider one.
std::vector<Port> Ports(Rig& rig, size_t mark) {
  std::vector<Port> out;
  for (const Access& a : rig.Since(mark)) {
    if (const auto* r = a.As<logged::PortRead>()) {
      out.push_back({'r', r->port, static_cast<uint8_t>(r->value)});
    } else if (const auto* w = a.As<logged::PortWrite>()) {
      out.push_back({'w', w->port, static_cast<uint8_t>(w->value)});
    }
  }
  return out;
}

Event Config(const char* type, unsigned device, unsigned reg, unsigned value) {
  return Event{"superio", type, {{"device", device}, {"register", reg}, {"value", value}}};
}

// Register reads and writes the chip served, without the key events.
std::vector<Event> ConfigAccesses(Rig& rig, size_t mark) {
  std::vector<Event> out;
  for (const Event& e : rig.board().Log().Events(mark, "superio")) {
    if (e.type == "config_read" || e.type == "config_write") {
      out.push_back(e);
    }
  }
  return out;
}

// ---- configuration passes ----

struct PassCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture; that is why they repeat
  // device 0x08 and register 0xF0.
  void (*run)();
  uint8_t before;  // register 0xF0 of device 0x08 before the pass
  std::vector<Port> ports;
  uint8_t after;
};

TEST(SuperIoPass, EachOperationIsOneOrTwoWholePassesThroughTheConfigurationMode) {
  // The entry key is 0x87 written twice to the index port 0x2E. Index 0x07 with data 0x08 then
  // selects the device, and index 0xF0 stays selected for the data accesses that follow.
  const std::vector<Port> enterSelect = {{'w', 0x2E, 0x87},
                                         {'w', 0x2E, 0x87},
                                         {'w', 0x2E, 0x07},
                                         {'w', 0x2F, 0x08},
                                         {'w', 0x2E, 0xF0}};
  // A read and a write in one pass share the selected index: setting bits reads 0x2F and writes it
  // back without naming 0xF0 again.
  auto pass = [&](std::vector<Port> data) {
    std::vector<Port> all = enterSelect;
    all.insert(all.end(), data.begin(), data.end());
    all.push_back({'w', 0x2E, 0xAA});
    return all;
  };
  // Writing a single bit leaves the configuration mode after the read and enters it again for the
  // write, unlike setting or clearing by mask.
  auto twoPasses = [&](uint8_t read, uint8_t written) {
    std::vector<Port> all = pass({{'r', 0x2F, read}});
    const std::vector<Port> second = pass({{'w', 0x2F, written}});
    all.insert(all.end(), second.begin(), second.end());
    return all;
  };
  // From 0x5A: OR 0x81 gives 0xDB, clearing 0x0A gives 0x50, setting bit 0 gives 0x5B and clearing
  // bit 6 gives 0x1A.
  const PassCase cases[] = {
      {"read", [] { EXPECT_EQ(ReadSioRegister(0x08, 0xF0), 0x5A); }, 0x5A,
       pass({{'r', 0x2F, 0x5A}}), 0x5A},
      {"write", [] { WriteSioRegister(0x08, 0xF0, 0x33); }, 0x5A, pass({{'w', 0x2F, 0x33}}), 0x33},
      {"set bits", [] { SetSioRegisterBits(0x08, 0xF0, 0x81); }, 0x5A,
       pass({{'r', 0x2F, 0x5A}, {'w', 0x2F, 0xDB}}), 0xDB},
      {"clear bits", [] { ClearSioRegisterBits(0x08, 0xF0, 0x0A); }, 0x5A,
       pass({{'r', 0x2F, 0x5A}, {'w', 0x2F, 0x50}}), 0x50},
      {"bit to 1", [] { WriteSioRegisterBit(0x08, 0xF0, 0, 1); }, 0x5A, twoPasses(0x5A, 0x5B),
       0x5B},
      {"bit to 0", [] { WriteSioRegisterBit(0x08, 0xF0, 6, 0); }, 0x5A, twoPasses(0x5A, 0x1A),
       0x1A},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto& chip = rig.Get<vboard::SuperIoChip>();
    chip.Set(0x08, 0xF0, c.before);
    const size_t mark = rig.board().Log().Mark();
    c.run();
    EXPECT_EQ(Ports(rig, mark), c.ports);
    EXPECT_EQ(chip.Get(0x08, 0xF0), c.after);
    EXPECT_FALSE(chip.InConfigMode()) << "every pass ends with the exit key";
  }
}

TEST(SuperIoPass, ActivationOrsTheMaskIntoRegister0x30OfTheDevice) {
  Rig rig;
  auto& chip = rig.Get<vboard::SuperIoChip>();
  chip.Set(0x09, 0x30, 0x02);
  const size_t mark = rig.board().Log().Mark();
  ActivateSioDevice(0x09, 0x05);
  // 0x02 | 0x05 is 0x07: the bit that was already set survives the activation.
  EXPECT_EQ(ConfigAccesses(rig, mark), (std::vector<Event>{Config("config_read", 9, 0x30, 0x02),
                                                           Config("config_write", 9, 0x30, 0x07)}));
}

// ---- the chip itself ----

TEST(SuperIoChip, DecodesOnlyBetweenTheEntryKeyAndTheExitKey) {
  Rig rig;
  auto& chip = rig.Get<vboard::SuperIoChip>();
  auto& ports = rig.board().Ports();
  // Without the key the pair floats and ignores writes.
  ports.Write(0x2E, 0xF0, 1);
  ports.Write(0x2F, 0x12, 1);
  EXPECT_EQ(ports.Read(0x2F, 1), 0xFFu);
  // A key broken by another byte does not count.
  ports.Write(0x2E, 0x87, 1);
  ports.Write(0x2E, 0x55, 1);
  ports.Write(0x2E, 0x87, 1);
  EXPECT_FALSE(chip.InConfigMode());
  // The 0x55 threw away the first 0x87, so the one after it began a new key and this one completes
  // it.
  ports.Write(0x2E, 0x87, 1);
  EXPECT_TRUE(chip.InConfigMode());
  // The identification registers answer in every device and cannot be written.
  ports.Write(0x2E, 0x07, 1);
  ports.Write(0x2F, 0x0D, 1);
  ports.Write(0x2E, 0x20, 1);
  ports.Write(0x2F, 0x00, 1);
  EXPECT_EQ(ports.Read(0x2F, 1), 0x5Au);
  ports.Write(0x2E, 0x21, 1);
  EXPECT_EQ(ports.Read(0x2F, 1), 0x31u);
  ports.Write(0x2E, 0xAA, 1);
  EXPECT_FALSE(chip.InConfigMode());
  ports.Write(0x2F, 0x99, 1);
  EXPECT_EQ(chip.Get(0x0D, 0x21), 0x31);
}

TEST(SuperIoChip, GlobalRegistersAreSharedAndDeviceRegistersAreEachDevicesOwn) {
  Rig rig;
  auto& chip = rig.Get<vboard::SuperIoChip>();
  WriteSioRegister(0x07, 0x28, 0x00);
  EXPECT_EQ(ReadSioRegister(0x0D, 0x28), 0x00) << "0x28 is a global register";
  // Two different values at the same index: if the devices shared the register, both would read
  // 0x34.
  WriteSioRegister(0x07, 0xE0, 0x12);
  WriteSioRegister(0x08, 0xE0, 0x34);
  EXPECT_EQ(chip.Get(0x07, 0xE0), 0x12);
  EXPECT_EQ(chip.Get(0x08, 0xE0), 0x34);
}

TEST(SuperIoChip, TheWatchdogCountsDownOnBoardTimeAndLatchesItsExpiry) {
  Rig rig;
  auto& chip = rig.Get<vboard::SuperIoChip>();
  auto& clock = rig.board().Clock();
  WriteSioRegister(0x08, 0xF9, 3);
  clock.Advance(5000);
  EXPECT_EQ(chip.Get(0x08, 0xF9), 3) << "not counting while bit 4 of 0x30 is clear";

  SetSioRegisterBits(0x0D, 0xF0, 0x08);
  // Bit 4 of 0x30 starts the countdown. The 3 loaded earlier is still whole, and one count lasts
  // 1000 clock units: 2000 leave 1, another 1000 reach 0.
  SetSioRegisterBits(0x08, 0x30, 0x10);
  const size_t mark = rig.board().Log().Mark();
  clock.Advance(2000);
  EXPECT_EQ(ReadSioRegister(0x08, 0xF9), 1);
  clock.Advance(1000);
  EXPECT_EQ(ReadSioRegister(0x08, 0xF9), 0);
  EXPECT_EQ(ReadSioRegister(0x08, 0xFA) & 1, 1);
  EXPECT_EQ(chip.WatchdogResets(), 1u);
  // The register reads above are logged under the same source, so the expiry is picked out by
  // type. Exactly one may appear.
  std::vector<Event> expiries;
  for (const Event& e : rig.board().Log().Events(mark, "superio")) {
    if (e.type == "watchdog_expired") {
      expiries.push_back(e);
    }
  }
  EXPECT_EQ(expiries, (std::vector<Event>{{"superio", "watchdog_expired", {{"reset", 1}}}}));
  // The status bit is cleared by writing 1 to it.
  WriteSioRegister(0x08, 0xFA, 0);
  EXPECT_TRUE(chip.WatchdogExpired()) << "writing 0 keeps the status";
  WriteSioRegister(0x08, 0xFA, 1);
  EXPECT_FALSE(chip.WatchdogExpired());
}

// ---- hardware monitor ----

Event Hwm(const char* type, unsigned bank, unsigned reg, unsigned value) {
  return Event{"hwm", type, {{"bank", bank}, {"register", reg}, {"value", value}}};
}

TEST(HardwareMonitorBanks, EveryAccessSelectsItsBankKeepingTheHighBitsOfTheSelect) {
  Rig rig;
  auto& hwm = rig.Get<vboard::HardwareMonitor>();
  hwm.SetBankSelect(0x85);
  hwm.Set(0x0C, 0x2F, 0x11);
  const size_t mark = rig.board().Log().Mark();
  EXPECT_EQ(ReadHwmRegister(0x0C, 0x2F), 0x11);
  // The select register 0x4E is read first so that its upper bits can be put back: (0x85 & 0xF0) |
  // 0x0C is 0x8C. The index is written again before the select is written.
  EXPECT_EQ(Ports(rig, mark), (std::vector<Port>{{'w', 0x295, 0x4E},
                                                 {'r', 0x296, 0x85},
                                                 {'w', 0x295, 0x4E},
                                                 {'w', 0x296, 0x8C},
                                                 {'w', 0x295, 0x2F},
                                                 {'r', 0x296, 0x11}}));
  EXPECT_EQ(hwm.BankSelect(), 0x8C);

  const size_t write = rig.board().Log().Mark();
  WriteHwmRegister(0x1B, 0x35, 60);  // a bank above 15 keeps its low four bits
  // The select still holds 0x8C from the read before, as no access restores the former bank. 0x1B
  // keeps 0x0B, which gives 0x8B; the write of the select itself is logged under the old bank.
  EXPECT_EQ(rig.board().Log().Events(write, "hwm"),
            (std::vector<Event>{Hwm("read", 0x0C, 0x4E, 0x8C), Hwm("write", 0x0C, 0x4E, 0x8B),
                                Hwm("write", 0x0B, 0x35, 60)}));
  EXPECT_EQ(hwm.Get(0x0B, 0x35), 60);
  EXPECT_EQ(hwm.Get(0x0C, 0x35), 0);
}

TEST(HardwareMonitorBanks, TheSensorWindowReadsTheSensorBankWithoutSelectingIt) {
  Rig rig(R"({"hwm": {"pinned": {"0x71": "0xC0"}}})");
  auto& hwm = rig.Get<vboard::HardwareMonitor>();
  hwm.SetBankSelect(0x81);
  auto& ports = rig.board().Ports();
  // The window maps port 0x0A00 plus the register number onto bank 4, so 0x0A71 is register 0x71.
  EXPECT_EQ(ports.Read(0x0A71, 1), 0xC0u);
  EXPECT_EQ(ports.Read(0x0A04, 1), 0x7Du) << "+12V at its reset value";
  EXPECT_EQ(ReadHwmRegister(0x04, 0x3D), ports.Read(0x0A3D, 1));
  EXPECT_EQ(hwm.BankSelect(), 0x84);
  WriteHwmRegister(0x04, 0x71, 0x20);
  EXPECT_EQ(ports.Read(0x0A71, 1), 0xC0u) << "a pinned register keeps its value";
}

}  // namespace

}  // namespace superio_test
