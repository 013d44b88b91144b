#include "platform/acpi.h"

#include "platform/driver.h"
#include "platform/hardware.h"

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

constexpr uint32_t kFadtFirmwareCtrl = 36;
constexpr uint32_t kFadtDsdt = 40;
constexpr uint32_t kFadtPm1aEventBlock = 56;
constexpr uint32_t kFadtDsdtProbeLength = kFadtDsdt + 4;  // 44

constexpr uint32_t kFacsMapLength = 24;
constexpr uint32_t kFacsGlobalLock = 16;
constexpr uint32_t kLockPending = 1u << 0;
constexpr uint32_t kLockOwned = 1u << 1;

// PM1a event block: status at +0, enable at +2; a dword read sees enable in its high half.
constexpr uint32_t kPm1Status = 0;
constexpr uint32_t kPm1Enable = 2;
constexpr uint32_t kGblEnInDword = 1u << 21;
constexpr uint8_t kGblEn = 1u << 5;
constexpr uint8_t kGblSts = 1u << 5;
// The chipset's SMI enable register; writing bit 7 tells the operating system that the lock
// it waits for was released.
constexpr uint32_t kSmiEnable = 0x30;
constexpr uint8_t kBiosRelease = 1u << 7;

constexpr uint32_t kFirmwareTableProviderAcpi = 0x41435049;  // 'ACPI'
constexpr uint32_t kFadtCopySize = 4096;

constexpr uint32_t kFacp = AcpiSignature("FACP");

// Process-wide caches, filled on first success.
uint32_t g_rsdtAddress;
uint16_t g_pm1aEventPort;
uint32_t g_facsAddress;
uint8_t g_fadtCopy[kFadtCopySize];

uint32_t Word32(const void* base, uint32_t offset) {
  const auto* p = static_cast<const uint8_t*>(base) + offset;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A mapping that is released when it goes out of scope.
class ScopedMapping {
 public:
  ScopedMapping(uint32_t physical, uint32_t length)
      : linear_(static_cast<uint8_t*>(MapPhysical(physical, length, &handle_))) {}
  ~ScopedMapping() {
    if (linear_) UnmapPhysical(handle_, linear_);
  }
  ScopedMapping(const ScopedMapping&) = delete;
  ScopedMapping& operator=(const ScopedMapping&) = delete;
  explicit operator bool() const { return linear_ != nullptr; }
  uint8_t* Bytes() const { return linear_; }

 private:
  DriverHandle handle_ = 0;
  uint8_t* linear_;
};

bool FindRsdt() {
  ScopedMapping area(kRsdpAreaBase, kRsdpAreaLength);
  if (!area) return false;
  const int32_t at = FindPattern(area.Bytes(), kRsdpAreaLength, u"RSD PTR");
  // An RSDP too close to the end of the area to hold its RSDT address is no RSDP.
  if (at < 0 || static_cast<uint32_t>(at) > kRsdpAreaLength - kRsdpUsedLength) return false;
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
  if (!probe) return false;
  ScopedMapping dsdt(Word32(probe.Bytes(), kFadtDsdt), kHeaderLength);
  return dsdt && CompareBytes(dsdt.Bytes(), "DSDT", 4) == 0;
}

bool FacsAddress(uint32_t* facs) {
  if (g_facsAddress == 0) {
    if (!CopyAcpiTable(kFacp, g_fadtCopy, kFadtCopySize)) return false;
    g_facsAddress = Word32(g_fadtCopy, kFadtFirmwareCtrl);
  }
  // A FADT without a 32-bit FACS pointer has no lock word the plug-in can reach.
  *facs = g_facsAddress;
  return g_facsAddress != 0;
}

void SetPortBits(uint32_t port, uint8_t bits) {
  WritePortByte(port, ReadPortByte(port) | bits);
}

}  // namespace

uint32_t FindAcpiTable(uint32_t signature) {
  if (g_rsdtAddress == 0 && !FindRsdt()) return 0;
  ScopedMapping rsdt(g_rsdtAddress, kRsdtMapLength);
  if (!rsdt) return 0;
  uint32_t entries = (Word32(rsdt.Bytes(), kTableLength) - kHeaderLength) / 4;
  if (entries > kRsdtMaxEntries) entries = kRsdtMaxEntries;
  auto entry = [&rsdt](uint32_t i) { return Word32(rsdt.Bytes(), kHeaderLength + 4 * i); };

  for (uint32_t i = 0; i < entries; ++i) {
    bool mapped = false;
    if (SignatureAt(entry(i), signature, &mapped)) return entry(i);
    if (!mapped) break;
  }
  // Firmware that names its FADT otherwise: the FADT is the table that points to the DSDT.
  if (signature == kFacp) {
    for (uint32_t i = 0; i < entries; ++i) {
      bool mapped = false;
      if (PointsToDsdt(entry(i), &mapped)) return entry(i);
      if (!mapped) break;
    }
  }
  return 0;
}

