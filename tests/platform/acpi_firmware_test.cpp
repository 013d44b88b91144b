// The board's firmware models as the system finds them: the ACPI tables, the firmware-table
// provider, the PM1a block, PCI configuration space and the profile's checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "board/firmware/acpi.h"
#include "platform/driver.h"
#include "platform/hardware.h"
#include "tests/platform/rig.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace acpi_firmware_test {

namespace {

using vboard::Pm1EventBlock;

// Goes to the board's memory directly, not through a plug-in mapping.
std::vector<uint8_t> Bytes(vboard::Board& board, uint64_t physical, size_t n) {
  std::vector<uint8_t> out(n);
  board.Memory().Read(physical, out.data(), n);
  return out;
}

// The sum is cut to its low byte, because an ACPI checksum makes the covered bytes add up to 0
// modulo 256.
uint8_t Sum(const std::vector<uint8_t>& bytes) {
  return static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// Little-endian dword. The top byte is cast before the shift, since a byte of 0x80 or more
// promoted to int would be shifted into the sign bit.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

TEST(AcpiFirmwareTest, TablesAreLaidOutWithValidChecksumsAndTheirPointers) {
  Rig rig;
  vboard::Board& board = rig.board();
  // These 20 bytes are the part that the RSDP's first checksum covers; the RSDT address is the
  // dword at offset 16.
  const auto rsdp = Bytes(board, rig.acpi().RsdpAddress(), 20);
  EXPECT_EQ(std::string(rsdp.begin(), rsdp.begin() + 8), "RSD PTR ");
  EXPECT_EQ(Sum(rsdp), 0);
  EXPECT_EQ(Word(rsdp, 16), rig.acpi().RsdtAddress());

  for (const auto& table : rig.acpi().Tables()) {
    if (table.signature == "FACS") {
      continue;  // the FACS carries no checksum
    }
    SCOPED_TRACE(table.signature);
    // The header's length field at offset 4 says how many bytes the checksum covers.
    const uint32_t length = board.Memory().Read32(table.address + 4);
    EXPECT_EQ(Sum(Bytes(board, table.address, length)), 0);
  }
  // A 36-byte header and four entries of 4 bytes make 52 bytes, with the FADT as the last entry.
  const auto rsdt = Bytes(board, rig.acpi().RsdtAddress(), 36 + 16);
  EXPECT_EQ(Word(rsdt, 4), 36u + 16u);
  EXPECT_THAT(
      (std::vector<uint32_t>{Word(rsdt, 36), Word(rsdt, 40), Word(rsdt, 44), Word(rsdt, 48)}),
      ::testing::ElementsAre(0x7E000800u, 0x7E000900u, 0x7E000A00u, rig.acpi().FadtAddress()));

  // Reading 60 bytes is just enough for the last field checked here, the PM1a event block address
  // at offsets 56 to 59.
  const auto fadt = Bytes(board, rig.acpi().FadtAddress(), 60);
  EXPECT_EQ(Word(fadt, 36), rig.acpi().FacsAddress());
  EXPECT_EQ(Word(fadt, 40), rig.acpi().DsdtAddress());
  EXPECT_EQ(Word(fadt, 48), 0xB2u);
  EXPECT_EQ(Word(fadt, 56), 0x1800u);
  EXPECT_EQ(board.Memory().Read32(rig.acpi().FacsAddress()), AcpiSignature("FACS"));

  // Name (RAMB, 0x7EF00000): NameOp, the name, the DWord prefix, the value.
  const uint32_t value = rig.acpi().DsdtNameValueAddress("RAMB");
  // The lookup returns the address of the value itself, so the object starts 6 bytes earlier: one
  // for NameOp, four for the name and one for the prefix. 0x7EF00000 is stored low byte first.
  const auto aml = Bytes(board, value - 6, 10);
  EXPECT_THAT(aml, ::testing::ElementsAre(0x08, 'R', 'A', 'M', 'B', 0x0C, 0x00, 0x00, 0xF0, 0x7E));
}

TEST(AcpiFirmwareTest, DsdtNamesComeFromTheProfileInTheirForm) {
  Rig rig(R"({"acpi": {"dsdt": {"names": {"QOLT": {"value": "0x7ED00000", "name_op": false},
                                          "ANVM": {"value": "0x12345678"}}}}})");
  // With name_op false the object starts only 5 bytes before its value.
  const uint32_t qolt = rig.acpi().DsdtNameValueAddress("QOLT");
  EXPECT_THAT(Bytes(rig.board(), qolt - 5, 9),
              ::testing::ElementsAre('Q', 'O', 'L', 'T', 0x0C, 0x00, 0x00, 0xD0, 0x7E));
  // ANVM comes first (names are laid out in name order) and ends right before QOLT.
  EXPECT_EQ(rig.acpi().DsdtNameValueAddress("ANVM") + 4, qolt - 5) << "no NameOp before QOLT";
  EXPECT_EQ(rig.board().Memory().Read32(rig.acpi().DsdtNameValueAddress("ANVM")), 0x12345678u);
  EXPECT_NE(rig.acpi().DsdtNameValueAddress("RAMB"), 0u) << "the other fragments' names stay";
}

