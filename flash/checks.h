// The image checks that every check and update run passes before anything is erased or
// written: the capsule checks, the writing gate and the board checks.
#pragma once

#include <stdint.h>

namespace orveflash {

// The message the checks start from and that stays unless a later step sets another.
void SetMessage(const char* text);
extern const char kMessageIntegrity[];

// The caller identity, low 16 bits of ULOX_caller_id.
uint16_t CallerCode();
bool IsSelfWritingCaller(uint16_t caller);
bool IsAcceptedCaller(uint16_t caller);

// Runs the capsule checks. On success *image points to the 16 MB flash image inside the
// capsule. Returns 0 or the failure code.
uint32_t RunCapsuleChecks(uint8_t* capsule, uint8_t** image);
// True when this run goes on to the board checks and the flash sequence.
bool PassesWritingGate();
uint32_t RunBoardChecks();

}  // namespace orveflash
