// The ACPI global lock and the PM1a event block it is signalled through.
#include "platform/acpi.h"
#include "platform/acpi_cache.h"
#include "platform/driver.h"
#include "platform/hardware.h"
#include "platform/mapping.h"

using namespace acpi_cache;

namespace {

constexpr uint32_t kFadtFirmwareCtrl = 36;
constexpr uint32_t kFadtPm1aEventBlock = 56;
constexpr uint32_t kFacp = AcpiSignature("FACP");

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

bool FacsAddress(uint32_t* facs) {
  if (g_facsAddress == 0) {
    if (!CopyAcpiTable(kFacp, g_fadtCopy, kFadtCopySize)) {
      return false;
    }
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

uint16_t GetPm1aEventPort() {
  if (g_pm1aEventPort == 0 && CopyAcpiTable(kFacp, g_fadtCopy, kFadtCopySize)) {
    g_pm1aEventPort = static_cast<uint16_t>(Word32(g_fadtCopy, kFadtPm1aEventBlock));
  }
  return g_pm1aEventPort;
}

bool WaitGlobalLockEnabled(uint32_t attempts) {
  const uint16_t port = GetPm1aEventPort();
  if (port == 0) {
    return false;
  }
  uint32_t left = attempts;
  while ((ReadPortDword(port) & kGblEnInDword) == 0) {
    Sleep(1);
    if (attempts != 0) {
      if (left == 0) {
        return false;
      }
      --left;
    }
  }
  return true;
}

bool AcquireGlobalLock(uint32_t attempts) {
  if (!WaitGlobalLockEnabled(10000)) {
    return false;
  }
  uint32_t facs = 0;
  if (!FacsAddress(&facs)) {
    return false;
  }
  ScopedMapping mapped(facs, kFacsMapLength);
  if (!mapped) {
    return false;
  }
  auto* lock = reinterpret_cast<uint32_t*>(mapped.Bytes() + kFacsGlobalLock);

  // While someone else owns the lock we keep Pending set, so that the owner signals its
  // release; the exchange from 0 to Owned is what takes it. Each attempt starts from a fresh
  // reading of the word: an owner that released between two attempts leaves 0, which the next
  // attempt must see, not the 3 that the previous exchange found.
  uint32_t left = attempts;
  for (;;) {
    if (attempts != 0) {
      if (left == 0) {
        return false;
      }
      --left;
    }
    const uint32_t expected = __atomic_load_n(lock, __ATOMIC_SEQ_CST);
    const uint32_t desired = (expected & kLockOwned) ? (kLockOwned | kLockPending) : kLockOwned;
    uint32_t seen = expected;
    __atomic_compare_exchange_n(lock, &seen, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    if (seen == expected && (expected & kLockOwned) == 0) {
      return true;
    }
    Sleep(1);
  }
}

void ReleaseGlobalLock() {
  uint32_t facs = 0;
  if (!FacsAddress(&facs)) {
    return;
  }
  ScopedMapping mapped(facs, kFacsMapLength);
  if (!mapped) {
    return;
  }
  auto* lock = reinterpret_cast<uint32_t*>(mapped.Bytes() + kFacsGlobalLock);
  uint32_t old = __atomic_load_n(lock, __ATOMIC_SEQ_CST);
  while (!__atomic_compare_exchange_n(lock, &old, old & ~(kLockOwned | kLockPending), false,
                                      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
  // Another agent waits for the lock: tell it that the lock is free.
  if ((old & kLockPending) == 0) {
    return;
  }
  const uint16_t port = GetPm1aEventPort();
  if (port != 0) {
    SetPortBits(port + kPm1Enable, kGblEn);
    SetPortBits(port + kPm1Status, kGblSts);
    SetPortBits(port + kSmiEnable, kBiosRelease);
  }
}
