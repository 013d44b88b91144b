// The firmware's SMI mailboxes: the flash mailbox (secure-flash query, capsule pieces,
// verification) and the variable-write mailbox. Their buffers are physical memory, named by
// the firmware in its DSDT (QOLT, ANVM) or allocated by the module when a name is missing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/driver.h"

namespace orveflash {

// One physical buffer as the module holds it: where the firmware finds it, and where the
// module reaches it. allocation is non-zero when the module allocated the block itself.
struct PhysicalBuffer {
  PhysAddr physical = 0;
  DriverHandle allocation = 0;
  DriverHandle mapping = 0;
  uint8_t* linear = nullptr;
};

// Allocates `size` bytes of physical memory (physical stays 0 on failure).
bool AllocateBuffer(PhysicalBuffer& buffer, uint32_t size);
// Maps an allocated or firmware-owned buffer.
bool MapBuffer(PhysicalBuffer& buffer, uint32_t size);
// Unmaps and, when the module allocated it, frees the buffer.
void ReleaseBuffer(PhysicalBuffer& buffer);

// SMI requests of the flash mailbox.
constexpr uint8_t kSmiCapsuleChunk = 0x1D;
constexpr uint8_t kSmiSecureFlashQuery = 0x1E;
constexpr uint8_t kSmiVerifyCapsule = 0x1F;

constexpr uint32_t kChunkSize = 0x10000;

// Sends SMI value `request` with a buffer's physical address in register words 1 (low half)
// and 2 (high half).
void SendMailboxRequest(uint8_t request, PhysAddr buffer);

// The flash mailbox: set up once per process, never released.
bool SetUpFlashMailbox();
// True when QOLT named the FlashMailboxTable; then its transfer and command buffer addresses
// are the firmware's.
bool FlashMailboxTableFound();
PhysAddr FirmwareTransferBuffer();
PhysAddr FirmwareCommandBuffer();

bool QuerySecureFlash();
bool LoadCapsuleChunk(uint32_t offset, uint32_t length, const uint8_t* data);
bool LoadCapsule(const uint8_t* capsule, uint32_t size);
bool VerifyCapsule(uint32_t flags, uint32_t size);

// The variable-write mailbox: set up and released around one variable write.
bool SetUpVariableMailbox();
void ReleaseVariableMailbox();
// Returns a UEFI status (bit 63 set on error); all ones when the mailbox is not ready or the
// firmware left the request unhandled.
uint64_t SetFirmwareVariable(const uint16_t* name, const uint8_t* guid, uint32_t attributes,
                             uint64_t size, const void* data);

// The one variable the module writes, after an update with UF_SET_FTM_ACTIVE.
void SetFtmActiveFlag();

void ResetMailboxes();

}  // namespace orveflash