TEST(AcpiFirmwareTest, TheFirmwareTableProviderAnswersAsWindowsDoes) {
  Rig rig;
  // A row without a buffer passes null with size 0. A size of 276 is just enough for the FADT,
  // while 275 copies nothing and still returns 276.
  struct Case {
    uint32_t provider;
    const char* table;
    uint32_t size;
    bool buffer;
    uint32_t answer;
    bool copied;
  } cases[] = {
      {0x41435049, "FACP", 4096, true, 276, true},
      {0x41435049, "FACP", 276, true, 276, true},
      {0x41435049, "FACP", 275, true, 276, false},  // too small: the size it needs
      {0x41435049, "FACP", 0, false, 276, false},   // no buffer: the size it needs
      {0x41435049, "FACS", 4096, true, 64, true},
      {0x41435049, "DSDT", 4096, true, 0, true},  // its own length
      {0x41435049, "SSDT", 4096, true, 0, false},
      {0x52534D42, "FACP", 4096, true, 0, false},  // 'RSMB'
  };
  auto* getTable = reinterpret_cast<GetSystemFirmwareTableFn>(
      GetProcAddress(LoadLibraryA("kernel32.dll"), "GetSystemFirmwareTable"));
  ASSERT_NE(getTable, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " size " + std::to_string(c.size));
    std::vector<uint8_t> buffer(4096, 0xEE);
    const uint32_t answer =
        getTable(c.provider, AcpiSignature(*reinterpret_cast<const char(*)[5]>(c.table)),
                 c.buffer ? buffer.data() : nullptr, c.size);
    // The DSDT's size depends on the names in the profile, so the answer is compared with the
    // length in its header and the 0 in its row is not used.
    if (std::string(c.table) == "DSDT") {
      EXPECT_EQ(answer, rig.board().Memory().Read32(rig.acpi().DsdtAddress() + 4));
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    // The first byte of a copied table is a signature letter, so it can't equal the 0xEE filler.
    EXPECT_EQ(buffer[0] != 0xEE, c.copied);
  }
  Rig absent(R"({"kernel32": {"GetSystemFirmwareTable": false}})");
  EXPECT_EQ(GetProcAddress(LoadLibraryA("kernel32.dll"), "GetSystemFirmwareTable"), nullptr);
}

TEST(AcpiFirmwareTest, Pm1aStatusIsWriteOneToClearAndBiosReleaseSetsGlobalStatus) {
  Rig rig;
  Pm1EventBlock& pm1 = *rig.acpi().Pm1a();
  // The low 16 bits are the status half and the high 16 the enable half, so bit 5 of the enable
  // half shows up as bit 21 of the dword.
  EXPECT_EQ(ReadPortDword(0x1800), 0x00200000u) << "GBL_EN in the enable half";
  // The write sets bit 7 over 0x03. That bit is a trigger: it raises the global status and is not
  // stored, so the port reads 0x03 again.
  WritePortByte(0x1830, 0x83);  // BIOS_RLS with the other SMI enables kept
  EXPECT_EQ(pm1.Status(), Pm1EventBlock::kGblSts);
  EXPECT_EQ(ReadPortByte(0x1830), 0x03) << "BIOS_RLS reads back 0";
  EXPECT_EQ(pm1.ReleaseSignals(), 1u);
  WritePortByte(0x1800, 0x00);
  EXPECT_EQ(pm1.Status(), Pm1EventBlock::kGblSts) << "writing 0 clears nothing";
  // Bit 5 is the global status bit, and writing it as 1 clears it.
  WritePortByte(0x1800, 0x20);
  EXPECT_EQ(pm1.Status(), 0);
  // Clearing the enable byte makes the whole dword 0 only because the status half was cleared just
  // before.
  WritePortByte(0x1802, 0x00);
  EXPECT_EQ(ReadPortDword(0x1800), 0u);
  WritePortByte(0x1804, 0x55);  // PM1a control: a plain register
  EXPECT_EQ(ReadPortByte(0x1804), 0x55);
}

