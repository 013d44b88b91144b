// The processor identification instruction itself, for the DLLs that run on the real machine
// (natively the virtual board answers instead).
#include "platform/driver.h"

void ExecuteCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  uint32_t d = 0;
  __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(subleaf));
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}
