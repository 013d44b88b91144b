// Group 0x06: hardware monitor readings.
#include "core/registry.h"

ItemConstructor HwmonChain() {
  return EndOfChain();
}