TEST(AcpiFirmwareTest, BadProfilesAreRefusedWithThePlace) {
  // The first two rows miss the area on either side: 0xD0000 lies below its start at 0xE0000, and
  // 20 bytes from 0xFFFF0 would end at 0x100004, past 1 MB.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"acpi": {"rsdp": {"address": "0xD0000"}}})", "/acpi/rsdp/address: the RSDP lies in"},
      {R"({"acpi": {"rsdp": {"address": "0xFFFF0"}}})", "/acpi/rsdp/address"},
      {R"({"acpi": {"dsdt": {"names": {"RAM": {"value": 1}}}}})", "/acpi/dsdt/names/RAM: an AML"},
      {R"({"acpi": {"fadt": {"signature": "FAC"}}})", "/acpi/fadt/signature"},
      {R"({"acpi": {"dsdt": {"address": "0x90000000"}}})", "the DSDT table at 0x90000000"},
      {R"({"pci": {"functions": {"01:00.0": {}}}})", "/pci/functions/01:00.0: a function on bus 0"},
      {R"({"variables": {"Setup": {"guid": "EC87D643"}}})", "/variables/Setup/guid"},
      {R"({"variables": {"X": {"guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "size": 2,
                                "bytes": {"2": 1}}}})",
       "/variables/X/bytes/2: an offset inside"},
      {R"({"variables": {"X": {"guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "size": 2,
                                "bytes": {"1": 256}}}})",
       "/variables/X/bytes/1: expected a byte"},
      {R"({"mmio": {"pages": {"odd": {"base": "0xFED00010"}}}})", "/mmio/pages/odd/base"},
  };
  for (const Case& c : cases) {
    // If no ProfileError is thrown the message stays empty and the substring check fails, so an
    // accepted profile is caught as well.
    std::string message;
    try {
      vboard::Board board(vboard::Profile::Parse(c.text, "bad.json"));
    } catch (const vboard::ProfileError& e) {
      message = e.what();
    }
    EXPECT_THAT(message, ::testing::HasSubstr(c.expected)) << c.text;
  }
}

TEST(IgdProbeTest, TheHostBridgeRegistersDecideAndAreTraced) {
  // Each register can veto alone: 0x1C2 differs from 0x1C0 by bit 1 being set, and 0xA1 from 0xB1
  // by bit 4 being clear. When configuration space can't be mapped, both registers trace as 0 and
  // the answer is also 0.
  struct Case {
    const char* profile;
    uint8_t enabled;
    const char* reg50;
    const char* reg54;
  } cases[] = {
      {"{}", 1, "Reg50 = 0x1C0.\r\n", "Reg54 = 0xB1.\r\n"},
      {R"({"pci": {"functions": {"00:00.0": {"registers": {"0x50": "0x1C2"}}}}})", 0,
       "Reg50 = 0x1C2.\r\n", "Reg54 = 0xB1.\r\n"},
      {R"({"pci": {"functions": {"00:00.0": {"registers": {"0x54": "0xA1"}}}}})", 0,
       "Reg50 = 0x1C0.\r\n", "Reg54 = 0xA1.\r\n"},
      {R"({"memory": {"map_failures": [{"base": "0xC0000000", "size": "0x1000"}]}})", 0,
       "Reg50 = 0x0.\r\n", "Reg54 = 0x0.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Rig rig(c.profile);
    // The filler shows that the answer is written even when it is 0.
    uint8_t enabled = 0xEE;
    IsIgdEnabled(&enabled);
    EXPECT_EQ(enabled, c.enabled);
    // Exactly two traces are allowed, the register at 0x50 before the one at 0x54.
    EXPECT_THAT(rig.board().Debug().Texts(), ::testing::ElementsAre(c.reg50, c.reg54));
  }

  // A null entry removes the function from the bus, and the read of an absent PCI function gives
  // all ones, 0xFFFF.
  struct Vendor {
    const char* profile;
    uint16_t id;
    const char* trace;
  } vendors[] = {
      {"{}", 0x8086, "IGD Present = 0x8086.\r\n"},
      {R"({"pci": {"functions": {"00:02.0": null}}})", 0xFFFF, "IGD Present = 0xFFFF.\r\n"},
  };
  for (const Vendor& v : vendors) {
    Rig rig(v.profile);
    uint16_t id = 0;
    ReadIgdVendorId(&id);
    EXPECT_EQ(id, v.id);
    EXPECT_THAT(rig.board().Debug().Texts(), ::testing::ElementsAre(v.trace));
  }
}

}  // namespace

}  // namespace acpi_firmware_test
