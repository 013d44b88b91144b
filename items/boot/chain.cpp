// Groups 0x10, 0x11 and 0x13: boot, watchdog timer and lighting.
#include "core/registry.h"

ItemConstructor BootChain() {
  return EndOfChain();
}
ItemConstructor WatchdogChain() {
  return EndOfChain();
}
ItemConstructor LightingChain() {
  return EndOfChain();
}
