// Group 0x0B: power and platform settings.
#include "core/registry.h"

ItemConstructor PowerChain() {
  return EndOfChain();
}
