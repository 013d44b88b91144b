// The ACPI table lookup and the ACPI global lock. Compiled into both deliverables.
#pragma once

#include <stdint.h>

// A table signature as the 32-bit word its four ASCII characters make in memory ("FACP").
constexpr uint32_t AcpiSignature(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// Physical address of the table with this signature, or 0.
uint32_t FindAcpiTable(uint32_t signature);
// Copies the table into buffer (at most bufferSize bytes); false when it cannot.
bool CopyAcpiTable(uint32_t signature, void* buffer, uint32_t bufferSize);
// The PM1a event block port from the FADT, or 0.
uint16_t GetPm1aEventPort();
bool WaitGlobalLockEnabled(uint32_t attempts);
// attempts 0: wait without limit.
bool AcquireGlobalLock(uint32_t attempts);
void ReleaseGlobalLock();

// The process-wide caches start empty again (tests run many boards in one process).
void ResetAcpiCaches();
