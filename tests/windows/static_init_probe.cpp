// A DLL that breaks the deliverables' rule of no static constructors; its PE check must fail.
#include <stdint.h>

namespace {
uint32_t Seed() {
  static volatile uint32_t seed = 7;
  return seed;
}
const uint32_t g_dynamic = Seed();
}  // namespace

extern "C" uint32_t ProbeDynamic(void) {
  return g_dynamic;
}
