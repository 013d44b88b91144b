// The rows of group 0x04 in chain order (items/fan/chain.cpp).
#pragma once

#include <stddef.h>

#include "core/registry.h"

constexpr size_t FAN_ROW_COUNT = 33;
extern const ItemRow kFanRows[FAN_ROW_COUNT];
