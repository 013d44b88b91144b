/*
 * Drives the plug-in's ACPI table lookups and its side of the ACPI global lock against a simulated
 * board. A lookup goes from the RSDP through the RSDT to a table; the FADT then leads to the PM1a
 * port and to the FACS, which holds the lock word. Tests judge the result together with the
 * board's log of mappings and port accesses, and a mark taken before a call separates its traffic
 * from what came earlier. Found addresses are cached, so a scenario that needs a cold start builds
 * a new Rig.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/firmware/acpi.h"
#include "platform/acpi.h"
#include "tests/platform/rig.h"

namespace {

using vboard::Access;
namespace logged = vboard::logged;
using vboard::AcpiFirmware;
using vboard::Board;
using vboard::Profile;

constexpr uint32_t kFacp = AcpiSignature("FACP");
constexpr uint16_t kPm1a = 0x1800;

TEST(AcpiLookupTest, FindsTablesThroughRsdpAndRsdtAndCachesTheRsdt) {
  Rig rig;
  const uint32_t fadt = FindAcpiTable(kFacp);
  EXPECT_EQ(fadt, rig.acpi().FadtAddress());
  const auto maps = rig.Of<logged::Map>();
  // Stops here if the log is too short for the indexed checks that follow.
  ASSERT_GE(maps.size(), 3u);
  EXPECT_EQ(maps[0].physical, 0xE0000u);
  // 0xE0000 plus 0x20000 is 0x100000, so one mapping covers the whole search area up to 1 MB.
  EXPECT_EQ(maps[0].length, 0x20000u);
  EXPECT_EQ(maps[1].physical, rig.acpi().RsdtAddress());
  // 1060 is the 36-byte header plus room for 256 entries of 4 bytes; the size is fixed before the
  // table's real length is known.
  EXPECT_EQ(maps[1].length, 1060u);
  // The entries are looked at in RSDT order: the three other tables come first.
  ASSERT_EQ(maps.size(), 6u);
  // After the search area and the RSDT, each of the four entries has only its 36-byte header
  // mapped, which is enough to compare signatures.
  for (size_t i = 2; i < maps.size(); ++i) {
    EXPECT_EQ(maps[i].length, 36u);
  }
  // The walk ends at the match, so the FADT's header is the last thing mapped.
  EXPECT_EQ(maps.back().physical, fadt);

  const size_t mark = rig.board().Log().Mark();
  EXPECT_EQ(FindAcpiTable(AcpiSignature("HPET")), 0x7E000900u);
  // A later lookup walks the entries again but skips the search for the RSDP.
  EXPECT_NE(rig.Of<logged::Map>(mark).front().physical, 0xE0000u) << "RSDT address cached";
  EXPECT_EQ(FindAcpiTable(AcpiSignature("SSDT")), 0u);
}

TEST(AcpiLookupTest, RsdpPlacementsAndFaults) {
  // The placements pin the ends and the step of the search. At 0xFFFEC the 20 bytes end exactly at
  // 0x100000, so the last possible start must be tried, and 0xF0513 is found only if the search
  // does not step by 16.
  struct Case {
    const char* name;
    const char* profile;
    bool found;
  } cases[] = {
      {"on a 16-byte boundary", "{}", true},
      {"off a 16-byte boundary", R"({"acpi": {"rsdp": {"address": "0xF0513"}}})", true},
      {"first byte of the area", R"({"acpi": {"rsdp": {"address": "0xE0000"}}})", true},
      {"last bytes of the area", R"({"acpi": {"rsdp": {"address": "0xFFFEC"}}})", true},
      {"no RSDP", R"({"acpi": {"rsdp": null}})", false},
      {"BIOS area unmappable", R"({"memory": {"map_failures": [{"base": "0xF0000"}]}})", false},
      {"RSDT unmappable",
       R"({"memory": {"map_failures": [{"base": "0x7E000000", "size": "0x100"}]}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.profile);
    EXPECT_EQ(FindAcpiTable(kFacp) != 0, c.found);
    if (!c.found) {
      // A failed lookup must not leave an address behind that a second call would take for a
      // cached one.
      EXPECT_EQ(FindAcpiTable(kFacp), 0u) << "and again, without a cache";
    }
  }
}

TEST(AcpiLookupTest, AnRsdtLengthBeyondItsEntriesStaysInsideTheMapping) {
  // The walk takes at most 256 entries, all inside the 1060 bytes it mapped.
  for (const char* length : {"0xFFFFFFFF", "20"}) {
    SCOPED_TRACE(length);
    // A length of 20 is less than the 36-byte header, so subtracting the header would wrap or give
    // no entries. The FADT, fourth in the table, must be found all the same.
    Rig rig(std::string(R"({"acpi": {"rsdt": {"length": ")") + length + "\"}}}");
    EXPECT_EQ(FindAcpiTable(kFacp), rig.acpi().FadtAddress());
    // No table has this signature, so the walk runs to its end, where a bad length would do the
    // most harm.
    EXPECT_EQ(FindAcpiTable(AcpiSignature("SSDT")), 0u);
    for (const logged::Map& map : rig.Of<logged::Map>()) {
      if (map.physical == rig.acpi().RsdtAddress()) {
        EXPECT_EQ(map.length, 1060u);
      }
    }
  }
}

TEST(AcpiLookupTest, AMisnamedFadtIsFoundThroughItsDsdtPointer) {
  Rig rig(R"({"acpi": {"fadt": {"signature": "FACQ"}}})");
  const uint32_t fadt = FindAcpiTable(kFacp);
  EXPECT_EQ(fadt, rig.acpi().FadtAddress());
  // The second pass maps 44 bytes of each entry and 36 at its DSDT pointer.
  std::vector<uint64_t> probes;
  for (const logged::Map& map : rig.Of<logged::Map>()) {
    // 44 bytes reach just past the DSDT pointer at offsets 40 to 43, and this length tells
    // second-pass mappings from the 36-byte headers of the first.
    if (map.length == 44) {
      probes.push_back(map.physical);
    }
  }
  EXPECT_THAT(probes, ::testing::ElementsAre(0x7E000800u, 0x7E000900u, 0x7E000A00u, fadt));
  // The entry is accepted after a look at the table its pointer leads to, so that mapping comes
  // last.
  EXPECT_EQ(rig.Of<logged::Map>().back().physical, rig.acpi().DsdtAddress());

  // Only "FACP" gets the second pass.
  const size_t mark = rig.board().Log().Mark();
  // Here the odd signature is the one asked for, so the first pass finds it.
  EXPECT_EQ(FindAcpiTable(AcpiSignature("FACQ")), fadt);
  EXPECT_EQ(FindAcpiTable(AcpiSignature("SSDT")), 0u);
  for (const logged::Map& map : rig.Of<logged::Map>(mark)) {
    EXPECT_NE(map.length, 44u);
  }
}

TEST(AcpiLookupTest, AFailedEntryMappingEndsThePass) {
  // The HPET entry cannot be mapped: the walk stops there and never reaches the FADT.
  Rig rig(R"({"memory": {"map_failures": [{"base": "0x7E000900", "size": "0x10"}]}})");
  // The APIC table stands before the entry that fails, so it is still found.
  EXPECT_EQ(FindAcpiTable(AcpiSignature("APIC")), 0x7E000800u);
  // The second pass that "FACP" gets does not help, because it meets the same unmappable entry
  // before it reaches the FADT.
  EXPECT_EQ(FindAcpiTable(kFacp), 0u);
}

TEST(AcpiLookupTest, CopyAcpiTableThroughWindowsOrThroughMemory) {
  // When the firmware-table function exists its answer is final: a small buffer or a misnamed FADT
  // gives false with no walk through memory. The walk behaves differently, as it cuts 276 bytes to
  // a 100-byte buffer and still returns true.
  struct Case {
    const char* name;
    const char* profile;
    uint32_t bufferSize;
    bool copied;
    uint32_t bytes;  // expected copied length
    bool maps;       // reads physical memory itself
  } cases[] = {
      {"firmware-table function", "{}", 4096, true, 276, false},
      {"function, buffer too small", "{}", 100, false, 0, false},
      {"function, misnamed FADT", R"({"acpi": {"fadt": {"signature": "FACQ"}}})", 4096, false, 0,
       false},
      {"memory walk", R"({"kernel32": {"GetSystemFirmwareTable": false}})", 4096, true, 276, true},
      {"memory walk, cut to the buffer", R"({"kernel32": {"GetSystemFirmwareTable": false}})", 100,
       true, 100, true},
      {"memory walk, misnamed FADT",
       R"({"kernel32": {"GetSystemFirmwareTable": false}, "acpi": {"fadt": {"signature": "FACQ"}}})",
       4096, true, 276, true},
      {"memory walk, no RSDP",
       R"({"kernel32": {"GetSystemFirmwareTable": false}, "acpi": {"rsdp": null}})", 4096, false, 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.profile);
    // The eight spare bytes keep the check at index c.bytes inside the vector when the copy fills
    // the whole buffer.
    std::vector<uint8_t> buffer(c.bufferSize + 8, 0xEE);
    EXPECT_EQ(CopyAcpiTable(kFacp, buffer.data(), c.bufferSize), c.copied);
    // A logged mapping is the sign that the plug-in walked memory itself.
    EXPECT_EQ(rig.board().Log().Count<logged::Map>() != 0, c.maps);
    if (c.copied) {
      std::vector<uint8_t> table(c.bytes);
      rig.board().Memory().Read(rig.acpi().FadtAddress(), table.data(), c.bytes);
      EXPECT_TRUE(std::equal(table.begin(), table.end(), buffer.begin()));
      EXPECT_EQ(buffer[c.bytes], 0xEE) << "nothing past the table or the buffer";
    }
  }
}

TEST(AcpiLookupTest, Pm1aEventPortComesFromTheFadtAndIsCached) {
  Rig rig(R"({"kernel32": {"GetSystemFirmwareTable": false}})");
  EXPECT_EQ(GetPm1aEventPort(), kPm1a);
  const size_t mark = rig.board().Log().Mark();
  EXPECT_EQ(GetPm1aEventPort(), kPm1a);
  // The second call must not touch the board in any way, so the port comes from the cache.
  EXPECT_TRUE(rig.Since(mark).empty());

  Rig moved(R"({"acpi": {"fadt": {"pm1a_evt_blk": "0x400"}}})");
  EXPECT_EQ(GetPm1aEventPort(), 0x400);
  // With neither the function nor an RSDP there is no FADT to read, and 0 stands for no port.
  Rig none(R"({"acpi": {"rsdp": null}, "kernel32": {"GetSystemFirmwareTable": false}})");
  EXPECT_EQ(GetPm1aEventPort(), 0);
}

// ---- the global lock, in board time ----

struct LockCase {
  const char* name;
  const char* profile;
  uint32_t attempts;
  bool taken;
  uint32_t word;       // the lock word afterwards
  uint64_t sleptMs;    // board time the plug-in spent in Sleep
  uint64_t waitsSeen;  // the waiter's attempts the firmware saw
};

// Every failed attempt sleeps 1 ms and a successful one does not, so the time slept counts the
// attempts that failed: a lock released while the plug-in waits (the word goes from 3 to 0) is
// taken by the very next attempt.
TEST(GlobalLockTest, AcquireAgainstTheFirmwareAsOwner) {
  // Three attempts against a hold of 3 all fail, sleep 3 ms and leave the word at 0, while a
  // fourth attempt takes the lock and leaves 2. An attempts value of 0 means no limit, so the hold
  // of 20000 is waited out.
  const LockCase cases[] = {
      {"free", "{}", 3000, true, 2, 0, 0},
      {"owned elsewhere for good", R"({"acpi": {"global_lock": {"firmware_holds": "forever"}}})",
       3000, false, 3, 3000, 3000},
      {"released while waiting", R"({"acpi": {"global_lock": {"firmware_holds": 5}}})", 3000, true,
       2, 5, 5},
      {"released after the last attempt", R"({"acpi": {"global_lock": {"firmware_holds": 3}}})", 3,
       false, 0, 3, 3},
      {"released with one attempt left", R"({"acpi": {"global_lock": {"firmware_holds": 3}}})", 4,
       true, 2, 3, 3},
      {"held for one of two attempts", R"({"acpi": {"global_lock": {"firmware_holds": 1}}})", 2,
       true, 2, 1, 1},
      {"no limit", R"({"acpi": {"global_lock": {"firmware_holds": 20000}}})", 0, true, 2, 20000,
       20000},
      {"one attempt", R"({"acpi": {"global_lock": {"firmware_holds": 1}}})", 1, false, 0, 1, 1},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.profile);
    // This also gets the port search done before the start time is taken.
    ASSERT_EQ(GetPm1aEventPort(), kPm1a);
    const uint64_t start = rig.board().Clock().Now();
    EXPECT_EQ(AcquireGlobalLock(c.attempts), c.taken);
    EXPECT_EQ(rig.acpi().LockWord(), c.word);
    EXPECT_EQ(rig.board().Clock().Now() - start, c.sleptMs);
    EXPECT_EQ(rig.acpi().WaitsSeen(), c.waitsSeen);
    // A word of 3 means the firmware never let go, so there is no release signal to expect.
    if (c.waitsSeen != 0 && c.word != 3) {
      // The firmware saw the plug-in waiting and signalled its release.
      EXPECT_EQ(rig.acpi().Pm1a()->ReleaseSignals(), 1u);
      EXPECT_TRUE(rig.acpi().Pm1a()->Status() & vboard::Pm1EventBlock::kGblSts);
    }
  }
}

TEST(GlobalLockTest, AcquireGivesUpWhenGlobalLockEventsStayDisabled) {
  Rig rig(R"({"acpi": {"pm1a": {"gbl_en": false}}})");
  EXPECT_FALSE(AcquireGlobalLock(3000));
  // Up to 10,001 reads about 1 ms apart, then nothing else: the FACS is never touched.
  const auto reads = rig.Of<logged::PortRead>();
  // 10,001 reads and 10,001 ms mean that the last failed read is followed by a wait too.
  EXPECT_EQ(reads.size(), 10001u);
  for (const logged::PortRead& r : reads) {
    EXPECT_EQ(r.port, kPm1a);
    EXPECT_EQ(r.size, 4u);
  }
  EXPECT_EQ(rig.board().Clock().Now(), 10001u);
  // 0x7E000400 is where the FACS lies.
  for (const logged::Map& map : rig.Of<logged::Map>()) {
    EXPECT_NE(map.physical, 0x7E000400u);
  }
  EXPECT_EQ(rig.acpi().LockWord(), 0u);

  Rig noPort(R"({"acpi": {"fadt": {"pm1a_evt_blk": 0}}})");
  // The argument 0 asks for an endless wait, so the missing port has to be noticed before the loop
  // starts.
  EXPECT_FALSE(WaitGlobalLockEnabled(0)) << "no port: false at once, even without a limit";
  EXPECT_EQ(noPort.board().Log().Count<logged::PortRead>(), 0u);
}

TEST(GlobalLockTest, ASecondAcquireWhileHeldFailsAndLeavesPendingForTheRelease) {
  Rig rig;
  ASSERT_TRUE(AcquireGlobalLock(3000));
  // The lock does not count nested holds: the second call finds Owned set, adds Pending, turning 2
  // into 3, and gives up after two attempts.
  EXPECT_FALSE(AcquireGlobalLock(2)) << "two holders cannot both see Owned clear";
  EXPECT_EQ(rig.acpi().LockWord(), 3u);

  const size_t mark = rig.board().Log().Mark();
  ReleaseGlobalLock();
  EXPECT_EQ(rig.acpi().LockWord(), 0u);
  constexpr bool R = false;
  constexpr bool W = true;
  // The first field is true for a write. GBL_EN is written back at offset 2, the old global status
  // is cleared at offset 0, and BIOS_RLS is set last at offset 0x30. Clearing after BIOS_RLS would
  // wipe out the status that the signal has just raised.
  const std::vector<vboard::PortAccess> expected = {
      {R, kPm1a + 2, 1, 0x20}, {W, kPm1a + 2, 1, 0x20},    {R, kPm1a, 1, 0x00},
      {W, kPm1a, 1, 0x20},     {R, kPm1a + 0x30, 1, 0x03}, {W, kPm1a + 0x30, 1, 0x83},
  };
  std::vector<vboard::PortAccess> ports;
  // Mappings are logged among the port accesses, so they are filtered out before the comparison.
  for (const Access& a : rig.Since(mark)) {
    if (const auto port = a.Port()) {
      ports.push_back(*port);
    }
  }
  EXPECT_TRUE(ports == expected);
  EXPECT_EQ(rig.acpi().Pm1a()->ReleaseSignals(), 1u);
  EXPECT_TRUE(rig.acpi().Pm1a()->Status() & vboard::Pm1EventBlock::kGblSts);
}

TEST(GlobalLockTest, ReleaseSignalsOnlyWhenSomeoneWaits) {
  // 0xFFFFFFFB has bits 0 and 1 set and becomes 0xFFFFFFF8; its Pending bit leads to the three
  // port writes of the signal. 0x10 has neither bit, so the word stays as it is and no port is
  // written.
  struct Case {
    uint32_t before;
    uint32_t after;
    size_t portWrites;
  } cases[] = {{3, 0, 3}, {2, 0, 0}, {0xFFFFFFFB, 0xFFFFFFF8, 3}, {0x10, 0x10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    Rig rig;
    rig.acpi().SetLockWord(c.before);
    ReleaseGlobalLock();
    EXPECT_EQ(rig.acpi().LockWord(), c.after) << "the other bits are kept";
    EXPECT_EQ(rig.board().Log().Count<logged::PortWrite>(), c.portWrites);
    // Without a waiter the ports are not even read.
    if (c.portWrites == 0) {
      EXPECT_EQ(rig.board().Log().Count<logged::PortRead>(), 0u);
    }
  }
}

// The firmware sees the lock word change at the plug-in's next call into the board and
// records each transition, and a firmware agent on board time takes the lock between the
// plug-in's holds.
TEST(GlobalLockTest, TheFirmwareSeesEveryTransitionOfTheLockWord) {
  using vboard::Event;
  auto lock = [](const char* type, const char* by, uint32_t word) {
    return Event{"global_lock", type, {{"by", by}, {"word", word}}};
  };
  // The pending value tells whether someone was waiting when the word went to 0. The owner is
  // added only for releases by the plug-in, where it names who held the lock at that moment.
  auto released = [](const char* by, uint32_t pending, const char* owner = nullptr) {
    Event e{"global_lock", "released", {{"by", by}, {"word", 0}, {"pending", pending}}};
    if (owner) {
      e.Add("owner", owner);
    }
    return e;
  };
  struct Case {
    const char* name;
    const char* profile;
    std::function<void(Rig&)> run;
    std::vector<Event> events;
    AcpiFirmware::LockOwner owner;  // afterwards
  };
  const Case cases[] = {
      {"taken and given back",
       "{}",
       [](Rig&) {
         // A failed ASSERT leaves only this lambda; the checks of events and owner after the run
         // still happen.
         ASSERT_TRUE(AcquireGlobalLock(3000));
         ReleaseGlobalLock();
       },
       {lock("taken", "plug-in", 2), released("plug-in", 0, "plug-in")},
       AcpiFirmware::LockOwner::None},
      {"waiting for the firmware",
       R"({"acpi": {"global_lock": {"firmware_holds": 2}}})",
       [](Rig&) { ASSERT_TRUE(AcquireGlobalLock(3000)); },
       {lock("pending", "plug-in", 3), released("firmware", 1),
        lock("release_signalled", "firmware", 0), lock("taken", "plug-in", 2)},
       AcpiFirmware::LockOwner::Code},
      {"a second acquire while held waits, and the release signals it",
       "{}",
       [](Rig&) {
         ASSERT_TRUE(AcquireGlobalLock(3000));
         EXPECT_FALSE(AcquireGlobalLock(2));
         ReleaseGlobalLock();
       },
       {lock("taken", "plug-in", 2), lock("pending", "plug-in", 3),
        released("plug-in", 1, "plug-in"), lock("release_signalled", "plug-in", 0)},
       AcpiFirmware::LockOwner::None},
      {"the firmware agent waits for the plug-in, then takes it at the release signal",
       R"({"acpi": {"global_lock": {"firmware_period_ms": 10, "firmware_duration_ms": 4}}})",
       [](Rig& rig) {
         ASSERT_TRUE(AcquireGlobalLock(3000));
         // At 10 ms the agent finds the word at 2 and sets Pending, giving 3. The release at 12 ms
         // signals it, and it takes the lock before ReleaseGlobalLock returns.
         rig.board().Clock().Advance(12);  // the agent wants the lock at 10 ms
         ReleaseGlobalLock();
         EXPECT_EQ(rig.acpi().Owner(), AcpiFirmware::LockOwner::Firmware);
         // The agent's hold lasts 4 ms from the moment it got the lock, so this step ends it and
         // the last event is its release.
         rig.board().Clock().Advance(4);
       },
       {lock("taken", "plug-in", 2), lock("pending", "firmware", 3),
        released("plug-in", 1, "plug-in"), lock("release_signalled", "plug-in", 0),
        lock("taken", "firmware", 2), released("firmware", 0)},
       AcpiFirmware::LockOwner::None},
      {"a plug-in that gives back the firmware's lock is seen doing so",
       R"({"acpi": {"global_lock": {"firmware_holds": "forever"}}})",
       [](Rig&) { ReleaseGlobalLock(); },
       {released("plug-in", 0, "firmware")},
       AcpiFirmware::LockOwner::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.profile);
    const size_t mark = rig.board().Log().Mark();
    c.run(rig);
    EXPECT_EQ(rig.board().Log().Events(mark, "global_lock"), c.events);
    EXPECT_EQ(rig.acpi().Owner(), c.owner);
  }
}

TEST(GlobalLockTest, TheFirmwareAgentHoldsTheLockOnItsSchedule) {
  Rig rig(R"({"acpi": {"global_lock": {"firmware_period_ms": 100, "firmware_duration_ms": 30}}})");
  Board& board = rig.board();
  const uint64_t start = board.Clock().Now();
  // With a period of 100 and a hold of 30 the lock is held from 100 up to but not including 130,
  // and again from 200 to 230.
  const struct {
    uint64_t at;  // board time after the start
    bool held;
  } steps[] = {{99, false}, {100, true}, {129, true}, {130, false}, {200, true}, {230, false}};
  for (const auto& step : steps) {
    // The clock stops 1 ms short and then advances by one, so the state is sampled exactly at each
    // edge: held at 129, free at 130.
    board.Clock().SetNow(start + step.at - 1);
    board.Clock().Advance(1);
    EXPECT_EQ(rig.acpi().Owner() == AcpiFirmware::LockOwner::Firmware, step.held) << step.at;
    EXPECT_EQ(rig.acpi().LockWord(), step.held ? 2u : 0u) << step.at;
  }
  // A long step of board time (a watch interval) passes over whole holds: only the one under
  // way at its end is seen.
  board.Clock().Advance(10000);
  // The holds at 100 and 200 ms make two, and the long step adds just one although it spans a
  // hundred periods.
  EXPECT_EQ(rig.acpi().AgentHolds(), 3u);
  const auto build = [](const char* profile) { Board refused(Profile::Parse(profile, "test")); };
  EXPECT_THROW(
      build(R"({"acpi": {"global_lock": {"firmware_period_ms": 10, "firmware_duration_ms": 10}}})"),
      std::exception)
      << "a hold as long as its period is refused";
}

TEST(GlobalLockTest, NoReachableFacsMeansNoLock) {
  struct Case {
    const char* name;
    const char* profile;
  } cases[] = {
      {"no FACS pointer in the FADT", R"({"acpi": {"facs": null}})"},
      {"FACS unmappable",
       R"({"memory": {"map_failures": [{"base": "0x7E000400", "size": "0x40"}]}})"},
      {"no tables at all",
       R"({"acpi": {"rsdp": null}, "kernel32": {"GetSystemFirmwareTable": false}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.profile);
    // With no lock word to reach the call must fail, and not report a lock that nobody granted.
    EXPECT_FALSE(AcquireGlobalLock(3000));
    const size_t mark = rig.board().Log().Mark();
    ReleaseGlobalLock();
    // The release has no word in which to see a waiter, so it must send no signal.
    EXPECT_EQ(rig.Of<logged::PortWrite>(mark).size(), 0u);
    for (const logged::Map& map : rig.Of<logged::Map>()) {
      EXPECT_GE(map.physical, 0xE0000u) << "never the interrupt vectors at physical 0";
    }
  }
}

}  // namespace
