// The globals of this group's items, back to their load state (see core/plugin_state.h).
#include "core/plugin_state.h"
#include "items/overclocking/shared_globals.h"

uint8_t IGD_OR_OGD = 0;
uint8_t TurboProfileHideFlag = 1;

void ResetOverclockingState() {
  IGD_OR_OGD = 0;
  TurboProfileHideFlag = 1;
}
