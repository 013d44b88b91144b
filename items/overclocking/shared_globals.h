// Plug-in globals that the overclocking items share with the other groups.
#pragma once

#include <stdint.h>

// 1 when the integrated graphics device is enabled (IsIgdEnabled), 0 at load. The graphics ratio
// constructor stores it; the regulator constructors store it again; the load-line items read it.
extern uint8_t IGD_OR_OGD;
// The turbo-profile hide flag: 1 at load, only ever set to 1 (by the graphics ratio constructor
// when the integrated graphics device is present); the turbo profile item reads it.
extern uint8_t TurboProfileHideFlag;