bool CopyAcpiTable(uint32_t signature, void* buffer, uint32_t bufferSize) {
  void* kernel32 = LoadLibraryA("kernel32.dll");
  if (!kernel32) return false;
  auto getTable = reinterpret_cast<GetSystemFirmwareTableFn>(
      GetProcAddress(kernel32, "GetSystemFirmwareTable"));
  if (getTable) {
    const uint32_t written = getTable(kFirmwareTableProviderAcpi, signature, buffer, bufferSize);
    return written != 0 && written <= bufferSize;
  }
  const uint32_t table = FindAcpiTable(signature);
  if (table == 0) return false;
  // The length word must lie inside the mapping even for a tiny buffer.
  ScopedMapping mapped(table, bufferSize < kTableLength + 4 ? kTableLength + 4 : bufferSize);
  if (!mapped) return false;
  uint32_t length = Word32(mapped.Bytes(), kTableLength);
  if (length > bufferSize) length = bufferSize;
  CopyBytes(buffer, mapped.Bytes(), length);
  return true;
}

uint16_t GetPm1aEventPort() {
  if (g_pm1aEventPort == 0 && CopyAcpiTable(kFacp, g_fadtCopy, kFadtCopySize)) {
    g_pm1aEventPort = static_cast<uint16_t>(Word32(g_fadtCopy, kFadtPm1aEventBlock));
  }
  return g_pm1aEventPort;
}

bool WaitGlobalLockEnabled(uint32_t attempts) {
  const uint16_t port = GetPm1aEventPort();
  if (port == 0) return false;
  uint32_t left = attempts;
  while ((ReadPortDword(port) & kGblEnInDword) == 0) {
    Sleep(1);
    if (attempts != 0) {
      if (left == 0) return false;
      --left;
    }
  }
  return true;
}

bool AcquireGlobalLock(uint32_t attempts) {
  if (!WaitGlobalLockEnabled(10000)) return false;
  uint32_t facs = 0;
  if (!FacsAddress(&facs)) return false;
  ScopedMapping mapped(facs, kFacsMapLength);
  if (!mapped) return false;
  auto* lock = reinterpret_cast<uint32_t*>(mapped.Bytes() + kFacsGlobalLock);

  // While someone else owns the lock we keep Pending set, so that the owner signals its
  // release; the exchange from 0 to Owned is what takes it.
  uint32_t seen = __atomic_load_n(lock, __ATOMIC_SEQ_CST);
  uint32_t left = attempts;
  for (;;) {
    if (attempts != 0) {
      if (left == 0) return false;
      --left;
    }
    const uint32_t expected = seen;
    const uint32_t desired = (expected & kLockOwned) ? (kLockOwned | kLockPending) : kLockOwned;
    seen = expected;
    __atomic_compare_exchange_n(lock, &seen, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    if (seen == expected && (expected & kLockOwned) == 0) return true;
    Sleep(1);
  }
}

void ReleaseGlobalLock() {
  uint32_t facs = 0;
  if (!FacsAddress(&facs)) return;
  ScopedMapping mapped(facs, kFacsMapLength);
  if (!mapped) return;
  auto* lock = reinterpret_cast<uint32_t*>(mapped.Bytes() + kFacsGlobalLock);
  uint32_t old = __atomic_load_n(lock, __ATOMIC_SEQ_CST);
  while (!__atomic_compare_exchange_n(lock, &old, old & ~(kLockOwned | kLockPending), false,
                                      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
  // Another agent waits for the lock: tell it that the lock is free.
  if ((old & kLockPending) == 0) return;
  const uint16_t port = GetPm1aEventPort();
  if (port != 0) {
    SetPortBits(port + kPm1Enable, kGblEn);
    SetPortBits(port + kPm1Status, kGblSts);
    SetPortBits(port + kSmiEnable, kBiosRelease);
  }
}

void ResetAcpiCaches() {
  g_rsdtAddress = 0;
  g_pm1aEventPort = 0;
  g_facsAddress = 0;
  FillBytes(g_fadtCopy, 0, kFadtCopySize);
}
