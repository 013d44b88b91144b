/*
 * Checks the path by which firmware variables are read and written: the plug-in finds a mailbox
 * address in the DSDT, puts a request there, raises an SMI through the FADT's command port and
 * reads the answer back from the same block. The tests follow that path on simulated boards, first
 * in working order, then with one link broken, then from a setup item that caches values. The last
 * ones cover how the board saves and loads its variable store. The plug-in remembers the mailbox
 * once found, so state from one board must not reach the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/firmware/variable_store.h"
#include "board/firmware/variables.h"
#include "board/variable_file.h"
#include "core/plugin_state.h"
#include "platform/variable.h"
#include "tests/items/slot_calls.h"
#include "tests/platform/rig.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace variable_test {

namespace {

using vboard::Access;
namespace logged = vboard::logged;
using vboard::VariableStore;

// The address the default board publishes as RAMB; in the DSDT it is stored low byte first, as 00
// 00 F0 7E.
constexpr uint32_t kMailbox = 0x7EF00000;
constexpr EfiGuid kCpuSetupGuid = {
    0xB08F97FF, 0xE6E8, 0x4193, {0xA9, 0x97, 0x5E, 0x9E, 0x9B, 0x0A, 0xDB, 0x32}};

// The board's own GUID type, needed to look into its store directly; the plug-in's functions take
// EfiGuid. This is the same GUID as SETUP_GUID.
const vboard::Guid kSetupGuid = vboard::Guid::Parse("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
const vboard::Guid kOcmrGuid = vboard::Guid::Parse("A3A3B874-7636-4182-BA1E-F52C584494E3");

std::vector<uint8_t> Bytes(vboard::Board& board, uint64_t physical, size_t n) {
  std::vector<uint8_t> out(n);
  board.Memory().Read(physical, out.data(), n);
  return out;
}

std::vector<vboard::Event> Requests(Rig& rig, size_t mark = 0) {
  return rig.board().Log().Events(mark, "variables");
}

// Looks into the board's store without sending a request, so it shows what was really stored
// whatever the plug-in believes. A missing variable gives 0xEE, which no test expects; an offset
// past the data throws.
uint8_t StoredByte(Rig& rig, const char* name, const vboard::Guid& guid, size_t offset) {
  const VariableStore::Variable* v = rig.Get<VariableStore>().Get(vboard::WideName(name), guid);
  return v ? v->data.at(offset) : 0xEE;
}

// A read as the caller sees it: whether it reached the firmware, and the value word.
struct Answer {
  bool reached;
  uint32_t value;
};
Answer Read(const char16_t* name, EfiGuid guid, uint32_t offset, uint32_t width) {
  // The value starts as a pattern that no test expects, so a read that fails without writing its
  // output shows up. Failed reads are expected to leave 0.
  Answer answer{false, 0xDEADBEEF};
  answer.reached = ReadFirmwareVariable(name, guid, offset, width, &answer.value);
  return answer;
}
// A request that did not arrive is recorded as a failure, but the test goes on with whatever value
// was left.
uint32_t ReadValueOf(const char16_t* name, EfiGuid guid, uint32_t offset, uint32_t width) {
  const Answer answer = Read(name, guid, offset, width);
  EXPECT_TRUE(answer.reached);
  return answer.value;
}

TEST(VariableMailboxTest, AReadCarriesTheRequestAndTheFirmwareAnswersInPlace) {
  Rig rig;
  EXPECT_EQ(ReadValueOf(u"Setup", SETUP_GUID, 2, 1), 1u);

  // 272 bytes are the whole request: four 32-bit words, a 16-byte GUID and 240 bytes for the name.
  const std::vector<uint8_t> request = Bytes(rig.board(), kMailbox, 272);
  // Little-endian words: offset 2, width 1, the answer 1 that the firmware put over the request's
  // value, and the read command 0x80000006.
  const uint8_t head[] = {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x06, 0, 0, 0x80};
  EXPECT_EQ(std::memcmp(request.data(), head, sizeof head), 0) << "offset, width, answer, command";
  // The first three GUID fields are stored low byte first, so EC87D643 becomes 43 D6 87 EC; the
  // last eight bytes keep their written order.
  const uint8_t guid[] = {0x43, 0xD6, 0x87, 0xEC, 0xA4, 0xEB, 0xB5, 0x4B,
                          0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9};
  EXPECT_EQ(std::memcmp(request.data() + 16, guid, 16), 0) << "the GUID's in-memory form";
  const uint8_t name[] = {'S', 0, 'e', 0, 't', 0, 'u', 0, 'p', 0};
  EXPECT_EQ(std::memcmp(request.data() + 32, name, sizeof name), 0);
  // The name starts at 32 and "Setup" takes ten bytes, so from 42 on the terminator and the unused
  // rest of the name field must be zero.
  for (size_t i = 42; i < 272; ++i) {
    ASSERT_EQ(request[i], 0) << "byte " << i;
  }

  // Mailbox written, SMI raised at the FADT's port, mailbox read back.
  const auto log = rig.board().Log().Entries();
  const size_t smi =
      rig.board().Log().FindFirst([](const Access& a) { return a.Is<logged::Smi>(); });
  ASSERT_NE(smi, vboard::AccessLog::npos);
  EXPECT_EQ(log[smi].As<logged::Smi>()->description,
            "variable read Setup offset 2 width 1 -> 0x01");
  // The entries before the SMI are reached by subtraction; without this check an early SMI would
  // wrap the unsigned index.
  ASSERT_GE(smi, 3u);
  const auto* port = log[smi - 1].As<logged::PortWrite>();
  const auto* map = log[smi - 3].As<logged::Map>();
  // The mailbox is mapped, filled and unmapped before the port write that raises the SMI, so the
  // request is complete when the handler runs.
  ASSERT_TRUE(port && map && log[smi - 2].Is<logged::Unmap>());
  EXPECT_EQ(port->port, 0xB2u);
  EXPECT_EQ(port->value, 0x90u);
  EXPECT_EQ(map->physical, kMailbox);
  EXPECT_EQ(map->length, 0x10000u);
  // The handler's event follows the SMI, before the plug-in maps the mailbox again.
  ASSERT_EQ(log.size(), smi + 4);
  ASSERT_TRUE(log[smi + 1].Is<logged::Served>());
  ASSERT_TRUE(log[smi + 2].Is<logged::Map>());
  EXPECT_EQ(log[smi + 1].As<logged::Served>()->event,
            (vboard::Event{"variables",
                           "request",
                           {{"command", "read"},
                            {"name", "Setup"},
                            {"guid", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"},
                            {"offset", 2},
                            {"width", 1},
                            {"value", 1},
                            {"outcome", "served"}}}));
  EXPECT_EQ(log[smi + 2].As<logged::Map>()->physical, kMailbox);

  // The mailbox is known now: the next request goes straight to it.
  const size_t mark = rig.board().Log().Mark();
  EXPECT_EQ(ReadValueOf(u"CpuSetup", kCpuSetupGuid, 21, 1), 1u);
  const auto maps = rig.Of<logged::Map>(mark);
  // One mapping to write the request and one to read the answer. A third would mean that the ACPI
  // tables were searched again.
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].physical, kMailbox);
  EXPECT_EQ(maps[1].physical, kMailbox);
}

TEST(VariableMailboxTest, TheDsdtDecidesWhetherThereIsAMailbox) {
  // Each profile changes one thing on the way to the mailbox. The failing ranges need not touch
  // the bytes in use: 0x7EF08000 lies 0x8000 into the 0x10000-byte mailbox mapping, far beyond the
  // 272-byte request, yet it makes the whole mapping fail.
  struct Case {
    const char* name;
    const char* profile;
    bool found;
  } cases[] = {
      {"RAMB 0x0C 00 00 F0 7E", "{}", true},
      {"the prefix byte is not checked",
       R"({"acpi": {"dsdt": {"names": {"RAMB": {"prefix": "0x0A"}}}}})", true},
      {"without the name operator",
       R"({"acpi": {"dsdt": {"names": {"RAMB": {"name_op": false}}}}})", true},
      {"no RAMB", R"({"acpi": {"dsdt": {"names": {"RAMB": null}}}})", false},
      {"RAMB of 0", R"({"acpi": {"dsdt": {"names": {"RAMB": {"value": 0}}}}})", false},
      {"DSDT shorter than its header", R"({"acpi": {"dsdt": {"length": 20}}})", false},
      {"DSDT longer than the firmware's RAM", R"({"acpi": {"dsdt": {"length": "0x10000000"}}})",
       false},
      {"no RSDP", R"({"acpi": {"rsdp": null}})", false},
      {"FADT unmappable",
       R"({"memory": {"map_failures": [{"base": "0x7E000230", "size": "0x10"}]}})", false},
      {"DSDT unmappable",
       R"({"memory": {"map_failures": [{"base": "0x7E001010", "size": "0x10"}]}})", false},
      {"mailbox unmappable",
       R"({"memory": {"map_failures": [{"base": "0x7EF08000", "size": "0x10"}]}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.profile);
    // The request's value word, noted before the call so that a failed search can be shown to have
    // left the mailbox alone.
    const uint32_t before = rig.board().Memory().Read32(kMailbox + 8);
    const Answer answer = Read(u"Setup", SETUP_GUID, 2, 1);
    EXPECT_EQ(answer.reached, c.found);
    EXPECT_EQ(answer.value, c.found ? 1u : 0u);
    // The SMI is raised by a single port write, so this count shows whether a request was sent at
    // all.
    EXPECT_EQ(rig.board().Log().Count<logged::PortWrite>(), c.found ? 1u : 0u);
    if (!c.found) {
      EXPECT_EQ(rig.board().Memory().Read32(kMailbox + 8), before);
      EXPECT_FALSE(WriteFirmwareVariable(u"Setup", SETUP_GUID, 2, 1, 0));
      EXPECT_EQ(rig.board().Log().Count<logged::Smi>(), 0u);
      EXPECT_EQ(StoredByte(rig, "Setup", kSetupGuid, 2), 1);
    }
  }
}

TEST(VariableMailboxTest, ANameCutByTheEndOfTheDsdtIsNoName) {
  Rig probe;
  const uint32_t dsdt = probe.acpi().DsdtAddress();
  // Offset just past the four value bytes, counted from the start of the table. A DSDT of that
  // length still holds the whole constant, one byte less cuts its last byte, and four less leave
  // the name without a value.
  const uint32_t valueEnd = probe.acpi().DsdtNameValueAddress("RAMB") + 4 - dsdt;
  for (uint32_t length : {valueEnd, valueEnd - 1, valueEnd - 4}) {
    SCOPED_TRACE(length);
    Rig rig(R"({"acpi": {"dsdt": {"length": )" + std::to_string(length) + "}}}");
    EXPECT_EQ(FindVariableMailbox(), length == valueEnd ? kMailbox : VARIABLE_MAILBOX_NOT_FOUND);
  }
}

TEST(VariableMailboxTest, AMissingRambIsSearchedForAgainAtTheNextOperation) {
  Rig rig(R"({"acpi": {"dsdt": {"names": {"RAMB": null}}}})");
  const uint32_t dsdt = rig.acpi().DsdtAddress();
  auto dsdtScans = [&] {
    size_t n = 0;
    for (const logged::Map& map : rig.Of<logged::Map>()) {
      // The comparison adds 0 or 1. Mappings of 44 bytes at the same address are left out of the
      // count.
      n += map.physical == dsdt && map.length != 44;
    }
    return n;
  };
  EXPECT_FALSE(Read(u"Setup", SETUP_GUID, 2, 1).reached);
  const size_t first = dsdtScans();
  EXPECT_GE(first, 1u);
  EXPECT_FALSE(WriteFirmwareVariable(u"Setup", SETUP_GUID, 2, 1, 0));
  // The count must grow: a failed search is not remembered, so a RAMB that appears later can still
  // be found.
  EXPECT_GT(dsdtScans(), first);
}

TEST(VariableMailboxTest, WithoutAnSmiCommandPortTheRequestIsNeverServed) {
  Rig rig(R"({"acpi": {"fadt": {"smi_cmd": 0}}})");
  // The mailbox itself is found here, so this failure comes after the request has been written,
  // unlike those where the search finds nothing.
  const Answer answer = Read(u"Setup", SETUP_GUID, 2, 1);
  EXPECT_FALSE(answer.reached) << "the request sat in the mailbox unserved";
  EXPECT_EQ(answer.value, 0u) << "the 0 it sent";
  EXPECT_FALSE(WriteFirmwareVariable(u"Setup", SETUP_GUID, 2, 1, 0));
  EXPECT_EQ(rig.board().Log().Count<logged::PortWrite>(), 0u);
  EXPECT_EQ(rig.board().Log().Count<logged::Smi>(), 0u);
  EXPECT_EQ(StoredByte(rig, "Setup", kSetupGuid, 2), 1);
  // The write was the last request, and with no SMI nothing has touched its command word since.
  EXPECT_EQ(rig.board().Memory().Read32(kMailbox + 12), VARIABLE_CMD_WRITE)
      << "the request still went into the mailbox";
}

TEST(VariableMailboxTest, ALongNameIsCutToFitTheRequest) {
  Rig rig;
  // A marker in the first byte after the request, to catch a name that runs over.
  rig.board().Memory().Write8(kMailbox + 272, 0xAA);
  std::u16string name(130, u'N');
  EXPECT_TRUE(Read(name.c_str(), SETUP_GUID, 0, 1).reached) << "unknown, but the firmware saw it";
  const std::vector<uint8_t> request = Bytes(rig.board(), kMailbox, 273);
  // The name field has room for 240 / 2 = 120 UTF-16 units. One is kept for the terminator, so 119
  // of the 130 characters remain.
  for (size_t i = 0; i < 119; ++i) {
    ASSERT_EQ(request[32 + 2 * i], 'N') << "character " << i;
  }
  EXPECT_EQ(request[270], 0);
  EXPECT_EQ(request[271], 0) << "the terminator fits";
  EXPECT_EQ(request[272], 0xAA) << "nothing past the request";
  const auto requests = Requests(rig);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].S("name"), std::string(119, 'N')) << "the firmware saw the cut name";
  EXPECT_EQ(requests[0].S("outcome"), "no such variable");
}

TEST(VariableMailboxTest, WhatTheFirmwareAnswersAndStores) {
  // Variables are looked up by name and GUID together: the same name under SETUP_GUID does not
  // exist. A refused request is answered with 0, so a caller cannot tell it from a stored 0; the
  // outcome appears in the board's log alone.
  struct Case {
    const char16_t* name;
    EfiGuid guid;
    // One byte at 63 is served and two are not, so the data is 64 bytes long. At 0xFFFFFFFF,
    // offset plus width would wrap to 3 in 32 bits and seem to fit; the firmware must refuse it
    // all the same.
    uint32_t offset;
    uint32_t width;
    // Multi-byte answers are little-endian: 0x39390408 read at offset 0 has 0x04 as its second
    // byte, the 4 that the first row reads at offset 1.
    uint32_t answer;
    const char* outcome;
  } reads[] = {
      {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", OCMR_GUID, 1, 1, 4, "served"},
      {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", OCMR_GUID, 12, 2, 125, "served"},
      {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", OCMR_GUID, 0, 4, 0x39390408, "served"},
      {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", OCMR_GUID, 63, 1, 0, "served"},
      {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", OCMR_GUID, 63, 2, 0, "past the end of the data"},
      {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", OCMR_GUID, 0xFFFFFFFF, 4, 0,
       "past the end of the data"},
      {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", SETUP_GUID, 1, 1, 0, "no such variable"},
      {u"CpuSetup", kCpuSetupGuid, 21, 3, 0, "width not 1, 2 or 4"},
  };
  Rig rig;
  for (const Case& c : reads) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + c.outcome);
    // A mark for each row, so that the single request expected below is the one this row sent.
    const size_t mark = rig.board().Log().Mark();
    EXPECT_EQ(ReadValueOf(c.name, c.guid, c.offset, c.width), c.answer)
        << "the firmware got the request, whatever it made of it";
    const auto requests = Requests(rig, mark);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].S("command"), "read");
    EXPECT_EQ(requests[0].U("offset"), c.offset);
    EXPECT_EQ(requests[0].U("width"), c.width);
    EXPECT_EQ(requests[0].U("value"), c.answer);
    EXPECT_EQ(requests[0].S("outcome"), c.outcome);
  }

  // The firmware takes `width` bytes of the value; a write it cannot serve changes nothing, and
  // as the firmware answers no write, that one reached it as much as the others.
  EXPECT_TRUE(WriteFirmwareVariable(u"VARSTORE_OCMR_SETTINGS_NAME", OCMR_GUID, 53, 1, 0x1302));
  // Width 2 takes FA 00 from 0x2400FA. The 0x24 would land at 1007, which is why that byte is
  // checked as well.
  EXPECT_TRUE(WriteFirmwareVariable(u"VARSTORE_OCMR_SETTINGS_NAME", OCMR_GUID, 1005, 2, 0x2400FA));
  // Byte 1279 is the last of the data, so two bytes there cross the end. Nothing is stored, not
  // even the byte that would fit.
  EXPECT_TRUE(WriteFirmwareVariable(u"VARSTORE_OCMR_SETTINGS_NAME", OCMR_GUID, 1279, 2, 0xFFFF));
  EXPECT_EQ(StoredByte(rig, "VARSTORE_OCMR_SETTINGS_NAME", kOcmrGuid, 53), 0x02);
  EXPECT_EQ(StoredByte(rig, "VARSTORE_OCMR_SETTINGS_NAME", kOcmrGuid, 54), 0x00);
  EXPECT_EQ(StoredByte(rig, "VARSTORE_OCMR_SETTINGS_NAME", kOcmrGuid, 1005), 0xFA);
  EXPECT_EQ(StoredByte(rig, "VARSTORE_OCMR_SETTINGS_NAME", kOcmrGuid, 1006), 0x00);
  EXPECT_EQ(StoredByte(rig, "VARSTORE_OCMR_SETTINGS_NAME", kOcmrGuid, 1007), 0x00);
  EXPECT_EQ(StoredByte(rig, "VARSTORE_OCMR_SETTINGS_NAME", kOcmrGuid, 1279), 0x00);
  const auto writes = Requests(rig);
  // The log also holds the reads from the table above, so the three writes are counted from its
  // end.
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[writes.size() - 3].U("value"), 0x02u) << "the width's bytes of the value";
  EXPECT_EQ(writes[writes.size() - 2].U("value"), 0x00FAu);
  EXPECT_EQ(writes.back().S("command"), "write");
  EXPECT_EQ(writes.back().S("outcome"), "past the end of the data");
  EXPECT_EQ(ReadValueOf(u"VARSTORE_OCMR_SETTINGS_NAME", OCMR_GUID, 53, 1), 2u);
}

// ---- a variable item when its requests cannot reach the firmware ----

// A board on which no request reaches the firmware, and how a test mends it where the board
// lets it: the mailbox's constant given its name back, the FADT's SMI command port filled in.
// A mapping failure lasts as long as the board.
struct UnreachableFirmware {
  const char* name;
  const char* profile;
  // Null where the fault cannot be mended; a check has to test for that before calling it.
  void (*mend)(Rig&);
};
// The first board keeps the mailbox constant in its DSDT under RAMX, one letter away from RAMB, so
// the mend is a single byte. The last one is mended by writing port 0xB2 to the SMI command field,
// at byte 48 of the FADT.
const UnreachableFirmware kUnreachable[] = {
    {"no RAMB in the DSDT",
     R"({"acpi": {"dsdt": {"names": {"RAMB": null, "RAMX": {"value": "0x7EF00000"}}}}})",
     [](Rig& rig) {
       // Name (RAMX, 0x0C value): the name's last character lies two bytes before the value.
       rig.board().Memory().Write8(rig.acpi().DsdtNameValueAddress("RAMX") - 2, 'B');
     }},
    {"FADT unmappable", R"({"memory": {"map_failures": [{"base": "0x7E000230", "size": "0x10"}]}})",
     nullptr},
    {"DSDT unmappable", R"({"memory": {"map_failures": [{"base": "0x7E001010", "size": "0x10"}]}})",
     nullptr},
    {"mailbox unmappable",
     R"({"memory": {"map_failures": [{"base": "0x7EF08000", "size": "0x10"}]}})", nullptr},
    {"SMI command port 0", R"({"acpi": {"fadt": {"smi_cmd": 0}}})",
     [](Rig& rig) { rig.board().Memory().Write32(rig.acpi().FadtAddress() + 48, 0xB2); }},
};

// "Setup" byte 2, which the board's store holds as 1, the item's default.
ItemDescriptor SetupByte() {
  ItemDescriptor d{};
  d.id = 0x0B070061;
  d.defaultValue = 1;
  return d;
}

// Runs check(rig, item, mend) on a fresh board of each fault, with a fresh item over "Setup"
// byte 2.
template <class Check>
void OnEveryUnreachableBoard(Check check) {
  for (const UnreachableFirmware& fault : kUnreachable) {
    SCOPED_TRACE(fault.name);
    Rig rig(fault.profile);
    // The item is given the descriptor's address, so the descriptor is declared first and outlives
    // it.
    const ItemDescriptor d = SetupByte();
    C_SETUP_ITEM item(&d, 1, 2);
    check(rig, item, fault.mend);
  }
}

TEST(VariableItemFailureTest, AReadThatNeverReachesTheFirmwareFailsAndIsTriedAgain) {
  OnEveryUnreachableBoard([](Rig& rig, C_SETUP_ITEM& item, void (*mend)(Rig&)) {
    // The second attempt is the one that matters: had the first failure been cached, it would
    // leave the log empty.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const size_t mark = rig.board().Log().Mark();
      const ItemStatus status = GetItemOf(item, 0x5555);
      EXPECT_EQ(status.status, STATUS_FAILED) << "attempt " << attempt;
      EXPECT_EQ(status.value, 0u) << "what the read left, as before";
      EXPECT_FALSE(rig.Since(mark).empty()) << "nothing was cached: the read goes out again";
      EXPECT_TRUE(Requests(rig, mark).empty()) << "the firmware saw no request";
    }
    // Leaves the lambda alone; the loop over the boards goes on with the next fault.
    if (mend == nullptr) {
      return;
    }
    mend(rig);
    size_t mark = rig.board().Log().Mark();
    const ItemStatus status = GetItemOf(item);
    EXPECT_EQ(status.status, STATUS_DONE | STATUS_DEFAULT);
    EXPECT_EQ(status.value, 1u);
    // The same item recovers without being built anew, and one request is enough.
    EXPECT_EQ(Requests(rig, mark).size(), 1u);
    mark = rig.board().Log().Mark();
    EXPECT_EQ(GetItemOf(item).value, 1u);
    EXPECT_TRUE(rig.Since(mark).empty()) << "answered from the cache now";
  });
}

TEST(VariableItemFailureTest, AWriteThatNeverReachesTheFirmwareFailsAndCachesNothing) {
  OnEveryUnreachableBoard([](Rig& rig, C_SETUP_ITEM& item, void (*mend)(Rig&)) {
    EXPECT_EQ(SetItemOf(item, 0, OPERATION_APPLY).status, STATUS_FAILED);
    // Without OPERATION_APPLY the call succeeds even on a broken board, but it must not put its 0
    // into the cache either; the read below would otherwise succeed.
    EXPECT_EQ(SetItemOf(item, 0, 0).status, STATUS_DONE) << "nothing to send without apply";
    EXPECT_TRUE(Requests(rig).empty());
    EXPECT_EQ(StoredByte(rig, "Setup", kSetupGuid, 2), 1);
    EXPECT_EQ(GetItemOf(item).status, STATUS_FAILED) << "the value not written is not cached";
    if (mend == nullptr) {
      return;
    }
    mend(rig);
    // The store still holds 1, the default, so the default flag shows that neither earlier 0 was
    // kept.
    EXPECT_EQ(GetItemOf(item).status, STATUS_DONE | STATUS_DEFAULT) << "read from the store";
    EXPECT_EQ(SetItemOf(item, 0, OPERATION_APPLY).status, STATUS_DONE);
    EXPECT_EQ(StoredByte(rig, "Setup", kSetupGuid, 2), 0);
    const size_t mark = rig.board().Log().Mark();
    const ItemStatus status = GetItemOf(item);
    // A write that arrived does update the cache: the 0 comes back with no board access, and
    // without the default flag because the default is 1.
    EXPECT_EQ(status.status, STATUS_DONE);
    EXPECT_EQ(status.value, 0u);
    EXPECT_TRUE(rig.Since(mark).empty());
  });
}

// The mailbox was found and the value cached; then its page stops mapping.
TEST(VariableItemFailureTest, AFailedWriteLeavesTheCachedValueAsItWas) {
  Rig rig;
  const ItemDescriptor d = SetupByte();
  C_SETUP_ITEM item(&d, 1, 2);
  ASSERT_EQ(GetItemOf(item).value, 1u);
  // Fails a range in the middle of the 0x10000-byte mailbox mapping. The plug-in already knows the
  // address, so the write fails at the mailbox and not in the search.
  rig.board().FailMappings(kMailbox + 0x8000, 0x10);
  EXPECT_EQ(SetItemOf(item, 0, OPERATION_APPLY).status, STATUS_FAILED);
  const size_t mark = rig.board().Log().Mark();
  const ItemStatus status = GetItemOf(item);
  // The default flag goes with the value 1; a cache that had taken the 0 would report STATUS_DONE
  // alone.
  EXPECT_EQ(status.status, STATUS_DONE | STATUS_DEFAULT);
  EXPECT_EQ(status.value, 1u);
  EXPECT_TRUE(rig.Since(mark).empty()) << "from the cache, which kept 1";
  EXPECT_EQ(StoredByte(rig, "Setup", kSetupGuid, 2), 1);
}

TEST(VariableStoreTest, WritesPersistInTheBoardDirectory) {
  // The process id keeps test runs that overlap out of each other's directory. What an earlier run
  // with the same id left is removed before the board opens.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vboard-variables-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  {
    auto board = vboard::Board::Open(dir.string());
    // Makes this board the one the plug-in's calls reach while the scope lasts. The reset after it
    // drops a mailbox address remembered from an earlier board.
    vboard::ActiveBoardGuard guard(*board);
    ResetPluginState();
    EXPECT_TRUE(WriteFirmwareVariable(
        u"OsIndications",
        {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}}, 0, 1, 1));
    board->Persist();
  }
  ASSERT_TRUE(std::filesystem::exists(dir / "variables.json"));
  {
    auto board = vboard::Board::Open(dir.string());
    // The second board is a new object over the same directory, so the value can reach it through
    // the saved file alone. Its store is read directly, without the plug-in.
    const VariableStore* store = board->Find<VariableStore>();
    const auto* v =
        store->Get(u"OsIndications", vboard::Guid::Parse("8BE4DF61-93CA-11D2-AA0D-00E098032B8C"));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->data[0], 1) << "read back from variables.json, not from the profile";
    // The file holds the whole set of variables, not just the one that was written.
    EXPECT_EQ(store->All().size(), 12u);
  }
  // A store file that cannot be used stops the board with the file and the place.
  struct Bad {
    const char* text;
    // Part of the expected message: the file's name, then the place in the JSON where there is
    // one.
    const char* expected;
  } bad[] = {
      {R"({"Setup": {"guid": "bad", "size": 1}})", "variables.json: /Setup/guid: \"bad\" is not"},
      {"{bad", "variables.json: malformed JSON"},
      {"[]", "variables.json: /: expected an object"},
  };
  for (const Bad& b : bad) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // board opens it.
    std::ofstream(dir / "variables.json") << b.text;
    // Stays empty if Open does not throw, and the substring check then fails.
    std::string message;
    try {
      vboard::Board::Open(dir.string());
    } catch (const vboard::ProfileError& e) {
      message = e.what();
    }
    EXPECT_THAT(message, ::testing::HasSubstr(b.expected)) << b.text;
  }
  std::filesystem::remove_all(dir);
  // Clears what the plug-in remembered from the board above, so that a later test does not start
  // with it.
  ResetPluginState();
}

}  // namespace

namespace {

// What the store saves loads back as the same store, names beyond ASCII and names that
// collide with the keys of same-named variables included.
TEST(VariableStoreTest, ASavedStoreLoadsBackWhole) {
  // The first two names differ in a single non-ASCII letter, so replacing such letters would merge
  // them. "A" occurs under two GUIDs, once through a "name" field, and the last variable's own
  // name is "A", a space and the second of those GUIDs.
  const char* kText = R"({
    "Se\u00e9tup": {"guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "size": 1, "bytes": {"0": 1}},
    "Se\u00e8tup": {"guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "size": 1, "bytes": {"0": 2}},
    "A": {"guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "size": 1},
    "other": {"name": "A", "guid": "B08F97FF-E6E8-4193-A997-5E9E9B0ADB32", "size": 1},
    "A B08F97FF-E6E8-4193-A997-5E9E9B0ADB32": {
      "guid": "B08F97FF-E6E8-4193-A997-5E9E9B0ADB32", "size": 2}
  })";
  VariableStore store;
  vboard::LoadVariables(store, vboard::ParseJson(kText, "in"), "in", "");
  VariableStore again;
  vboard::LoadVariables(again, vboard::ParseJson(vboard::VariablesJson(store).dump(), "saved"),
                        "saved", "");
  // Names that ran together on saving would leave fewer than five.
  ASSERT_EQ(again.All().size(), 5u) << vboard::VariablesJson(store).dump(2);
  // Walks the original store, so a variable lost on the way is reported by name. The key is a pair
  // of name and GUID; comparing the data covers its size and its bytes.
  for (const auto& [key, variable] : store.All()) {
    const VariableStore::Variable* copy = again.Get(key.first, key.second);
    ASSERT_NE(copy, nullptr) << vboard::NarrowName(key.first);
    EXPECT_EQ(copy->data, variable.data);
  }
}

// The firmware's facts come from what it publishes: a profile that moves RAMB in the DSDT and
// the FADT's SMI command port moves the handler with them.
TEST(VariableMailboxTest, TheHandlerServesTheBlockAndPortTheFirmwarePublishes) {
  Rig rig(R"({"acpi": {"dsdt": {"names": {"RAMB": {"value": "0x7EE80000"}}},
                       "fadt": {"smi_cmd": "0xB0"}}})");
  const auto* handler = rig.board().Find<vboard::VariableMailboxFirmware>();
  ASSERT_NE(handler, nullptr);
  // The handler took its address from the moved RAMB; the read below shows that the plug-in
  // arrives at the same block by its own search.
  EXPECT_EQ(handler->Mailbox(), 0x7EE80000u);
  const size_t mark = rig.board().Log().Mark();
  EXPECT_EQ(ReadValueOf(u"Setup", SETUP_GUID, 2, 1), 1u);
  const auto smis = rig.Of<logged::Smi>(mark);
  ASSERT_EQ(smis.size(), 1u);
  EXPECT_EQ(smis[0].port, 0xB0u);
  ASSERT_EQ(Requests(rig, mark).size(), 1u);
  EXPECT_EQ(Requests(rig, mark)[0].S("outcome"), "served");
  EXPECT_EQ(rig.board().Memory().Read32(0x7EE80000 + 12), 0x80000006u) << "the request is there";
  // The command word at the default address was never written, so neither side fell back to it.
  EXPECT_EQ(rig.board().Memory().Read32(kMailbox + 12), 0u) << "the profile's block is unused";
}

}  // namespace

}  // namespace variable_test
