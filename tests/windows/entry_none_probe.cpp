// A DLL with entry point 0 (like the update module): loading it runs nothing, its data keeps
// its initial values and its cdecl export is callable.
#include <stdint.h>

extern "C" {
uint32_t ProbeCounter = 0x1234;
uint32_t ProbeBump(uint32_t by) {
  return ProbeCounter += by;
}
}
