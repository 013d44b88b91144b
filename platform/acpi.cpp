#include "platform/acpi.h"

#include "platform/acpi_cache.h"

#include "platform/driver.h"
#include "platform/hardware.h"
#include "platform/mapping.h"

namespace {

// The BIOS area that holds the RSDP on legacy-compatible firmware.
constexpr uint32_t kRsdpAreaBase = 0xE0000;
constexpr uint32_t kRsdpAreaLength = 0x20000;
constexpr uint32_t kRsdpRsdtAddress = 16;
constexpr uint32_t kRsdpUsedLength = kRsdpRsdtAddress + 4;

constexpr uint32_t kHeaderLength = 36;
constexpr uint32_t kTableLength = 4;
constexpr uint32_t kRsdtMaxEntries = 256;
constexpr uint32_t kRsdtMapLength = kHeaderLength + 4 * kRsdtMaxEntries;  // 1060

constexpr uint32_t kFadtDsdt = 40;
constexpr uint32_t kFadtDsdtProbeLength = kFadtDsdt + 4;  // 44

constexpr uint32_t kFirmwareTableProviderAcpi = 0x41435049;  // 'ACPI'

constexpr uint32_t kFacp = AcpiSignature("FACP");

uint32_t g_rsdtAddress;  // process-wide, filled on first success

bool FindRsdt() {
  ScopedMapping area(kRsdpAreaBase, kRsdpAreaLength);
  if (!area) {
    return false;
  }
  const int32_t at = FindPattern(area.Bytes(), kRsdpAreaLength, u"RSD PTR");
  // An RSDP too close to the end of the area to hold its RSDT address is no RSDP.
  if (at < 0 || static_cast<uint32_t>(at) > kRsdpAreaLength - kRsdpUsedLength) {
    return false;
  }
  g_rsdtAddress = Word32(area.Bytes(), static_cast<uint32_t>(at) + kRsdpRsdtAddress);
  return true;
}

bool SignatureAt(uint32_t table, uint32_t signature, bool* mapped) {
  ScopedMapping header(table, kHeaderLength);
  *mapped = static_cast<bool>(header);
  return header && Word32(header.Bytes(), 0) == signature;
}

// A table whose DSDT pointer (FADT offset 40) leads to a table that calls itself "DSDT".
bool PointsToDsdt(uint32_t table, bool* mapped) {
  ScopedMapping probe(table, kFadtDsdtProbeLength);
  *mapped = static_cast<bool>(probe);
  if (!probe) {
    return false;
  }
  ScopedMapping dsdt(Word32(probe.Bytes(), kFadtDsdt), kHeaderLength);
  return dsdt && CompareBytes(dsdt.Bytes(), "DSDT", 4) == 0;
}

}  // namespace

uint32_t FindAcpiTable(uint32_t signature) {
  if (g_rsdtAddress == 0 && !FindRsdt()) {
    return 0;
  }
  ScopedMapping rsdt(g_rsdtAddress, kRsdtMapLength);
  if (!rsdt) {
    return 0;
  }
  uint32_t entries = (Word32(rsdt.Bytes(), kTableLength) - kHeaderLength) / 4;
  if (entries > kRsdtMaxEntries) {
    entries = kRsdtMaxEntries;
  }
  auto entry = [&rsdt](uint32_t i) { return Word32(rsdt.Bytes(), kHeaderLength + 4 * i); };

  for (uint32_t i = 0; i < entries; ++i) {
    bool mapped = false;
    if (SignatureAt(entry(i), signature, &mapped)) {
      return entry(i);
    }
    if (!mapped) {
      break;
    }
  }
  // Firmware that names its FADT otherwise: the FADT is the table that points to the DSDT.
  if (signature == kFacp) {
    for (uint32_t i = 0; i < entries; ++i) {
      bool mapped = false;
      if (PointsToDsdt(entry(i), &mapped)) {
        return entry(i);
      }
      if (!mapped) {
        break;
      }
    }
  }
  return 0;
}

bool CopyAcpiTable(uint32_t signature, void* buffer, uint32_t bufferSize) {
  void* kernel32 = LoadLibraryA("kernel32.dll");
  if (!kernel32) {
    return false;
  }
  auto getTable = reinterpret_cast<GetSystemFirmwareTableFn>(
      GetProcAddress(kernel32, "GetSystemFirmwareTable"));
  if (getTable) {
    const uint32_t written = getTable(kFirmwareTableProviderAcpi, signature, buffer, bufferSize);
    return written != 0 && written <= bufferSize;
  }
  const uint32_t table = FindAcpiTable(signature);
  if (table == 0) {
    return false;
  }
  // The length word must lie inside the mapping even for a tiny buffer.
  ScopedMapping mapped(table, bufferSize < kTableLength + 4 ? kTableLength + 4 : bufferSize);
  if (!mapped) {
    return false;
  }
  uint32_t length = Word32(mapped.Bytes(), kTableLength);
  if (length > bufferSize) {
    length = bufferSize;
  }
  CopyBytes(buffer, mapped.Bytes(), length);
  return true;
}

namespace acpi_cache {
uint16_t g_pm1aEventPort;
uint32_t g_facsAddress;
uint8_t g_fadtCopy[kFadtCopySize];
}  // namespace acpi_cache

void ResetAcpiCaches() {
  using namespace acpi_cache;
  g_rsdtAddress = 0;
  g_pm1aEventPort = 0;
  g_facsAddress = 0;
  FillBytes(g_fadtCopy, 0, kFadtCopySize);
}
