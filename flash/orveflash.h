// The update module's exported functions, flags and result codes, as a flashing tool sees them.
#pragma once

#include <stdint.h>

#include "flash/exports/build_data.h"

extern "C" {
// Loads the capsule into the firmware, has it verified, checks the running firmware and counts
// the blocks an update would write. Nothing is erased or written.
uint32_t ULOX_check_bios_image(uint8_t* image, uintptr_t callback, uint32_t flags);
// Verifies the capsule that the check loaded and, for a self-writing caller, writes the flash.
uint32_t ULOX_update_bios_firmware(uint8_t* image, uintptr_t callback, uint32_t flags);
// Copies the whole flash into buffer; *length holds the buffer size on entry.
uint32_t ULOX_get_bios_image(uint8_t* buffer, uint32_t* length);
uint32_t ULOX_check_bios_sw_version(void);
}

namespace orveflash {

// UpdateFlags.
constexpr uint32_t UF_CHECK_ONLY = 0x80000000u;
constexpr uint32_t UF_SKIP_BOARD_CHECK = 0x00000008u;
constexpr uint32_t UF_VERIFY_ALT = 0x00000010u;
constexpr uint32_t UF_SKIP_MAIN_REGIONS = 0x00000100u;
constexpr uint32_t UF_FULL_NV_REGION = 0x00000400u;
constexpr uint32_t UF_CLEAR_NV = 0x00000800u;
constexpr uint32_t UF_NO_BSA_KEEP = 0x00001000u;
constexpr uint32_t UF_SKIP_FV_CHECK = 0x00002000u;
constexpr uint32_t UF_SET_FTM_ACTIVE = 0x00008000u;

// Results of the exported functions.
constexpr uint32_t kResultOk = 0;
constexpr uint32_t kResultProjectMismatch = 0x80000001u;
constexpr uint32_t kResultModelMismatch = 0x80000002u;
constexpr uint32_t kResultMakerMismatch = 0x80000004u;
constexpr uint32_t kResultOutdated = 0x80000005u;
constexpr uint32_t kResultLayoutMismatch = 0x80000009u;
constexpr uint32_t kResultNoBootBlock = 0x80000010u;
constexpr uint32_t kResultFlashWindow = 0x80000021u;  // also: read-back buffer too small
constexpr uint32_t kResultTopWindow = 0x80000022u;    // also: caller not accepted by a check
constexpr uint32_t kResultMailbox = 0x80000023u;
constexpr uint32_t kResultNoTransferBuffer = 0x80000024u;
constexpr uint32_t kResultNoCommandBuffer = 0x80000025u;
constexpr uint32_t kResultTransferMap = 0x80000026u;
constexpr uint32_t kResultCommandMap = 0x80000027u;
constexpr uint32_t kResultBadCapsule = 0x80001000u;
constexpr uint32_t kResultCapsuleLoad = 0x80001001u;
constexpr uint32_t kResultSecurity = 0x80001002u;
constexpr uint32_t kResultBackupRefused = 0x80001004u;
constexpr uint32_t kResultFlashFailed = 0x80001005u;  // an erase or write failed during the update

constexpr uint32_t kFlashSize = 0x1000000u;
constexpr uint32_t kCapsuleHeaderSize = 0x1000u;
constexpr uint32_t kCapsuleSize = kCapsuleHeaderSize + kFlashSize;

// The capsule GUID 4A3CA68B-7723-48FB-803D-578CC1FEC44D in its in-memory byte order.
constexpr uint8_t kCapsuleGuid[16] = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48,
                                      0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};

// Everything the module keeps for the life of the process (mailboxes, cached answers, region
// counters, the build data the caller writes) returns to its load-time state. Natively the
// module is linked into tests and tools that run many boards in one process.
void ResetFlashModule();

}  // namespace orveflash
