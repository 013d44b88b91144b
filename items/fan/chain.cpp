// Group 0x04: fan control.
#include "core/registry.h"

ItemConstructor FanChain() {
  return EndOfChain();
}
