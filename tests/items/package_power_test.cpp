// The package power items and the board's package power registers: limits applied and read
// back, the power measurement over the energy counter, the optimized limit chosen at load and
// the known-limits flag.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/bytes.h"
#include "core/slots.h"
#include "items/power/package_power.h"
#include "tests/items/board_state.h"
#include "tests/items/item_rig.h"

namespace {

using nlohmann::json;
using vboard::Event;
using vboard::Hex;

// Slots of the four items the power chain builds.
constexpr uint32_t kPptCtrl = 148;
constexpr uint32_t kPptLimit = 149;
constexpr uint32_t kPptValue = 150;
constexpr uint32_t kPptPsFlag = 151;

// The limit register's bits outside the two power fields and their enables.
constexpr uint64_t kOtherLimitBits = 0x0042000000DD0000;

// Builds a patch for the board's profile with the three registers as hex text. Callers add further
// keys to the same "package_power" object, so they must assign into it and not replace it.
json PackagePower(uint64_t powerUnit, uint64_t powerLimit, uint64_t powerInfo) {
  return {{"package_power",
           {{"power_unit", Hex(powerUnit)},
            {"power_limit", Hex(powerLimit)},
            {"power_info", Hex(powerInfo)}}}};
}

// The word expected after a write: PL1 in bits 14-0, PL2 in bits 46-32, each with its enable bit
// right above. Limits(1000, 2024) gives 0x83E8 and 0x87E8 in the two halves, together with the
// kept bits 0x004287E800DD83E8.
uint64_t Limits(uint32_t pl1Field, uint32_t pl2Field) {
  return kOtherLimitBits | uint64_t{pl2Field | 0x8000u} << 32 | (pl1Field | 0x8000u);
}

// The limits are in watts. The information register holds the minimum from bit 16 and the maximum
// from bit 32, both in power units, and 0 there means no bound.
struct ApplyCase {
  const char* name;
  uint32_t powerUnit;  // PU in bits 3-0
  uint64_t powerInfo;
  uint32_t pl1, pl2;
  std::vector<uint64_t> writes;
};

TEST(PackagePowerLimits, ApplyScalesBoundsAndEnablesBothLimitsAndKeepsTheOtherBits) {
  // The scale is 2 to the power unit: unit 3 gives 8 counts per watt, so 125 W is 1000 and 253 W
  // is 2024. In the crossed case 100 W is 800 counts: PL1 is raised to at least 512 and then cut
  // to 256, PL2 is cut to 256 and then raised to 512.
  const ApplyCase cases[] = {
      {"scale 8, no bounds", 3, 0, 125, 253, {Limits(1000, 2024)}},
      {"the maximum clamps", 3, uint64_t{0x320} << 32, 125, 125, {Limits(0x320, 0x320)}},
      {"the minimum raises", 3, uint64_t{0x118} << 16, 10, 10, {Limits(0x118, 0x118)}},
      // PL1 meets the floor first, PL2 the ceiling first: with the floor above the ceiling
      // they end on different bounds.
      {"bounds crossed",
       3,
       uint64_t{0x100} << 32 | uint64_t{0x200} << 16,
       100,
       100,
       {Limits(0x100, 0x200)}},
      {"scale 2", 1, 0, 125, 253, {Limits(250, 506)}},
      {"no power unit writes nothing", 0, 0, 125, 253, {}},
      {"unit 8 has no scale and writes nothing", 8, uint64_t{0x118} << 16, 125, 253, {}},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The register starts with both power fields and enables clear, so the expected words also
    // show that the call switches the enables on. No chain is passed, as the limit functions work
    // without the items.
    ItemRig rig(PackagePower(0x000A0E00 | c.powerUnit, kOtherLimitBits, c.powerInfo));
    const size_t mark = rig.board.Log().Mark();
    ApplyPowerLimits(c.pl1, c.pl2);
    EXPECT_EQ(rig.MsrWrites(mark, MSR_PKG_POWER_LIMIT), c.writes);
    // An empty list has no last element to compare with.
    if (!c.writes.empty()) {
      EXPECT_EQ(rig.board.Msrs().Read(MSR_PKG_POWER_LIMIT), c.writes.back())
          << "the register took it";
    }
  }
}

struct ReadCase {
  const char* name;
  uint32_t powerUnit;
  uint64_t powerLimit;
  uint32_t pl1, pl2;
  size_t limitReads;
};

TEST(PackagePowerLimits, GetDividesBothFieldsByThePowerScale) {
  // With unit 3 the field 0x7E8 is 2024, and 2024 / 8 = 253 W. With unit 7 the field 0x7F00 is
  // 32512, and 32512 / 128 = 254 W. For units 0 and 8 there is no usable scale, so the limit
  // register is not even read.
  const ReadCase cases[] = {
      {"scale 8", 3, 0x000087E8000083E8, 125, 253, 1},
      {"the enables and other bits do not count", 3, 0x00FF87E8FFFF83E8, 125, 253, 1},
      {"scale 128", 7, 0x00007F0000003E80, 125, 254, 1},
      {"unit 0", 0, 0x000087E8000083E8, 0, 0, 0},
      {"unit 8 leaves no scale in a byte", 8, 0x000087E8000083E8, 0, 0, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ItemRig rig(PackagePower(0x000A0E00 | c.powerUnit, c.powerLimit, 0));
    const size_t mark = rig.board.Log().Mark();
    // Starting from 99 shows that the function stores 0 in both outputs when it has no scale,
    // instead of leaving them as they were.
    uint32_t pl1 = 99;
    uint32_t pl2 = 99;
    GetPowerLimits(&pl1, &pl2);
    EXPECT_EQ(pl1, c.pl1);
    EXPECT_EQ(pl2, c.pl2);
    EXPECT_EQ(rig.MsrReads(mark, MSR_PKG_POWER_LIMIT), c.limitReads);
  }
}

// Covers the board's side of the lock: the write is dropped without an error, so code under test
// can learn of it only by reading the register back.
TEST(PackagePowerRegisters, ALockedLimitRegisterIgnoresWrites) {
  json patch = PackagePower(0x000A0E03, 0x000087E8000083E8, 0);
  patch["package_power"]["limit_locked"] = true;
  ItemRig rig(patch);
  const uint64_t before = rig.board.Msrs().Read(MSR_PKG_POWER_LIMIT);
  ApplyPowerLimits(10, 10);
  EXPECT_EQ(rig.board.Msrs().Read(MSR_PKG_POWER_LIMIT), before);
  // The patch value has bit 63 clear; the board sets it because of the "limit_locked" key.
  EXPECT_EQ(before >> 63, 1u);
}

// Two readings of "PPT Value[W]": the first over its own one-second sample, the second over
// the time since the first.
struct MeasureCase {
  // An energy unit of 14 means 2^14 = 16384 counts per joule. 65 W over one second adds 1064960
  // counts, and times ten over 16384 that is 650 tenths of a watt. The second reading has to
  // divide by its own gap: 60 W over 500 ms is 30 J, or 600 tenths.
  const char* name;
  uint32_t energyUnit;
  uint32_t energyStart;
  uint32_t firstMilliwatts;
  uint32_t first;  // tenths of a watt
  uint32_t secondMilliwatts;
  uint32_t gapMs;
  uint32_t second;
};

TEST(PackagePowerValue, TheFirstReadingSleepsOneSecondAndLaterOnesMeasureSinceTheLast) {
  constexpr uint32_t kWrap = 0xFFFFFFFF;
  // The counter has 32 bits. One start leaves 30 J before the wrap, so the first 65 J sample
  // crosses it; the other leaves 65 J and 100 counts, so the first sample just fits and the second
  // crosses. The interval has to be taken modulo 2^32 for either to come out right.
  const MeasureCase cases[] = {
      {"65 W, then 60 W", 14, 0x10000000, 65000, 650, 60000, 500, 600},
      {"the counter wraps in the first sample", 14, kWrap - 16384 * 30, 65000, 650, 60000, 500,
       600},
      {"the counter wraps in a later sample", 14, kWrap - 16384 * 65 - 100, 65000, 650, 60000, 500,
       600},
      {"energy unit 10", 10, 0x1000, 12500, 125, 100000, 2000, 1000},
      {"no energy unit reads 0", 0, 0x1000, 65000, 0, 60000, 500, 0},
  };
  for (const MeasureCase& c : cases) {
    SCOPED_TRACE(c.name);
    json patch = PackagePower(0x000A0003 | c.energyUnit << 8, 0x000087E8000083E8, 0);
    patch["package_power"]["energy_start"] = Hex(c.energyStart);
    patch["package_power"]["package_power_mw"] = c.firstMilliwatts;
    // A tick step of 0 lets the clock move by sleeps and Advance alone, which makes the exact time
    // comparisons below possible.
    patch["clock"] = {{"start_ms", 5000}, {"tick_step_ms", 0}};
    ItemRig rig(patch, {PowerChain});

    const uint64_t t0 = rig.board.Clock().Now();
    EXPECT_EQ(rig.Get(kPptValue).value, c.first);
    // The sampling second passes even when there is no energy unit and the answer is 0.
    EXPECT_EQ(rig.board.Clock().Now() - t0, 1000u) << "one board second of sampling";

    // The new power is set before the clock advances, so the whole gap is drawn at that power.
    SetPackagePower(rig.board, c.secondMilliwatts);
    rig.board.Clock().Advance(c.gapMs);
    const uint64_t t1 = rig.board.Clock().Now();
    const ItemStatus second = rig.Get(kPptValue);
    EXPECT_EQ(second.value, c.second);
    EXPECT_EQ(second.status, STATUS_DONE);
    EXPECT_EQ(rig.board.Clock().Now(), t1) << "no second wait";
  }
}

// No time has passed at the second reading, so there is no interval to divide by. The item answers
// with the value it kept.
TEST(PackagePowerValue, TwoReadingsInOneTickGiveTheLastValueAgain) {
  json patch = PackagePower(0x000A0E03, 0x000087E8000083E8, 0);
  patch["clock"] = {{"start_ms", 5000}, {"tick_step_ms", 0}};
  ItemRig rig(patch, {PowerChain});
  const uint32_t first = rig.Get(kPptValue).value;
  EXPECT_EQ(first, 650u) << "the default board draws 65 W";
  // A draw of 10 W would show up if the second reading computed anything new.
  SetPackagePower(rig.board, 10000);
  const size_t mark = rig.board.Log().Mark();
  EXPECT_EQ(rig.Get(kPptValue).value, first);
  EXPECT_EQ(rig.MsrReads(mark, MSR_PKG_ENERGY_STATUS), 1u);
  EXPECT_EQ(rig.MsrReads(mark, MSR_RAPL_POWER_UNIT), 0u) << "stops before the scale";
}

// Every reading after the first measures the interval since the one before it, with the
// sample it took: the third reading does not go back to the first sample.
TEST(PackagePowerValue, TheThirdAndLaterReadingsMeasureSinceTheReadingBefore) {
  json patch = PackagePower(0x000A0E03, 0x000087E8000083E8, 0);
  patch["package_power"]["package_power_mw"] = 65000;
  patch["clock"] = {{"start_ms", 5000}, {"tick_step_ms", 0}};
  ItemRig rig(patch, {PowerChain});
  EXPECT_EQ(rig.Get(kPptValue).value, 650u);
  // Measuring from the first sample would blend the intervals: 40 W for 1 s and 90 W for 250 ms
  // average 50 W, a value of 500 instead of 900. The last two rows keep the power and change the
  // gap, so the value must not depend on the gap.
  const struct {
    uint32_t milliwatts, gapMs, value;
  } readings[] = {{40000, 1000, 400}, {90000, 250, 900}, {12500, 4000, 125}, {12500, 400, 125}};
  for (const auto& r : readings) {
    SCOPED_TRACE(r.value);
    SetPackagePower(rig.board, r.milliwatts);
    rig.board.Clock().Advance(r.gapMs);
    const size_t mark = rig.board.Log().Mark();
    const uint64_t before = rig.board.Clock().Now();
    EXPECT_EQ(rig.Get(kPptValue).value, r.value);
    EXPECT_EQ(rig.MsrReads(mark, MSR_PKG_ENERGY_STATUS), 1u) << "one counter reading";
    EXPECT_EQ(rig.board.Clock().Now(), before) << "no wait";
  }
}

// What the readings trace on the way, line by line.
TEST(PackagePowerTraces, TheLimitFlagAndPowerReadingsTraceEachStep) {
  struct Case {
    const char* what;
    uint32_t slot;
    std::vector<std::string> lines;
  };
  // The limit item reads both limits but reports PL2, and the flag item traces the same six lines
  // before its own two. In the power reading 269500416 - 268435456 = 1064960 counts; times 10 and
  // divided by 16384 this is 650, so the factor ten comes before the division and keeps the tenth.
  const Case cases[] = {
      {"limit",
       kPptLimit,
       {"PowerUnit1:3\r\n", "PowerUnit2:8\r\n", "PowerLimitInteger1:1000\r\n",
        "PowerLimitInteger2:125\r\n", "PowerLimitInteger3:2024\r\n", "PowerLimitInteger4:253\r\n",
        "Get item PL2[W]:253\r\n"}},
      {"flag",
       kPptPsFlag,
       {"PowerUnit1:3\r\n", "PowerUnit2:8\r\n", "PowerLimitInteger1:1000\r\n",
        "PowerLimitInteger2:125\r\n", "PowerLimitInteger3:2024\r\n", "PowerLimitInteger4:253\r\n",
        "PP1[W]:125\r\n", "PP2[W]:253\r\n"}},
      {"first power reading",
       kPptValue,
       {"MsrValue1:268435456\r\n", "MsrValue2:269500416\r\n", "EnergyInterval:1064960\r\n",
        "PowerUnit:16384\r\n", "EnergyInterval2:10649600\r\n", "EnergyInterval3:650\r\n",
        "Get item PPT Value[W]:650\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json patch = PackagePower(0x000A0E03, 0x000087E8000083E8, 0);
    // Pins the counter's start, since the trace prints the raw readings.
    patch["package_power"]["energy_start"] = Hex(0x10000000);
    ItemRig rig(patch, {PowerChain});
    // Taken after the rig has run the chain, so that the traces of the constructors are left out.
    const size_t from = rig.board.Debug().Texts().size();
    rig.Get(c.slot);
    const std::vector<std::string>& all = rig.board.Debug().Texts();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end()),
              c.lines);
  }
}

// What the four constructors do at load with the processor and the firmware's settings.
struct LoadCase {
  // The limit writes are counted over the whole chain: each of the four constructors applies the
  // limit or turns the mode off, so an expected list holds four equal entries or none.
  const char* name;
  uint32_t unlockField;
  uint32_t generation, cores, atomCores, mode;
  uint32_t firmwarePl1, firmwarePl2;
  uint32_t modeAfter;
  std::vector<uint64_t> limitWrites;
  std::vector<Event> modeWrites;
};

// Describes the processor in bytes 16 to 19 of one variable and the firmware's own limits in the
// other. A limit takes two bytes with the low one first, so it must fit 16 bits; 0 stands for a
// limit the firmware has not set.
json LoadPatch(uint32_t unlockField, uint32_t generation, uint32_t cores, uint32_t atomCores,
               uint32_t mode, uint32_t firmwarePl1, uint32_t firmwarePl2) {
  json patch = PackagePower(0x000A0E03, kOtherLimitBits | 0x000087E8000083E8, 0);
  // The unlock field starts at bit 17. The cases use 7 for a processor that may get an optimized
  // limit and 0 for a locked one.
  patch["processor"]["msr"]["0x194"] = Hex(uint64_t{unlockField} << 17);
  patch["variables"][kOcmrAp]["bytes"] = {
      {"16", generation}, {"17", cores}, {"18", atomCores}, {"19", mode}};
  patch["variables"][kOcmr]["bytes"] = {{"1005", firmwarePl1 & 0xFF},
                                        {"1006", firmwarePl1 >> 8},
                                        {"1009", firmwarePl2 & 0xFF},
                                        {"1010", firmwarePl2 >> 8}};
  return patch;
}

TEST(PackagePowerLoad, ThePowerSavingModeAppliesTheOptimizedLimitUnlessTheFirmwareSetsItsOwn) {
  const Event modeOff = VariableWrite(kOcmrAp, kOcmrGuidText, 19, 1, 0);
  // The optimized limit goes to PL1 and PL2 alike: 70 W at 8 counts per watt is 560, and 80 W is
  // 640. It depends on the generation together with both core counts. A missing row leaves the
  // mode on but writes no limit.
  const LoadCase cases[] = {
      {"row 1: 70 W", 7, 1, 8, 16, 1, 0, 0, 1, std::vector<uint64_t>(4, Limits(560, 560)), {}},
      {"row 2: 80 W", 7, 2, 8, 8, 1, 0, 0, 1, std::vector<uint64_t>(4, Limits(640, 640)), {}},
      {"row 3: 70 W", 7, 1, 6, 8, 1, 0, 0, 1, std::vector<uint64_t>(4, Limits(560, 560)), {}},
      {"generation 3 has no optimized limit", 7, 3, 8, 16, 1, 0, 0, 1, {}, {}},
      {"a locked processor has none", 0, 1, 8, 16, 1, 0, 0, 1, {}, {}},
      {"mode off", 7, 1, 8, 16, 0, 0, 0, 0, {}, {}},
      {"a firmware PL1 forces the mode off",
       7,
       1,
       8,
       16,
       1,
       125,
       0,
       0,
       {},
       {modeOff, modeOff, modeOff, modeOff}},
      {"a firmware PL2 forces the mode off",
       7,
       1,
       8,
       16,
       1,
       0,
       253,
       0,
       {},
       {modeOff, modeOff, modeOff, modeOff}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rig is made without the chain, so the mark can be set before the constructors run.
    ItemRig rig(LoadPatch(c.unlockField, c.generation, c.cores, c.atomCores, c.mode, c.firmwarePl1,
                          c.firmwarePl2));
    const size_t mark = rig.board.Log().Mark();
    RunGroupChain(PowerChain);
    EXPECT_EQ(rig.MsrWrites(mark, MSR_PKG_POWER_LIMIT), c.limitWrites);
    std::vector<Event> writes;
    for (const Event& e : rig.VariableEvents(mark)) {
      if (e.S("command") == "write") {
        writes.push_back(e);
      }
    }
    EXPECT_EQ(writes, c.modeWrites);
    // Read through the item rather than the store, so the cached mode has to agree with what was
    // written.
    EXPECT_EQ(rig.Get(kPptCtrl).value, c.modeAfter);
  }
}

TEST(PackagePowerLoad, TheFirstConstructorReadsEveryHiddenFieldOnceAndTheOthersUseTheCaches) {
  // A firmware PL1 at load: both firmware settings are still read, and every constructor turns
  // the mode off again.
  ItemRig rig(LoadPatch(7, 1, 8, 16, 1, 125, 0));
  const size_t mark = rig.board.Log().Mark();
  RunGroupChain(PowerChain);
  const Event modeOff = VariableWrite(kOcmrAp, kOcmrGuidText, 19, 1, 0);
  // Eight reads come first, then one write from each constructor. The two-byte values at 12 and 14
  // are the default limits, 125 and 253 W; the next four bytes describe the processor and the
  // mode, and the last two reads fetch the firmware's own PL1 and PL2.
  EXPECT_EQ(rig.VariableEvents(mark),
            (std::vector<Event>{VariableRead(kOcmrAp, kOcmrGuidText, 12, 2, 125),
                                VariableRead(kOcmrAp, kOcmrGuidText, 14, 2, 253),
                                VariableRead(kOcmrAp, kOcmrGuidText, 16, 1, 1),
                                VariableRead(kOcmrAp, kOcmrGuidText, 17, 1, 8),
                                VariableRead(kOcmrAp, kOcmrGuidText, 18, 1, 16),
                                VariableRead(kOcmrAp, kOcmrGuidText, 19, 1, 1),
                                VariableRead(kOcmr, kOcmrGuidText, 1005, 2, 125),
                                VariableRead(kOcmr, kOcmrGuidText, 1009, 2, 0), modeOff, modeOff,
                                modeOff, modeOff}));
  // Unlike the variable fields, the unlock register is not cached and is read again by each
  // constructor.
  EXPECT_EQ(rig.MsrReads(mark, MSR_OC_UNLOCK), 4u) << "each constructor looks up its limit";
}

// "PPT Ctrl" writes: the variable is written whatever the operation, then the limits follow.
struct CtrlCase {
  const char* name;
  uint32_t generation;
  uint32_t value;
  std::vector<uint64_t> limitWrites;
};

TEST(PackagePowerCtrl, ModeOneAppliesTheOptimizedLimitAndModeZeroTheDefaults) {
  // The defaults are 125 and 253 W, which at 8 counts per watt are 1000 and 2024. On generation 3
  // the mode is still stored as 1, although there is no limit to apply.
  const CtrlCase cases[] = {
      {"1 on row 1", 1, 1, {Limits(560, 560)}},
      {"0 restores the defaults", 1, 0, {Limits(1000, 2024)}},
      {"1 on generation 3 changes no limit", 3, 1, {}},
  };
  for (const CtrlCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode is 0 at load, so the constructors leave the limit register alone and the writes
    // after the mark belong to the set.
    ItemRig rig(LoadPatch(7, c.generation, 8, 16, 0, 0, 0), {PowerChain});
    const size_t mark = rig.board.Log().Mark();
    EXPECT_EQ(rig.Set(kPptCtrl, c.value, 0).status, STATUS_DONE);
    const std::vector<Event> variables = rig.VariableEvents(mark);
    // Guards the access to the first event below.
    ASSERT_FALSE(variables.empty());
    // The variable write must be the first request, even though the operation passed is 0.
    EXPECT_EQ(variables[0], VariableWrite(kOcmrAp, kOcmrGuidText, 19, 1, c.value & 0xFF));
    EXPECT_EQ(rig.MsrWrites(mark, MSR_PKG_POWER_LIMIT), c.limitWrites);
    EXPECT_EQ(rig.Get(kPptCtrl).value, c.value & 0xFF);
  }
}

// A mode the switch does not offer reaches neither the variable nor the limits.
TEST(PackagePowerCtrl, AModeAboveOneIsRefusedAndTouchesNothing) {
  // 0x100 has a low byte of 0. Compared only after being cut to the one-byte field, it would pass
  // as mode 0, so the full 32-bit value has to be checked.
  for (uint32_t value : {2u, 0x100u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(value);
    ItemRig rig(LoadPatch(7, 1, 8, 16, 1, 0, 0), {PowerChain});
    const size_t mark = rig.board.Log().Mark();
    EXPECT_EQ(rig.Set(kPptCtrl, value, OPERATION_APPLY).status, STATUS_OUT_OF_RANGE);
    EXPECT_TRUE(rig.VariableEvents(mark).empty());
    EXPECT_TRUE(rig.MsrWrites(mark, MSR_PKG_POWER_LIMIT).empty());
    // The mode loaded from the firmware is still in place after the refusal.
    EXPECT_EQ(rig.Get(kPptCtrl).value, 1u);
  }
}

// The mode goes to the firmware first: when the firmware cannot be reached the write fails and
// neither the mode nor the limits change.
TEST(PackagePowerCtrl, AModeTheFirmwareDoesNotTakeChangesNothing) {
  json patch = LoadPatch(7, 1, 8, 16, 0, 0, 0);
  // Taking the name RAMB out of the board's ACPI table leaves the variable request without a way
  // to the firmware.
  patch["acpi"]["dsdt"]["names"]["RAMB"] = nullptr;
  ItemRig rig(patch, {PowerChain});
  const size_t mark = rig.board.Log().Mark();
  EXPECT_EQ(rig.Set(kPptCtrl, 1, 0).status, STATUS_FAILED);
  // Writing the limits before the mode would leave the processor on the optimized limit while the
  // switch still reads 0.
  EXPECT_TRUE(rig.MsrWrites(mark, MSR_PKG_POWER_LIMIT).empty());
  EXPECT_EQ(rig.Get(kPptCtrl).value, 0u);
}

TEST(PackagePowerLimitItem, ZeroRestoresTheDefaultLimitsAndAnyOtherValueSetsBoth) {
  // An unlock field of 0 with generation 14 has no optimized limit, and the mode is off, so the
  // writes seen here come from this item.
  ItemRig rig(LoadPatch(0, 14, 8, 16, 0, 0, 0), {PowerChain});
  size_t mark = rig.board.Log().Mark();
  // 100 W at 8 counts per watt is 800 counts, and both limits get it. This set passes operation 0
  // and is carried out all the same.
  EXPECT_EQ(rig.Set(kPptLimit, 100, 0).status, STATUS_DONE);
  EXPECT_EQ(rig.MsrWrites(mark, MSR_PKG_POWER_LIMIT), (std::vector<uint64_t>{Limits(800, 800)}));
  EXPECT_EQ(rig.Get(kPptLimit).value, 100u) << "PL2 in watts";

  // A new mark separates the restoring write from the one before.
  mark = rig.board.Log().Mark();
  rig.Set(kPptLimit, 0);
  EXPECT_EQ(rig.MsrWrites(mark, MSR_PKG_POWER_LIMIT), (std::vector<uint64_t>{Limits(1000, 2024)}))
      << "CtdpPowerLimit1 and 2 of the firmware";
  EXPECT_EQ(rig.Get(kPptLimit).value, 253u);
}

// A limit whose count does not fit the register's 15-bit field saturates at the processor's
// maximum (0x7FFF when it reports none), at every power unit: cut to 16 bits it used to wrap to
// a small limit. The read-back is that maximum in watts. A value past 4095 W is not offered.
TEST(PackagePowerLimitItem, ALimitPastTheFieldSaturatesAtEveryPowerUnit) {
  struct Case {
    uint32_t powerUnit;
    uint64_t powerInfo;
    uint32_t watts;
    uint32_t field;  // both limits
  };
  // Rows come close to the field's end from both sides. At unit 4, 2047 W is 32752 counts and
  // fits, while 2048 W is 32768 and becomes 0x7FFF. At unit 5, 2100 W is 67200 counts; the low 16
  // bits of that are 1664, a mere 52 W.
  const Case cases[] = {
      {3, 0, 4095, 32760},  {3, uint64_t{0x320} << 32, 4095, 0x320},
      {4, 0, 2047, 32752},  {4, 0, 2048, 0x7FFF},
      {4, 0, 4095, 0x7FFF}, {5, 0, 1023, 32736},
      {5, 0, 2100, 0x7FFF}, {5, uint64_t{0x1000} << 32, 2100, 0x1000},
      {6, 0, 511, 32704},   {6, 0, 1024, 0x7FFF},
      {7, 0, 255, 32640},   {7, 0, 4095, 0x7FFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("unit " + std::to_string(c.powerUnit) + ", " + std::to_string(c.watts) + " W");
    json patch = LoadPatch(0, 14, 8, 16, 0, 0, 0);
    // Replaces the power unit that LoadPatch set to 3.
    patch["package_power"]["power_unit"] = Hex(0x000A0E00 | c.powerUnit);
    patch["package_power"]["power_info"] = Hex(c.powerInfo);
    ItemRig rig(patch, {PowerChain});
    const size_t mark = rig.board.Log().Mark();
    EXPECT_EQ(rig.Set(kPptLimit, c.watts, 0).status, STATUS_DONE);
    EXPECT_EQ(rig.MsrWrites(mark, MSR_PKG_POWER_LIMIT),
              (std::vector<uint64_t>{Limits(c.field, c.field)}));
    // The shift divides by the scale and drops the remainder, so a saturated limit reads back
    // lower than asked: 0x7FFF at unit 4 is 2047 W.
    EXPECT_EQ(rig.Get(kPptLimit).value, c.field >> c.powerUnit);
  }
  // 4096 is the first value past the range. 8200 W at unit 3 is 65600 counts, whose low 16 bits
  // are 64, or 8 W, so the watts have to be refused before they are scaled.
  for (uint32_t watts : {4096u, 8200u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(watts);
    ItemRig rig(LoadPatch(0, 14, 8, 16, 0, 0, 0), {PowerChain});
    const size_t mark = rig.board.Log().Mark();
    EXPECT_EQ(rig.Set(kPptLimit, watts, 0).status, STATUS_OUT_OF_RANGE);
    EXPECT_TRUE(rig.MsrWrites(mark, MSR_PKG_POWER_LIMIT).empty());
  }
}

struct FlagCase {
  const char* name;
  uint32_t generation;
  uint64_t limits;
  uint32_t firmwarePl1;
  uint32_t flag;
  // Comes last and has a default, so the rows that do not concern a firmware PL2 can leave it out.
  uint32_t firmwarePl2 = 0;
};

TEST(PackagePowerFlag, TheFlagSaysWhetherBothLimitsAreAKnownSet) {
  // PL1 and PL2 are judged separately: each may equal the optimized limit, or its default as long
  // as the firmware has not set that limit itself. With a firmware PL2 of 253, the pair 1000 and
  // 560 still counts, as PL1 is at its default and PL2 at the optimized 70 W; 1000 and 2024 does
  // not.
  const FlagCase cases[] = {
      {"the optimized limit on row 1", 1, Limits(560, 560), 0, 1},
      {"the firmware's defaults", 14, Limits(1000, 2024), 0, 1},
      {"defaults do not count once the firmware sets its own PL1", 14, Limits(1000, 2024), 125, 0},
      {"the optimized limit counts even then", 1, Limits(560, 560), 125, 1},
      {"other limits", 14, Limits(800, 2024), 0, 0},
      {"PL2 off the set", 1, Limits(560, 1600), 0, 0},
      // The second firmware setting (its own PL2) rules out the PL2 default only.
      {"defaults do not count once the firmware sets its own PL2", 14, Limits(1000, 2024), 0, 0,
       253},
      {"the PL1 default still counts with the optimized PL2", 1, Limits(1000, 560), 0, 1, 253},
      {"the optimized PL2 counts even then", 1, Limits(560, 560), 0, 1, 253},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode must be 0 here. With mode 1 the constructors could write the optimized limit over
    // the register value under test.
    json patch = LoadPatch(7, c.generation, 8, 16, 0, c.firmwarePl1, c.firmwarePl2);
    patch["package_power"]["power_limit"] = Hex(c.limits);
    ItemRig rig(patch, {PowerChain});
    const ItemStatus flag = rig.Get(kPptPsFlag);
    EXPECT_EQ(flag.value, c.flag);
    // The status is the same for a known and an unknown set, so the answer lies in the value
    // alone.
    EXPECT_EQ(flag.status, STATUS_DONE);
  }
}

}  // namespace
