// The globals of this group's items, back to their load state (see core/plugin_state.h).
#include "core/plugin_state.h"
#include "items/overclocking/core_ratio.h"
#include "items/overclocking/shared_globals.h"

// Gives storage to the flags, ratio tables and core counts and resets them together. Each start
// value stands in an initialiser and in ResetOverclockingState, so a change goes into both.
uint8_t IGD_OR_OGD = 0;
uint8_t TurboProfileHideFlag = 1;

uint8_t PerfRatioLive[CORE_GROUPS] = {};
uint8_t PerfRatioSaved[CORE_GROUPS] = {};
uint8_t EffRatioLive[CORE_GROUPS] = {};
uint8_t EffRatioSaved[CORE_GROUPS] = {};
uint8_t PerfCoreCount = 0;
uint8_t PerfCoreCountRead = 0;

void ResetOverclockingState() {
  IGD_OR_OGD = 0;
  // Back to 1, the only nonzero start value here.
  TurboProfileHideFlag = 1;
  for (uint32_t k = 0; k < CORE_GROUPS; ++k) {
    PerfRatioLive[k] = 0;
    PerfRatioSaved[k] = 0;
    EffRatioLive[k] = 0;
    EffRatioSaved[k] = 0;
  }
  PerfCoreCount = 0;
  PerfCoreCountRead = 0;
}
