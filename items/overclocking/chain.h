// Parts of the group 0x03 chain on their own, for tests of one table at a time.
#pragma once

#include "core/registry.h"

// The group marker and the hidden fields of the two overclocking variables, nothing after them.
ItemConstructor OverclockingFieldsChain();
