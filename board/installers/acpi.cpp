// The firmware's ACPI tables and its side of the global lock, from the profile.
#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/firmware/acpi.h"
#include "board/installers/installers.h"
#include "board/profile.h"

namespace vboard {

namespace {

// Turns the profile's ACPI settings into a running firmware model. InstallAcpiFirmware has
// AcpiSettings fill one settings struct, builds the model from it, hands the model to the board
// and routes the board's firmware-table requests to it. Values missing from the profile mostly
// keep the defaults the struct starts with. The checks run before Build, so the model is built
// from settings that have passed them, and the code after each Fail call relies on Fail not
// returning.
bool IsAmlName(const std::string& name) {
  if (name.size() != 4) {
    return false;
  }
  for (size_t i = 0; i < 4; ++i) {
    const char c = name[i];
    const bool lead = (c >= 'A' && c <= 'Z') || c == '_';
    // A digit counts only after the first character: "_S5_" and "PM01" pass, "1ABC" does not.
    if (!lead && !(i > 0 && c >= '0' && c <= '9')) {
      return false;
    }
  }
  return true;
}

// Keeps an absent setting apart from an explicit 0: absent gives nullopt, while a written 0 comes
// back as a value the model can act on.
std::optional<uint32_t> OptionalU32(const Profile& p, const std::string& pointer) {
  if (!p.Has(pointer)) {
    return std::nullopt;
  }
  return p.U32(pointer, 0);
}

AcpiFirmware::Settings AcpiSettings(const Profile& p) {
  AcpiFirmware::Settings s;
  s.oemId = p.String("/acpi/oem_id", s.oemId);
  s.oemTableId = p.String("/acpi/oem_table_id", s.oemTableId);
  s.facs = p.Has("/acpi/facs");
  s.facsAddress = p.U32("/acpi/facs/address", s.facsAddress);
  s.facsGlobalLock = p.U32("/acpi/facs/global_lock", 0);

  s.dsdtAddress = p.U32("/acpi/dsdt/address", s.dsdtAddress);
  s.dsdtLength = OptionalU32(p, "/acpi/dsdt/length");
  if (const nlohmann::json* names = p.Node("/acpi/dsdt/names")) {
    if (!names->is_object()) {
      p.Fail("/acpi/dsdt/names", "expected an object keyed by name");
    }
    for (const auto& [name, entry] : names->items()) {
      // A null entry counts as not there, so the name gets no place in the DSDT and its spelling
      // is not checked.
      if (entry.is_null()) {
        continue;
      }
      const std::string where = "/acpi/dsdt/names/" + name;
      if (!IsAmlName(name)) {
        p.Fail(where, "an AML name is four characters A-Z, 0-9 or _");
      }
      AcpiFirmware::DsdtName n;
      n.name = name;
      n.nameOp = p.Bool(where + "/name_op", true);
      // Read at 32 bits and checked before the cast, so 0x10A is refused rather than cut to 0x0A.
      const uint32_t prefix = p.U32(where + "/prefix", n.prefix);
      if (prefix > 0xFF) {
        p.Fail(where + "/prefix", "not a byte");
      }
      n.prefix = static_cast<uint8_t>(prefix);
      n.value = p.U32(where + "/value", 0);
      s.dsdtNames.push_back(std::move(n));
    }
  }

  s.fadtAddress = p.U32("/acpi/fadt/address", s.fadtAddress);
  s.smiCommandPort = p.U16("/acpi/fadt/smi_cmd", s.smiCommandPort);
  s.pm1aEventBlock = p.U32("/acpi/fadt/pm1a_evt_blk", s.pm1aEventBlock);
  // The whole event block, not just its first port, has to lie inside the 16-bit I/O space, hence
  // the span taken off the limit.
  if (s.pm1aEventBlock > 0xFFFF - Pm1EventBlock::kSpan) {
    p.Fail("/acpi/fadt/pm1a_evt_blk", "not an I/O port");
  }
  s.acpiEnable = p.U8("/acpi/fadt/acpi_enable", s.acpiEnable);
  s.acpiDisable = p.U8("/acpi/fadt/acpi_disable", s.acpiDisable);
  s.fadtSignature = p.String("/acpi/fadt/signature", s.fadtSignature);
  if (s.fadtSignature.size() != 4) {
    p.Fail("/acpi/fadt/signature", "a table signature is four characters");
  }
  s.fadtLength = OptionalU32(p, "/acpi/fadt/length");

  if (const nlohmann::json* extra = p.Node("/acpi/extra_tables")) {
    if (!extra->is_object()) {
      p.Fail("/acpi/extra_tables", "expected an object keyed by signature");
    }
    for (const auto& [sig, entry] : extra->items()) {
      if (entry.is_null()) {
        continue;
      }
      const std::string where = "/acpi/extra_tables/" + sig;
      if (sig.size() != 4) {
        p.Fail(where, "a table signature is four characters");
      }
      // The processor count belongs to the table with signature APIC, the MADT, so it is read and
      // checked only when that table is asked for.
      if (sig == "APIC") {
        s.madtProcessors = p.U32("/acpi/madt/processors", s.madtProcessors);
        if (s.madtProcessors == 0 || s.madtProcessors > 0xFF) {
          p.Fail("/acpi/madt/processors", "1 to 255 processors");
        }
      }
      AcpiFirmware::ExtraTable table;
      table.signature = sig;
      table.address = p.U32(where + "/address", 0);
      table.length = OptionalU32(p, where + "/length");
      // 36 bytes is the standard ACPI table header, so a shorter length could not even hold that.
      // The check runs only if a length was given.
      if (table.length && (*table.length < 36 || *table.length > 0x10000)) {
        p.Fail(where + "/length", "36 to 65536");
      }
      s.extraTables.push_back(std::move(table));
    }
  }
  s.pciWindow = p.U64("/pci/window", s.pciWindow);

  s.rsdtAddress = p.U32("/acpi/rsdt/address", s.rsdtAddress);
  s.rsdtLength = OptionalU32(p, "/acpi/rsdt/length");
  // The RSDP has a default address, but a profile without an RSDP node clears it, so the model
  // sees no address instead of the default.
  if (p.Has("/acpi/rsdp")) {
    s.rsdpAddress = p.U32("/acpi/rsdp/address", *s.rsdpAddress);
  } else {
    s.rsdpAddress.reset();
  }

  s.gblEn = p.Bool("/acpi/pm1a/gbl_en", s.gblEn);
  s.smiEnable = p.U32("/acpi/pm1a/smi_enable", s.smiEnable);

  // Takes either the word "forever" or a number of attempts. Any other string goes on to U64,
  // which reads the node as a number.
  if (const nlohmann::json* hold = p.Node("/acpi/global_lock/firmware_holds")) {
    if (hold->is_string() && hold->get<std::string>() == "forever") {
      s.firmwareHoldsForever = true;
    } else {
      s.firmwareHoldAttempts = p.U64("/acpi/global_lock/firmware_holds", 0);
    }
  }
  s.firmwarePeriodMs = p.U64("/acpi/global_lock/firmware_period_ms", s.firmwarePeriodMs);
  s.firmwareDurationMs = p.U64("/acpi/global_lock/firmware_duration_ms", s.firmwareDurationMs);
  // A period of 0 skips this check. Otherwise the firmware must let go of the lock within each
  // period: with a period of 100, durations 1 to 99 pass and 100 fails.
  if (s.firmwarePeriodMs != 0 &&
      (s.firmwareDurationMs == 0 || s.firmwareDurationMs >= s.firmwarePeriodMs)) {
    p.Fail("/acpi/global_lock/firmware_duration_ms", "1 ms to less than the period");
  }
  return s;
}

}  // namespace

void InstallAcpiFirmware(Board& board) {
  if (!board.GetProfile().Has("/acpi")) {
    return;
  }
  auto acpi = std::make_unique<AcpiFirmware>(board);
  acpi->Build(AcpiSettings(board.GetProfile()));
  // Taken before the move, which empties the unique_ptr but leaves the model at the same address.
  // The provider below uses this pointer, so it is valid only while the board keeps the model.
  AcpiFirmware* model = acpi.get();
  board.Add(std::move(acpi));
  board.firmwareTableProvider = [model](uint32_t provider, uint32_t table, void* buffer,
                                        uint32_t size) {
    return model->ProvideTable(provider, table, buffer, size);
  };
}

}  // namespace vboard
