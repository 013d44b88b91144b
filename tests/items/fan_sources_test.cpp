// Group 0x04 on the Super I/O chip: the low-speed switches, "SIO Fan Source", the multi-source
// switch with its lists, and "GPU Temperature".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/devices/hwm.h"
#include "board/devices/superio.h"
#include "items/fan/fan_table.h"
#include "tests/items/group_rig.h"
#include "tests/items/lock_window.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace fan_sources_test {

namespace {

using vboard::Event;
using Events = std::vector<Event>;

// Slot numbers as the fan chain assigns them. The tests address items by slot, so a change in the
// chain's numbering has to be followed here.
constexpr uint32_t kSysSwitch = 77;
constexpr uint32_t kAux1Switch = 78;
constexpr uint32_t kAux2Switch = 79;
constexpr uint32_t kSioFanSource = 80;
constexpr uint32_t kMultiSource = 81;
constexpr uint32_t kGpuTemperature = 98;
// Closes each list of 32-bit entries passed to or from the source items. It is counted in the
// buffer size a caller passes in, but not in the size a multi-source read reports for a stored
// list.
constexpr uint32_t kEnd = 0xFFFFFFFF;

// T has to be a device the rig's board contains, as the result is dereferenced at once. The
// reference points into the board and is good for as long as the rig lives.
template <class T>
T& Model(GroupRig& rig) {
  return *rig.board().Find<T>();
}

// Compares the whole text, line ending included, so a trace that merely contains the wanted words
// does not count.
bool HasTrace(GroupRig& rig, size_t from, const std::string& text) {
  for (const std::string& t : rig.Traces(from)) {
    if (t == text) {
      return true;
    }
  }
  return false;
}

// The hardware monitor's register traffic without the bank selects.
Events HwmData(GroupRig& rig, size_t mark) {
  // Register 0x4E selects the bank. Each event already carries its bank, so dropping the selects
  // loses nothing and keeps the expected lists independent of how often the bank is selected.
  Events out;
  for (const Event& e : rig.Events(mark, "hwm")) {
    if (e.U("register") != 0x4E) {
      out.push_back(e);
    }
  }
  return out;
}

// A configuration of one GPIO pin: activation, direction (and level for an output), as the
// chip sees it from its reset state of device 0x09 with `activation` already in 0x30.
Events Pin(unsigned device, unsigned activated, unsigned mask, unsigned dir, unsigned dirBefore,
           unsigned data, unsigned bit, int level) {
  // For pin 26 driven high the arguments are dir 0xE0, dirBefore 0xFF, bit 6 and level 1: the
  // direction goes from 0xFF to 0xBF, then the data register 0xE1 goes from 0 to 0x40. The next
  // pin of the same group has to be given 0xBF as its dirBefore, because it sees what this one
  // wrote.
  Events e = {SioRead(device, 0x30, activated), SioWrite(device, 0x30, activated | mask),
              SioRead(device, dir, dirBefore)};
  const unsigned b = 1u << bit;
  // A negative level means an input: its direction bit is set, and the data register is neither
  // read nor written.
  if (level < 0) {
    e.push_back(SioWrite(device, dir, dirBefore | b));
    return e;
  }
  e.push_back(SioWrite(device, dir, dirBefore & ~b));
  // The data register is expected to read 0, so this helper fits pins whose group has no output
  // driven high yet.
  e.push_back(SioRead(device, data, 0));
  e.push_back(SioWrite(device, data, level ? b : 0));
  return e;
}

// The result is compared event by event, so the parts have to be given in the order in which the
// item performs them.
Events Concat(std::initializer_list<Events> parts) {
  Events all;
  for (const Events& p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// ---- low-speed switches ----

TEST(FanLowSpeedSwitch, AWriteProgramsTheSwitchAndTurnedOffTheModePins) {
  // A record is two bytes, the switch and then the mode (0 for DC, 1 for PWM). The mode counts
  // when the switch is off; with the switch on it is ignored. A null modeTrace means that neither
  // mode line may appear.
  struct Case {
    const char* name;
    uint32_t slot;
    uint8_t record[2];
    uint8_t e1Before;
    Events sio;
    const char* modeTrace;
    uint32_t status = STATUS_DONE;
  };
  // Register 0xE1 of device 0x0D holds one bit per header: bit 0 for SYS, bit 3 for AUX1, bit 4
  // for AUX2. The values before are chosen to show that the other bits survive: 0x10 becomes 0x11
  // when SYS goes on, and 0xFF becomes 0xEF when AUX2 goes off. AUX1 also clears bit 3 of register
  // 0x2C in both directions of the switch.
  const Case cases[] = {
      {"SYS [1, 0]",
       kSysSwitch,
       {1, 0},
       0x00,
       {SioRead(0x0D, 0xE1, 0), SioWrite(0x0D, 0xE1, 1)},
       nullptr},
      {"SYS [1, 7]",
       kSysSwitch,
       {1, 7},
       0x10,
       {SioRead(0x0D, 0xE1, 0x10), SioWrite(0x0D, 0xE1, 0x11)},
       nullptr},
      // The switch on: its bit, AUX1's register 0x2C, and no pin, whatever the mode byte holds.
      {"AUX1 [1, 0xFF]",
       kAux1Switch,
       {1, 0xFF},
       0x00,
       {SioRead(0x0D, 0xE1, 0x00), SioWrite(0x0D, 0xE1, 0x08), SioRead(0x0D, 0x2C, 0x08),
        SioWrite(0x0D, 0x2C, 0x00)},
       nullptr},
      {"AUX2 [0, 0]",
       kAux2Switch,
       {0, 0},
       0xFF,
       Concat({{SioRead(0x0D, 0xE1, 0xFF), SioWrite(0x0D, 0xE1, 0xEF)},
               Pin(0x09, 0x00, 0x04, 0xF0, 0xFF, 0xF1, 4, 0),
               Pin(0x09, 0x04, 0x04, 0xF0, 0xEF, 0xF1, 5, 0)}),
       "DC Mode\r\n"},
      {"AUX1 [0, 1]",
       kAux1Switch,
       {0, 1},
       0x08,
       Concat({{SioRead(0x0D, 0xE1, 0x08), SioWrite(0x0D, 0xE1, 0x00), SioRead(0x0D, 0x2C, 0x08),
                SioWrite(0x0D, 0x2C, 0x00)},
               Pin(0x09, 0x00, 0x01, 0xE0, 0xFF, 0xE1, 6, 1),
               Pin(0x09, 0x01, 0x01, 0xE0, 0xBF, 0xE1, 7, -1)}),
       "PWM MODE\r\n"},
      // A mode or a switch the item does not offer touches nothing, not even the switch bit.
      {"SYS [0, 2]", kSysSwitch, {0, 2}, 0x01, {}, nullptr, STATUS_OUT_OF_RANGE},
      {"SYS [2, 0]", kSysSwitch, {2, 0}, 0x01, {}, nullptr, STATUS_OUT_OF_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupRig rig(FanChain);
    // Set on the model before the mark is taken, so that this preparation is not counted among the
    // item's accesses.
    Model<vboard::SuperIoChip>(rig).Set(0x0D, 0xE1, c.e1Before);
    const size_t mark = rig.Mark();
    const size_t traces = rig.TraceMark();
    // Larger than the two bytes needed: a longer buffer is accepted, and the size comes back as 18
    // whether the record is taken or refused.
    uint8_t record[4] = {c.record[0], c.record[1], 0, 0};
    ItemStatus s{};
    s.buffer = record;
    s.bufferSize = sizeof record;
    SlotSetItem(c.slot, &s);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.bufferSize, 18u);
    EXPECT_EQ(rig.SioAccesses(mark), c.sio);
    // From before the first Super I/O access to after the last, even when nothing changes; a
    // refused record takes no lock.
    if (c.status == STATUS_DONE) {
      EXPECT_TRUE(lock_window::HeldAround(rig.board(), mark, 0));
    } else {
      EXPECT_TRUE(lock_window::Trace(rig.board(), mark).windows.empty());
    }
    // Both lines are checked in each case, so a wrong mode fails twice: once for the line that is
    // missing and once for the one that should not be there.
    EXPECT_EQ(HasTrace(rig, traces, "DC Mode\r\n"),
              c.modeTrace && std::string(c.modeTrace) == "DC Mode\r\n");
    EXPECT_EQ(HasTrace(rig, traces, "PWM MODE\r\n"),
              c.modeTrace && std::string(c.modeTrace) == "PWM MODE\r\n");
  }
}

// Both writes go to the same board, DC first. The second pin is then already an output driven low,
// and the PWM write has to turn it back into an input instead of finding it as one after reset.
TEST(FanLowSpeedSwitch, ThePinsEndInTheModeAsked) {
  GroupRig rig(FanChain);
  auto& chip = Model<vboard::SuperIoChip>(rig);
  uint8_t dc[2] = {0, 0};
  ItemStatus s{};
  s.buffer = dc;
  s.bufferSize = 2;
  SlotSetItem(kAux2Switch, &s);
  EXPECT_EQ(chip.DrivenLevel(44), false);
  EXPECT_EQ(chip.DrivenLevel(45), false);
  uint8_t pwm[2] = {0, 1};
  s.buffer = pwm;
  SlotSetItem(kAux2Switch, &s);
  EXPECT_EQ(chip.DrivenLevel(44), true);
  EXPECT_EQ(chip.DrivenLevel(45), std::nullopt) << "the second pin is an input in PWM mode";
}

TEST(FanLowSpeedSwitch, AReadGivesTheModeTheHeadersPadSenses) {
  GroupRig rig(FanChain);
  const size_t traces = rig.TraceMark();
  // No buffer is needed for a read: the mode comes back in value, unlike a write, which takes a
  // record.
  ItemStatus sys{};
  SlotGetItem(kSysSwitch, &sys);
  EXPECT_EQ(sys.status, STATUS_DONE);
  EXPECT_EQ(sys.value, 1u) << "pad 0x080B000D senses 1 on the default board";
  EXPECT_THAT(rig.Traces(traces),
              ::testing::ElementsAre(
                  "Group04 EQ mode - GetItem 0x40D007D, ",
                  "PchGpioPadToMmioAddress, GpioPad = 0x80B000D, Pid = 0x6B, Offset = 0x960.\r\n",
                  "Mode 1 (PWM=1, DC=0).\r\n"));
  ItemStatus aux2{};
  SlotGetItem(kAux2Switch, &aux2);
  // The AUX2 pad senses 0 on the same board, so the two headers together show that each item reads
  // its own pad.
  EXPECT_EQ(aux2.value, 0u);
  EXPECT_TRUE(rig.SioAccesses(0).empty()) << "a read touches only the chipset pad";
}

// A sense pad whose page cannot be mapped gives no mode: the read fails, with the line of its
// first trace left without the mode that would end it.
TEST(FanLowSpeedSwitch, ASensePadThatCannotBeReadFailsTheRead) {
  // The block address combines the two numbers in the trace: Pid 0x6B and offset 0x960 give
  // 0xE06B0960, Pid 0x6D and offset 0xA10 give 0xE06D0A10. If a pad changes in the fan table, the
  // address and the trace have to change together, or the mapping failure hits a block the item
  // does not use.
  const struct {
    uint32_t slot;
    const char* pad;  // the pad's configuration block
    std::vector<std::string> traces;
  } cases[] = {
      {kSysSwitch,
       "0xE06B0960",
       {"Group04 EQ mode - GetItem 0x40D007D, ",
        "PchGpioPadToMmioAddress, GpioPad = 0x80B000D, Pid = 0x6B, Offset = 0x960.\r\n"}},
      {kAux1Switch,
       "0xE06D0A10",
       {"Group04 EQ mode - GetItem 0x40D006D, ",
        "PchGpioPadToMmioAddress, GpioPad = 0x8070011, Pid = 0x6D, Offset = 0xA10.\r\n"}},
      {kAux2Switch,
       "0xE06B0920",
       {"Group04 EQ mode - GetItem 0x40D005D, ",
        "PchGpioPadToMmioAddress, GpioPad = 0x80B0009, Pid = 0x6B, Offset = 0x920.\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pad);
    GroupRig rig(FanChain,
                 std::string(R"({"memory": {"map_failures": [{"base": ")") + c.pad + R"("}]}})");
    const size_t traces = rig.TraceMark();
    ItemStatus s{};
    // Set to pending beforehand so that STATUS_FAILED must have been written by the item; 7
    // likewise shows that no mode was stored.
    s.status = STATUS_PENDING;
    s.value = 7;
    SlotGetItem(c.slot, &s);
    EXPECT_EQ(s.status, STATUS_FAILED);
    EXPECT_EQ(s.value, 7u);
    EXPECT_EQ(rig.Traces(traces), c.traces);
  }
}

TEST(FanLowSpeedSwitch, WithTheLockHeldElsewhereAWriteDoesNotAnswerAndTouchesNothing) {
  GroupRig rig(FanChain, R"({"acpi": {"global_lock": {"firmware_holds": "forever"}}})");
  uint8_t record[2] = {1, 0};
  ItemStatus s{};
  s.buffer = record;
  s.bufferSize = 2;
  InvokeSetItem(ItemInSlot(kSysSwitch), &s);
  EXPECT_EQ(s.status, STATUS_PENDING);
  // The record size is reported even though the item gave up, so it is set before the lock is
  // tried.
  EXPECT_EQ(s.bufferSize, 18u);
  EXPECT_TRUE(rig.SioAccesses(0).empty());
  // Without a record there is nothing to write at all.
  ItemStatus none{};
  // The answer is STATUS_FAILED although the lock cannot be had on this board: a missing buffer is
  // settled before the lock comes into it.
  SlotSetItem(kSysSwitch, &none);
  EXPECT_EQ(none.status, STATUS_FAILED);
}

// A host buffer smaller than the two bytes the switch reads is refused before any byte of it is
// read or any register touched (found by the buffer-item fuzz target).
TEST(FanLowSpeedSwitch, ARecordShorterThanTwoBytesIsRefused) {
  GroupRig rig(FanChain);
  for (uint32_t size : {0u, 1u}) {
    SCOPED_TRACE(size);
    const size_t mark = rig.board().Log().Mark();
    // Just one byte long, so reading the mode byte before checking the size would run past the
    // array.
    uint8_t record[1] = {1};
    ItemStatus s{};
    s.status = STATUS_PENDING;
    s.buffer = record;
    s.bufferSize = size;
    InvokeSetItem(ItemInSlot(kSysSwitch), &s);
    EXPECT_EQ(s.status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.bufferSize, 18u) << "the size of the record it takes";
    EXPECT_TRUE(rig.SioAccesses(mark).empty());
  }
}

// ---- "SIO Fan Source" ----

struct SourceCase {
  // One write to the item: the list is made of fan and temperature pairs closed by kEnd, hwm is
  // the exact register traffic without bank selects, and gateToggled says whether the write got as
  // far as the source gate.
  const char* name;
  std::vector<uint32_t> list;
  Events hwm;
  std::vector<std::string> traces;  // must appear
  bool gateToggled;
};

// For fan 1 at 45 degrees the temperature goes to register 0x2F of bank 0x0C, the fan's own input.
// Then bit 0 of register 0x1F in the fan's bank is cleared (0xE1 to 0xE0), and the low five bits
// of register 0x00 take source 0x0B while the upper three stay: 0xE1 becomes 0xEB. Fan 2 does the
// same through register 0x35.
TEST(SioFanSource, FedTemperaturesGoToEachFansInputAndTheFanFollowsIt) {
  // An odd number of entries is refused before the gate is touched, while an empty list still
  // closes and opens it. In the low-byte case 0x101 is taken as fan 1 and 0x32D as 0x2D, which is
  // 45.
  const SourceCase cases[] = {
      {"[1, 45]",
       {1, 45, kEnd},
       {HwmWrite(0x0C, 0x2F, 45), HwmRead(0x01, 0x1F, 0xE1), HwmWrite(0x01, 0x1F, 0xE0),
        HwmRead(0x01, 0x00, 0xE1), HwmWrite(0x01, 0x00, 0xEB)},
       {"Fan 1 Bank = 0x1, Temperature = 45.\r\n"},
       true},
      {"[0, 50, 2, 60]",
       {0, 50, 2, 60, kEnd},
       {HwmWrite(0x0C, 0x35, 60), HwmRead(0x08, 0x1F, 0xE1), HwmWrite(0x08, 0x1F, 0xE0),
        HwmRead(0x08, 0x00, 0xE1), HwmWrite(0x08, 0x00, 0xEB)},
       {"Warning: Skip Fan 0 Bank = 0x2 (CPU Fan).\r\n"},
       true},
      {"three entries", {1, 45, 2, kEnd}, {}, {"Error: Wrong input buffer size = 3.\r\n"}, false},
      {"empty", {kEnd}, {}, {"SW Call SetItem 0x04060022.\r\n"}, true},
      // A fan without a row has no bank: the loop stops there, the pairs after it are left.
      {"[7, 30, 1, 45]", {7, 30, 1, 45, kEnd}, {}, {"Error: Wrong Fan 7 Bank = 0x0.\r\n"}, true},
      {"only the low bytes count",
       {0x101, 0x32D, kEnd},
       {HwmWrite(0x0C, 0x2F, 45), HwmRead(0x01, 0x1F, 0xE1), HwmWrite(0x01, 0x1F, 0xE0),
        HwmRead(0x01, 0x00, 0xE1), HwmWrite(0x01, 0x00, 0xEB)},
       {},
       true},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    GroupRig rig(FanChain);
    const size_t mark = rig.Mark();
    const size_t traces = rig.TraceMark();
    std::vector<uint32_t> list = c.list;
    ItemStatus s{};
    s.buffer = list.data();
    s.bufferSize = static_cast<uint32_t>(4 * list.size());
    SlotSetItem(kSioFanSource, &s);
    // The item answers done in each case, also for an odd list or a fan without a bank; such input
    // shows in the trace and not in the status.
    EXPECT_EQ(s.status, STATUS_DONE);
    EXPECT_EQ(HwmData(rig, mark), c.hwm);
    for (const std::string& t : c.traces) {
      EXPECT_TRUE(HasTrace(rig, traces, t)) << t;
    }
    // Bit 4 of register 0x28 is cleared and then set again, each time by read and write back, so
    // the other bits of the register are kept.
    const Events gate = {SioRead(0x07, 0x28, 0x10), SioWrite(0x07, 0x28, 0x00),
                         SioRead(0x07, 0x28, 0x00), SioWrite(0x07, 0x28, 0x10)};
    EXPECT_EQ(rig.SioAccesses(mark), c.gateToggled ? gate : Events{});
    if (c.gateToggled) {
      // The expected number of accesses is the four of the gate plus those of the banks; for the
      // empty list that is the gate alone.
      EXPECT_TRUE(lock_window::HeldAround(rig.board(), mark, gate.size() + c.hwm.size()))
          << "the gate and the bank writes under one hold of the lock";
    }
  }
}

// ---- the multi-source switch ----

std::vector<uint32_t> ReadList(uint32_t fan, uint32_t bufferBytes, ItemStatus* s) {
  // One word more than the size passed on, filled with a pattern, so a write past the end is
  // caught. With bufferBytes 8 there are three words, and the last must still be 0xAAAAAAAA.
  std::vector<uint32_t> buffer(bufferBytes / 4 + 1, 0xAAAAAAAA);
  *s = {};
  // On a read the fan is chosen through value, whereas on a write it is the first entry of the
  // list.
  s->value = fan;
  s->buffer = buffer.data();
  s->bufferSize = bufferBytes;
  SlotGetItem(kMultiSource, s);
  return buffer;
}

// Takes the fan followed by its sources and adds the closing entry itself, so callers leave kEnd
// out. The list is taken by value because it is extended here.
uint32_t WriteList(std::vector<uint32_t> list) {
  list.push_back(kEnd);
  ItemStatus s{};
  s.buffer = list.data();
  s.bufferSize = static_cast<uint32_t>(4 * list.size());
  SlotSetItem(kMultiSource, &s);
  return s.status;
}

// Each case writes a list, checks the registers, then reads the list back. The two halves are
// separate: the registers get source codes, while the stored list keeps the ids as the host gave
// them, unknown ones included.
TEST(FanMultiSource, OneSourceOrAListProgramsTheFansSourceRegisters) {
  struct Case {
    const char* name;
    std::vector<uint32_t> list;
    Events hwm;
    int firstSourceBefore = -1;  // register 0x00 of the fan's bank, when set for the case
  };
  // A source code fills the low five bits and the upper three are kept: id 0x06030012 has code
  // 0x1C, so 0xE1 becomes 0xFC. The list form first programs the first source as a single one,
  // then writes registers 0x00, 0x1D and 0x1E, and last sets bit 0 of 0x1F (0xE0 to 0xE1), which
  // makes the fan follow several. An unused place or an id without a code gets 0x1F, as when 0xA1
  // becomes 0xBF.
  const Case cases[] = {
      {"single",
       {3, 0x06030012},
       {HwmRead(0x09, 0x1F, 0xE1), HwmWrite(0x09, 0x1F, 0xE0), HwmRead(0x09, 0x00, 0xE1),
        HwmWrite(0x09, 0x00, 0xFC)}},
      {"two",
       {2, 0x06030012, 0x0406002C},
       {HwmRead(0x08, 0x1F, 0xE1), HwmWrite(0x08, 0x1F, 0xE0), HwmRead(0x08, 0x00, 0xE1),
        HwmWrite(0x08, 0x00, 0xFC), HwmRead(0x08, 0x00, 0xFC), HwmWrite(0x08, 0x00, 0xFC),
        HwmRead(0x08, 0x1D, 0xFF), HwmWrite(0x08, 0x1D, 0xEB), HwmRead(0x08, 0x1E, 0xFF),
        HwmWrite(0x08, 0x1E, 0xFF), HwmRead(0x08, 0x1F, 0xE0), HwmWrite(0x08, 0x1F, 0xE1)}},
      {"three with an unknown id",
       {4, 0x06030020, 0x12345678, 0x0406002D},
       {HwmRead(0x0A, 0x1F, 0xE1), HwmWrite(0x0A, 0x1F, 0xE0), HwmRead(0x0A, 0x00, 0xFC),
        HwmWrite(0x0A, 0x00, 0xE1), HwmRead(0x0A, 0x00, 0xE1), HwmWrite(0x0A, 0x00, 0xE1),
        HwmRead(0x0A, 0x1D, 0xFF), HwmWrite(0x0A, 0x1D, 0xFF), HwmRead(0x0A, 0x1E, 0xFF),
        HwmWrite(0x0A, 0x1E, 0xEB), HwmRead(0x0A, 0x1F, 0xE0), HwmWrite(0x0A, 0x1F, 0xE1)}},
      // A first source without a code is the empty slot in the list form, and the kept bits stay
      // as they were on the way there.
      {"two, the first unknown",
       {1, 0x0BADBEEF, 0x06030012},
       {HwmRead(0x01, 0x1F, 0xE1), HwmWrite(0x01, 0x1F, 0xE0), HwmRead(0x01, 0x00, 0xA1),
        HwmWrite(0x01, 0x00, 0xBF), HwmRead(0x01, 0x00, 0xBF), HwmWrite(0x01, 0x00, 0xBF),
        HwmRead(0x01, 0x1D, 0xFF), HwmWrite(0x01, 0x1D, 0xFC), HwmRead(0x01, 0x1E, 0xFF),
        HwmWrite(0x01, 0x1E, 0xFF), HwmRead(0x01, 0x1F, 0xE0), HwmWrite(0x01, 0x1F, 0xE1)},
       0xA1},
      // Fans 5-15 have lists but no controller.
      {"fan 9", {9, 0x06030012}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupRig rig(FanChain);
    if (c.firstSourceBefore >= 0) {
      // FanRow gives null for a fan outside the table, so a case may set firstSourceBefore just
      // for fans 0 to 4.
      Model<vboard::HardwareMonitor>(rig).Set(FanRow(c.list.front())->bank, 0x00,
                                              static_cast<uint8_t>(c.firstSourceBefore));
    }
    const size_t mark = rig.Mark();
    EXPECT_EQ(WriteList(c.list), STATUS_DONE);
    EXPECT_EQ(HwmData(rig, mark), c.hwm);
    // Fan 9 causes no register traffic, so there is no hold of the lock to look for.
    if (!c.hwm.empty()) {
      EXPECT_TRUE(lock_window::HeldAround(rig.board(), mark, c.hwm.size()));
    }
    ItemStatus s{};
    const auto buffer = ReadList(c.list.front(), 64, &s);
    // The first entry names the fan, so the number of sources is one less than the length of the
    // list.
    const size_t k = c.list.size() - 1;
    EXPECT_EQ(s.status, STATUS_DONE);
    // The size reported covers the sources without the closing entry: 8 bytes for two, although
    // the buffer needs 12.
    EXPECT_EQ(s.bufferSize, 4 * k);
    std::vector<uint32_t> expected(c.list.begin() + 1, c.list.end());
    expected.push_back(kEnd);
    // Looks one entry beyond the reported size, since the closing entry is written there.
    EXPECT_EQ(std::vector<uint32_t>(buffer.begin(), buffer.begin() + k + 1), expected);
  }
}

// The host gets STATUS_DONE for lists that are not stored, so the status alone does not tell it
// whether a list was taken; reading the list back does.
TEST(FanMultiSource, ListsThatCannotBeStoredOrReturnedAreNot) {
  GroupRig rig(FanChain);
  const size_t mark = rig.Mark();
  EXPECT_EQ(WriteList({0, 0x06030012}), STATUS_DONE);
  EXPECT_EQ(WriteList({16, 0x06030012}), STATUS_DONE);
  EXPECT_EQ(WriteList({3}), STATUS_DONE);
  EXPECT_TRUE(HwmData(rig, mark).empty()) << "fan 0, fan 16 and a list without sources";
  ItemStatus s{};
  auto buffer = ReadList(0, 64, &s);
  EXPECT_EQ(s.bufferSize, 0u) << "fan 0 was never written";
  EXPECT_EQ(buffer[0], kEnd);

  // A fan number beyond the lists gives a size of 4, not the 0 of a list that is merely empty. The
  // buffer starts with the closing entry in both cases.
  buffer = ReadList(20, 64, &s);
  EXPECT_EQ(s.status, STATUS_DONE);
  EXPECT_EQ(s.bufferSize, 4u);
  EXPECT_EQ(buffer[0], kEnd);

  // Two sources and the closing -1 need 12 bytes.
  ASSERT_EQ(WriteList({2, 0x06030012, 0x0406002C}), STATUS_DONE);
  // Eight bytes would hold both sources but not the closing entry. The read is refused as a whole
  // instead of returning a list without an end.
  buffer = ReadList(2, 8, &s);
  EXPECT_EQ(s.status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(s.bufferSize, 8u);
  EXPECT_THAT(buffer, ::testing::Each(0xAAAAAAAAu)) << "nothing written past or into it";
  // Twelve bytes are an exact fit: the fourth word is the guard added by ReadList and keeps its
  // pattern.
  buffer = ReadList(2, 12, &s);
  EXPECT_EQ(s.status, STATUS_DONE);
  EXPECT_THAT(buffer, ::testing::ElementsAre(0x06030012u, 0x0406002Cu, kEnd, 0xAAAAAAAAu));
}

// One source is programmed as its code alone: an id without a code would select source 0x1F and
// set the kept bits. It is refused, and the fan keeps the list it had.
TEST(FanMultiSource, ASingleSourceWithoutACodeIsRefusedAndTheListKept) {
  GroupRig rig(FanChain);
  // Stores a valid list first, so the reads below can tell a list that was kept from one that was
  // overwritten or emptied.
  ASSERT_EQ(WriteList({1, 0x06030020}), STATUS_DONE);
  const std::vector<std::vector<uint32_t>> refused = {
      {1, 0x0BADBEEF},
      {1, 0},
      // Four sources or more are programmed as the first one alone.
      {1, 0x0BADBEEF, 0x06030012, 0x06030012, 0x06030012},
  };
  for (const auto& list : refused) {
    SCOPED_TRACE(list.size());
    const size_t mark = rig.Mark();
    EXPECT_EQ(WriteList(list), STATUS_OUT_OF_RANGE);
    // The empty log shows that the ids are looked up before the lock is taken; a refusal after
    // that would leave lock events behind.
    EXPECT_TRUE(rig.board().Log().Since(mark).empty()) << "no lock, no register";
    ItemStatus s{};
    EXPECT_THAT(ReadList(1, 8, &s), ::testing::ElementsAre(0x06030020u, kEnd, 0xAAAAAAAAu));
    EXPECT_EQ(s.bufferSize, 4u);
  }
}

TEST(FanMultiSource, AListLongerThanSixteenLeavesTheCountAndReadsNoEntryBeyond) {
  GroupRig rig(FanChain);
  // Fan 5 has a list but no controller, so the long list tests the storing alone. Its first source
  // has a code, which keeps it clear of the refusal for sources without one.
  std::vector<uint32_t> list = {5};
  for (uint32_t i = 0; i < 20; ++i) {
    list.push_back(0x06030012);
  }
  EXPECT_EQ(WriteList(list), STATUS_DONE);
  ItemStatus s{};
  ReadList(5, 64, &s);
  EXPECT_EQ(s.bufferSize, 0u) << "a count of 20 is not taken";
}

// ---- what each write traces, in order ----

TEST(FanTraces, EachWriteTracesItsLinesInOrder) {
  using List = std::vector<uint32_t>;
  using Texts = std::vector<std::string>;
  // The cases use designated initialisers, so a field may be left out but must keep this order.
  // Which of list, before and record a case needs follows from its slot and from read.
  struct Case {
    const char* name;
    List list{};    // "SIO Fan Source" and the multi-source switch; a read: the fan
    List before{};  // a multi-source list written first
    Texts traces;
    uint32_t slot;
    uint8_t record[2] = {};  // the low-speed switches
    bool read = false;       // the multi-source switch read instead of written
  };
  // The first bSourceCnt counts the fan entry as well and the second does not: a fan with one
  // source traces 2 and then 1, a fan with two traces 3 and then 2. The closing trace names the
  // source id for a single source and FFFFFFFF for a list. Some texts end in a tab because one
  // printed line is made up of several traces.
  const Case cases[] = {
      {.name = "SYS switch on",
       .traces = {"Group04 EQ mode - SetItem 0x40D007D.\r\n"},
       .slot = kSysSwitch,
       .record = {1, 0}},
      {.name = "AUX2 switch off, DC",
       .traces = {"Group04 EQ mode - SetItem 0x40D005D.\r\n", "DC Mode\r\n",
                  "OemLib::ConfigSioGpio, Pin = 44, InOut = 0, Level = 0.\r\n",
                  "OemLib::ConfigSioGpio, Pin = 45, InOut = 0, Level = 0.\r\n"},
       .slot = kAux2Switch,
       .record = {0, 0}},
      {.name = "AUX1 switch off, PWM",
       .traces = {"Group04 EQ mode - SetItem 0x40D006D.\r\n", "PWM MODE\r\n",
                  "OemLib::ConfigSioGpio, Pin = 26, InOut = 0, Level = 1.\r\n",
                  "OemLib::ConfigSioGpio, Pin = 27, InOut = 1, Level = 0.\r\n"},
       .slot = kAux1Switch,
       .record = {0, 1}},
      {.name = "temperatures for the CPU fan and fan 2",
       .list = {0, 50, 2, 60},
       .traces = {"SW Call SetItem 0x04060022.\r\n", "Fan 0 Bank = 0x2, Temperature = 50.\r\n",
                  "Warning: Skip Fan 0 Bank = 0x2 (CPU Fan).\r\n",
                  "Fan 2 Bank = 0x8, Temperature = 60.\r\n"},
       .slot = kSioFanSource},
      {.name = "a fan without a bank ends the temperatures",
       .list = {7, 30, 1, 45},
       .traces = {"SW Call SetItem 0x04060022.\r\n", "Fan 7 Bank = 0x0, Temperature = 30.\r\n",
                  "Error: Wrong Fan 7 Bank = 0x0.\r\n"},
       .slot = kSioFanSource},
      {.name = "an odd list of temperatures",
       .list = {1, 45, 2},
       .traces = {"SW Call SetItem 0x04060022.\r\n", "Error: Wrong input buffer size = 3.\r\n"},
       .slot = kSioFanSource},
      {.name = "one source",
       .list = {3, 0x06030012},
       .traces = {"Group04 MultiSource Switch - SetItem 0x40D002B.\r\n",
                  "bSourceCnt = 00000002.\r\n", "bSourceCnt = 00000001:\r\n",
                  "SetSourceCnt = 00000001:\t", "SetSource = 06030012:\t",
                  "VentixMultiSourceSelection, FanId = 3, Source = 6030012 \r\n"},
       .slot = kMultiSource},
      {.name = "a list of two",
       .list = {2, 0x06030012, 0x0406002C},
       .traces = {"Group04 MultiSource Switch - SetItem 0x40D002B.\r\n",
                  "bSourceCnt = 00000003.\r\n", "bSourceCnt = 00000002:\r\n",
                  "SetSourceCnt = 00000002:\t", "SetSource = 06030012:\t",
                  "SetSource = 0406002C:\t",
                  "VentixMultiSourceSelection, FanId = 2, Source = FFFFFFFF \r\n"},
       .slot = kMultiSource},
      {.name = "the list read back",
       .list = {2},
       .before = {2, 0x06030012, 0x0406002C},
       .traces = {"Group04 MultiSource Switch - GetItem 0x40D002B.\r\n",
                  "GetSourceCnt  = 00000002:\t", "GetSource = 06030012:\t",
                  "GetSource = 0406002C:\t", "bSourceCnt = 00000002.\r\n"},
       .slot = kMultiSource,
       .read = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupRig rig(FanChain);
    if (!c.before.empty()) {
      // Written before the trace mark is taken, so that the lines of this write do not appear
      // among those of the read.
      ASSERT_EQ(WriteList(c.before), STATUS_DONE);
    }
    const size_t traces = rig.TraceMark();
    ItemStatus s{};
    uint8_t record[2] = {c.record[0], c.record[1]};
    // Tested first, because the read case uses the same slot as the multi-source writes and would
    // otherwise be taken for one of them.
    if (c.read) {
      ReadList(c.list.front(), 64, &s);
    } else if (c.slot == kMultiSource) {
      WriteList(c.list);
    } else if (c.slot == kSioFanSource) {
      List list = c.list;
      list.push_back(kEnd);
      s.buffer = list.data();
      s.bufferSize = static_cast<uint32_t>(4 * list.size());
      SlotSetItem(c.slot, &s);
    } else {
      s.buffer = record;
      s.bufferSize = sizeof record;
      SlotSetItem(c.slot, &s);
    }
    // Equality of the whole list: an extra, missing or reordered trace fails here, where the
    // register tests look for single lines.
    EXPECT_EQ(rig.Traces(traces), c.traces);
  }
}

// ---- "GPU Temperature" ----

TEST(GpuTemperature, HoldsWhatTheHostSetsAndFailsUntilThen) {
  // Without a value from the host there is no temperature to report, and the item fails instead of
  // answering 0, which could be taken for a reading.
  GroupRig rig(FanChain);
  ItemStatus s{};
  SlotGetItem(kGpuTemperature, &s);
  EXPECT_EQ(s.status, STATUS_FAILED);
  ItemStatus set{};
  set.value = 65;
  SlotSetItem(kGpuTemperature, &set);  // whatever the operation says
  EXPECT_EQ(set.status, STATUS_DONE);
  SlotGetItem(kGpuTemperature, &s);
  EXPECT_EQ(s.status, STATUS_DONE);
  EXPECT_EQ(s.value, 65u);
  EXPECT_TRUE(rig.Events(0, "hwm").empty()) << "the value is not sent to the hardware";
}

}  // namespace

namespace {

// ---- the lock ----

TEST(FanLock, AnItemThatCannotTakeTheLockDoesNotAnswerAndProgramsNothing) {
  // The buffers are valid input that would be carried out with the lock free, so the missing
  // answer is due to the lock. For the SYS switch the word 1 is stored low byte first and reads as
  // the record 1, 0: switch on, mode 0.
  struct Case {
    const char* name;
    uint32_t slot;
    std::vector<uint32_t> buffer;
  };
  const Case cases[] = {
      {"SIO Fan Source", kSioFanSource, {1, 45, kEnd}},
      {"multi-source list", kMultiSource, {2, 0x06030012, 0x0406002C, kEnd}},
      {"GPU Temperature", kGpuTemperature, {}},
      {"SYS switch", kSysSwitch, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own board, so the logs can be searched from their start.
    GroupRig rig(FanChain, R"({"acpi": {"global_lock": {"firmware_holds": "forever"}}})");
    std::vector<uint32_t> buffer = c.buffer;
    ItemStatus s{};
    s.value = 55;
    // The temperature item takes its input from value, so it is given no buffer at all.
    s.buffer = buffer.empty() ? nullptr : buffer.data();
    s.bufferSize = static_cast<uint32_t>(4 * buffer.size());
    InvokeSetItem(ItemInSlot(c.slot), &s);
    EXPECT_EQ(s.status, STATUS_PENDING);
    EXPECT_TRUE(rig.SioAccesses(0).empty());
    EXPECT_TRUE(rig.Events(0, "hwm").empty());
  }
  // The multi-source list was stored all the same: a read needs no lock.
  GroupRig rig(FanChain, R"({"acpi": {"global_lock": {"firmware_holds": "forever"}}})");
  // The list is stored before the lock is tried, so the host can read back a list whose registers
  // were not programmed. Code that reads the stored list must not take it for the state of the
  // chip.
  WriteList({2, 0x06030012});
  ItemStatus s{};
  const auto buffer = ReadList(2, 16, &s);
  EXPECT_EQ(s.status, STATUS_DONE);
  EXPECT_EQ(buffer[0], 0x06030012u);
}

}  // namespace

}  // namespace fan_sources_test
