/*
 * Checks the simulated board by calling the driver and system functions and then looking at the
 * board's own state and log. Those functions take no board argument, so an ActiveBoardGuard
 * decides which board answers; a test that needs another profile builds a second board and guards
 * it in an inner step. The fixture gives each of its tests a fresh default board, so counts in the
 * log start from nothing. Component lookup and the debug sink are tested without a guard, directly
 * on their objects.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board/board.h"
#include "platform/driver.h"

namespace vboard {
namespace {

class BoardCoreTest : public ::testing::Test {
 protected:
  // The guard refers to the board, so it is declared after it: members are built in order and
  // destroyed in reverse, which ends the guard first.
  Board board{Profile::Default()};
  ActiveBoardGuard guard{board};
};

// A port device with one byte register at its base port and a write counter.
class ScratchDevice : public PortDevice {
 public:
  // The port number is ignored, so every port claimed for the device shares one register: a byte
  // written at 0x2E is read back at 0x2F.
  uint32_t ReadPort(uint16_t, unsigned) override { return reg; }
  void WritePort(uint16_t, uint32_t value, unsigned) override {
    reg = static_cast<uint8_t>(value);
    ++writes;
  }
  uint8_t reg = 0;
  int writes = 0;
};

TEST_F(BoardCoreTest, PortsDispatchToClaimedDevicesAndFloatElsewhere) {
  ScratchDevice device;
  board.Ports().Claim(0x2E, 0x2F, &device);
  ASSERT_EQ(SetPortVal(0x2E, 0x87, 1), 1);
  // The upper bytes are preset so that a read which touched more than one byte would show.
  uint32_t value = 0x12345600;
  GetPortVal(0x2F, &value, 1);
  EXPECT_EQ(value, 0x12345687u) << "a byte read fills only the low byte";
  EXPECT_EQ(device.writes, 1);

  uint32_t open = 0;
  // A port nobody claims reads as all ones over the width asked for: 0xFF for one byte, 0xFFFFFFFF
  // for four.
  GetPortVal(0x300, &open, 1);
  EXPECT_EQ(open, 0xFFu);
  GetPortVal(0x300, &open, 4);
  EXPECT_EQ(open, 0xFFFFFFFFu);
  SetPortVal(0x301, 0x55, 1);  // dropped, but seen
  const auto& log = board.Log().Entries();
  // Two writes and three reads make the five records; the check also keeps back() off an empty
  // log.
  ASSERT_GE(log.size(), 5u);
  const auto* last = log.back().As<logged::PortWrite>();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->port, 0x301u);
  EXPECT_EQ(board.Log().Count<logged::PortRead>(), 3u);
  EXPECT_EQ(board.Log().Count<logged::PortWrite>(), 2u);
}

TEST_F(BoardCoreTest, LogKeepsTheOrderOfAccesses) {
  LatchPorts latch;
  board.Ports().Claim(0x4E, 0x4F, &latch);
  SetPortVal(0x4E, 0x30, 1);
  SetPortVal(0x4F, 0x01, 1);
  SetPortVal(0x4E, 0xF0, 1);
  auto isIndex = [](uint64_t reg) {
    return [reg](const Access& a) {
      // As gives null for a record of another kind, so w is tested before use. The port test skips
      // the data write at 0x4F.
      const auto* w = a.As<logged::PortWrite>();
      return w && w->port == 0x4E && w->value == reg;
    };
  };
  const size_t first = board.Log().FindFirst(isIndex(0x30));
  const size_t second = board.Log().FindFirst(isIndex(0xF0));
  ASSERT_NE(first, AccessLog::npos);
  ASSERT_NE(second, AccessLog::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(latch.Get(0x4F), 0x01);
}

TEST(DebugSinkTest, ForgottenTextsLeaveEveryNumberValid) {
  DebugSink debug;
  for (const char* text : {"a", "b", "c"}) {
    debug.Write(text);
  }
  // Texts 0 and 1 go, but numbering continues from the start: "c" is still number 2 and the count
  // stays 3. All(n) joins the kept texts from number n on, so a number past the last gives an
  // empty string.
  debug.Forget(2);
  EXPECT_EQ(debug.Count(), 3u);
  EXPECT_EQ(debug.All(0), "c");
  EXPECT_EQ(debug.All(2), "c");
  EXPECT_EQ(debug.All(3), "");
}

TEST_F(BoardCoreTest, MappingsOutsideRegionsFailAndOpenMappingsAreTracked) {
  DriverHandle handle = 0;
  EXPECT_EQ(MapPhysToLin(0x90000000, 0x1000, &handle), nullptr) << "no region there";
  // This range would end at 0x101000, while the one mapped below ends exactly at 0x100000 and is
  // accepted.
  EXPECT_EQ(MapPhysToLin(0x000FF000, 0x2000, &handle), nullptr) << "runs past the low region";

  void* first = MapPhysToLin(0xE0000, 0x20000, &handle);
  ASSERT_NE(first, nullptr);
  DriverHandle second = 0;
  void* again = MapPhysToLin(0xE0010, 16, &second);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(again), static_cast<uint8_t*>(first) + 0x10)
      << "two mappings of the same memory see the same bytes";
  EXPECT_EQ(board.OpenMappingCount(), 2u);
  // Each mapping is released on its own, even where two overlap: ending the larger one leaves the
  // 16 bytes at 0xE0010 open.
  UnmapPhysicalMemory(handle, first);
  ASSERT_EQ(board.OpenMappingCount(), 1u);
  EXPECT_EQ(board.OpenMappings()[0].physical, 0xE0010u) << "the one left unreleased";
  UnmapPhysicalMemory(second, again);
  EXPECT_EQ(board.OpenMappingCount(), 0u);
  // Releasing the same mapping twice is recorded as a fault and changes nothing else, which makes
  // the third fault after the two refused maps.
  UnmapPhysicalMemory(second, again);
  EXPECT_EQ(board.Log().Count<logged::Fault>(), 3u) << "two refused maps, one stale unmap";
}

TEST_F(BoardCoreTest, MappingFaultSwitchRefusesARange) {
  // The refused range is 0x7E001000 to 0x7E001FFF. One attempt lies inside it, one runs into it
  // from below, and the last starts at the first byte after it and succeeds.
  board.FailMappings(0x7E001000, 0x1000);
  DriverHandle handle = 0;
  EXPECT_EQ(MapPhysToLin(0x7E001800, 4, &handle), nullptr);
  EXPECT_EQ(MapPhysToLin(0x7E000F00, 0x200, &handle), nullptr) << "overlaps the range";
  void* p = MapPhysToLin(0x7E002000, 4, &handle);
  ASSERT_NE(p, nullptr);
  UnmapPhysicalMemory(handle, p);
}

TEST_F(BoardCoreTest, AllocationCarvesContiguousBlocksUntilExhausted) {
  Board small(Profile::Parse(R"({"memory": {"allocation": {"size": "0x3000"}}})", "small"));
  // The inner guard makes the small board the active one, so the allocations draw on its pool of
  // 0x3000 bytes, three pages, instead of the fixture's.
  ActiveBoardGuard use(small);
  DriverHandle a = 0;
  DriverHandle b = 0;
  DriverHandle c = 0;
  const PhysAddr first = AllocatePhysMemory(0x1000, &a);
  const PhysAddr second = AllocatePhysMemory(0x1001, &b);  // rounds up to two pages
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(second, first + 0x1000);
  // One page and two rounded-up pages have taken all three, and a failed allocation answers
  // address 0.
  EXPECT_EQ(AllocatePhysMemory(0x1000, &c), 0u) << "the pool is used up";
  FreePhysMemory(a);
  EXPECT_EQ(AllocatePhysMemory(0x1000, &c), first) << "a freed block is reused";

  // The block is memory the driver can map, zero-filled.
  DriverHandle m = 0;
  auto* bytes = static_cast<uint8_t*>(MapPhysToLin(second, 0x1001, &m));
  ASSERT_NE(bytes, nullptr);
  // Offset 0x1000 is the last byte asked for and lies in the block's second page, so the check
  // covers the rounded-up part.
  EXPECT_EQ(bytes[0x1000], 0);
  UnmapPhysicalMemory(m, bytes);
}

TEST_F(BoardCoreTest, MsrHooksDecideWhatIsReadAndStored) {
  board.Msrs().Set(0x1A0, 0x850089);
  uint64_t value = 0;
  TREL_ReadMSR(0x1A0, &value);
  EXPECT_EQ(value, 0x850089u);

  int writes = 0;
  // The first function shapes what a read returns from the stored value; the second decides what a
  // write stores. Writing bit 63 with 0x10 stores bit 63 with 0x52, and the read drops bit 63,
  // leaving 0x52.
  board.Msrs().Hook(
      0x150, [](uint32_t, uint64_t stored) { return stored & ~(uint64_t{1} << 63); },
      [&writes](uint32_t, uint64_t v, uint64_t& stored) {
        ++writes;
        stored = v | 0x42;
      });
  uint64_t command = (uint64_t{1} << 63) | 0x10;
  TREL_WriteMSR(0x150, &command);
  TREL_ReadMSR(0x150, &value);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(value, 0x52u) << "the busy bit clears and the hook's answer is read";
  EXPECT_EQ(board.Log().Count<logged::MsrWrite>(), 1u);
  // One read of each register; presetting 0x1A0 through Set goes past the driver and is not
  // logged.
  EXPECT_EQ(board.Log().Count<logged::MsrRead>(), 2u);
}

TEST_F(BoardCoreTest, CpuidAnswersFromTheTable) {
  uint32_t regs[4] = {};
  ExecuteCpuid(0, 0, regs);
  EXPECT_EQ(regs[1], 0x756E6547u);
  board.Cpuid().Set(7, 0, {1, 2, 3, 4});
  ExecuteCpuid(7, 0, regs);
  EXPECT_THAT(regs, ::testing::ElementsAre(1u, 2u, 3u, 4u));
  // regs still holds 1 to 4 here, so the zeros show that an unlisted leaf overwrites all four
  // words.
  ExecuteCpuid(0x1234, 0, regs);
  EXPECT_THAT(regs, ::testing::ElementsAre(0u, 0u, 0u, 0u));
}

// A busy wait the way the system's millisecond delay does it.
uint32_t BusyWaitTicks(uint32_t ms) {
  const uint32_t start = GetTickCount();
  uint32_t polls = 0;
  // Unsigned subtraction keeps the elapsed time right across the wrap: from 0xFFFFFFFA to 5 is 11,
  // which ends a wait of 10. The loop ends only because reading the tick count moves the clock.
  while (GetTickCount() - start <= ms) {
    ++polls;
  }
  return polls;
}

TEST_F(BoardCoreTest, ClockAdvancesWithSleepAndWithEveryTickRead) {
  const uint64_t before = board.Clock().Now();
  BusyWaitTicks(10);
  EXPECT_GE(board.Clock().Now() - before, 10u);
  const uint64_t mid = board.Clock().Now();
  Sleep(250);
  // The exact sum shows that Sleep adds just its argument and that Now, unlike GetTickCount, does
  // not move the clock.
  EXPECT_EQ(board.Clock().Now(), mid + 250);

  // This comes last, since with a step of 0 BusyWaitTicks would never return.
  board.Clock().SetTickStep(0);
  EXPECT_EQ(GetTickCount(), GetTickCount()) << "time held still";
}

TEST_F(BoardCoreTest, TickCountWrapsAndWaitsAcrossTheWrap) {
  board.Clock().SetNow(0xFFFFFFFAull);
  // The first read returns the time as set, so the step is added after the value is taken.
  EXPECT_EQ(GetTickCount(), 0xFFFFFFFAu);
  const uint64_t before = board.Clock().Now();
  BusyWaitTicks(10);
  EXPECT_LT(GetTickCount(), 0x100u) << "the 32-bit count wrapped";
  // Now is a 64-bit count that runs on past the 32-bit wrap, so a plain difference measures the
  // wait.
  EXPECT_GE(board.Clock().Now() - before, 10u);
  EXPECT_LT(board.Clock().Now() - before, 20u) << "the wrap neither ends nor prolongs the wait";
}

TEST_F(BoardCoreTest, DebugOutputKeepsEveryTextInOrder) {
  std::string echoed;
  // The echo receives each text as it is written, so the joined echoes must equal everything the
  // sink kept.
  board.Debug().echo = [&echoed](const std::string& s) { echoed += s; };
  OutputDebugStringA("first\r\n");
  OutputDebugStringA("second\r\n");
  EXPECT_THAT(board.Debug().Texts(), ::testing::ElementsAre("first\r\n", "second\r\n"));
  EXPECT_EQ(board.Debug().All(), "first\r\nsecond\r\n");
  EXPECT_EQ(echoed, board.Debug().All());
}

TEST_F(BoardCoreTest, FirmwareTableFunctionFollowsTheProfile) {
  void* kernel32 = LoadLibraryA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_NE(GetProcAddress(kernel32, "GetSystemFirmwareTable"), nullptr);
  EXPECT_EQ(GetProcAddress(kernel32, "NoSuchFunction"), nullptr);
  EXPECT_EQ(LoadLibraryA("user32.dll"), nullptr);

  Board absent(Profile::Parse(R"({"kernel32": {"GetSystemFirmwareTable": false}})", "absent"));
  ActiveBoardGuard use(absent);
  // The module handle obtained under the first board still works; the answer follows whichever
  // board is active at the call.
  EXPECT_EQ(GetProcAddress(kernel32, "GetSystemFirmwareTable"), nullptr);
}

TEST_F(BoardCoreTest, SmiPortRunsTheRegisteredHandlerBeforeTheWriteReturns) {
  std::array<uint32_t, 7> seen{};
  // The handler is chosen by the byte written to the port, and it gets the caller's registers in
  // regs: word[1] of the block arrives as regs[1].
  board.Smi().Register(0x1E, [&seen](SmiContext& smi) {
    seen = smi.regs;
    smi.description = "query";
  });
  RegisterBlock block{};
  block.word[1] = 0x7EE00000;
  SetPortValReg(0xB2, 0x1E, 1, PassRegisterBlock(block));
  EXPECT_EQ(seen[1], 0x7EE00000u);
  // The SMI's record is the last one and carries the description the handler set, so it is
  // completed after the handler has run.
  const auto* last = board.Log().Entries().back().As<logged::Smi>();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->description, "query");
  // A value without a handler is still logged, under a fixed description; last is fetched again
  // because the newest record is now another one.
  SetPortVal(0xB2, 0x77, 1);
  last = board.Log().Entries().back().As<logged::Smi>();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->description, "no handler");
}

}  // namespace
}  // namespace vboard

namespace vboard {
namespace {

// Two classes of component, one of them with a port side as chips have; looked up by tag.
class Probe : public Component {
 public:
  static constexpr ComponentTag kTag = "probe";
  ComponentTag Tag() const override { return kTag; }
  explicit Probe(int n) : number(n) {}
  const char* Name() const override { return "probe"; }
  int number;
};

// LatchPorts is listed first on purpose for the lookup test: it keeps the Component part away from
// the start of the object.
class PortProbe : public LatchPorts, public Component {
 public:
  static constexpr ComponentTag kTag = "port probe";
  ComponentTag Tag() const override { return kTag; }
  const char* Name() const override { return "port probe"; }
};

TEST(BoardLookupTest, ComponentsAreFoundByTheirClassTag) {
  Board board{Profile::Default()};
  EXPECT_EQ(board.Find<Probe>(), nullptr);
  board.Add(std::make_unique<Probe>(1));
  // Add hands back the component it was given as a Component reference; the cast down is valid
  // because the object was just made as a PortProbe.
  auto& ports = static_cast<PortProbe&>(board.Add(std::make_unique<PortProbe>()));
  board.Add(std::make_unique<Probe>(2));
  ASSERT_NE(board.Find<Probe>(), nullptr);
  EXPECT_EQ(board.Find<Probe>()->number, 1) << "the first one added";
  std::vector<int> numbers;
  for (const Probe* p : board.FindAll<Probe>()) {
    numbers.push_back(p->number);
  }
  // FindAll keeps the order of adding and passes over the PortProbe that was added between the
  // two.
  EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
  // The component part is not at the start of the object: the lookup must adjust the pointer.
  EXPECT_EQ(board.Find<PortProbe>(), &ports);
  // A value set through the original reference and read through the lookup shows that both reach
  // the same latch.
  ports.Set(0x600, 0x5A);
  EXPECT_EQ(board.Find<PortProbe>()->Get(0x600), 0x5A);
}

}  // namespace
}  // namespace vboard
