// Groups 0x03, 0x09 and 0x0E: chains not built yet.
#include "core/registry.h"

ItemConstructor OverclockingChain() {
  return EndOfChain();
}
ItemConstructor OcProfileChain() {
  return EndOfChain();
}
ItemConstructor LoadLineChain() {
  return EndOfChain();
}
