// A DLL built like the deliverables (no run-time library) that divides 64-bit values: on i686
// every operator below is a call of the division helpers the DLL carries itself.
#include <stdint.h>

extern "C" {
uint64_t ProbeDivideUnsigned(uint64_t n, uint64_t d) {
  return n / d;
}
uint64_t ProbeRemainderUnsigned(uint64_t n, uint64_t d) {
  return n % d;
}
int64_t ProbeDivideSigned(int64_t n, int64_t d) {
  return n / d;
}
int64_t ProbeRemainderSigned(int64_t n, int64_t d) {
  return n % d;
}
}
