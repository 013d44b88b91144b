// The ACPI caches that the table lookup (acpi.cpp) and the global lock (acpi_lock.cpp) share.
// The lock lives in its own file so that a deliverable with the lookup alone (the update
// module) links and imports nothing of the lock.
#pragma once

#include <stdint.h>

namespace acpi_cache {
constexpr uint32_t kFadtCopySize = 4096;
// Process-wide, all 0 at load, each filled on first success.
extern uint16_t g_pm1aEventPort;
extern uint32_t g_facsAddress;
extern uint8_t g_fadtCopy[kFadtCopySize];
}  // namespace acpi_cache
