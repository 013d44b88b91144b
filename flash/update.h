// The update run (also the check run) and the read-back.
#pragma once

#include <stdint.h>

namespace orveflash {

// When a region of the plan is taken, by the run's flags.
enum class RegionRule : uint8_t {
  MainRegion,       // not UF_SKIP_MAIN_REGIONS
  MainOrClearNv,    // not UF_SKIP_MAIN_REGIONS, or UF_CLEAR_NV
  MainOrNoBsaKeep,  // not UF_SKIP_MAIN_REGIONS, or UF_NO_BSA_KEEP
};

// One row of FlashRegionPlan. Region 6 is written in two parts, the second at secondOffset.
struct FlashRegion {
  uint8_t number;
  uint32_t offset;
  uint32_t length;
  uint8_t postCode;
  RegionRule rule;
  bool comparedFirst;
  uint32_t secondOffset;
  uint8_t secondPostCode;
};

// Regions 1 to 8 in the order an update writes them.
extern const FlashRegion FlashRegionPlan[8];

uint32_t RunUpdate(uint8_t* capsule);
uint32_t ReadBackFlash(uint8_t* buffer, uint32_t* length);

// Carries the running firmware's BSA_ block into the image when both blocks have one length.
void CarryBsaBlock(uint8_t* image, const uint8_t* flash);
// Rebuilds the image's record store from the flash's records and the image's "SICF" record.
bool MergeRecordStore(uint8_t* image, const uint8_t* flash);

void ResetUpdateState();

}  // namespace orveflash
