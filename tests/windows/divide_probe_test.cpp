// The division helpers inside a deliverable-shaped DLL against the compiler's own run-time
// library, which this program links: edge values and a sweep over operand widths.
#include <windows.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tests/windows/check.h"

using wintest::Check;

namespace {

// Loads divide_probe.dll, looks up its four exports and compares their results with the same
// operators compiled into this program. A failed load or a missing export ends the run early,
// since the calls would go through null pointers. Otherwise one checking lambda serves both
// passes: 121 pairs of edge values, then 4096 pseudo-random pairs, one for each combination of
// operand widths.
template <class Fn>
Fn Proc(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::string Pair(uint64_t n, uint64_t d) {
  return std::to_string(n) + ", " + std::to_string(d);
}

}  // namespace

int main() {
  HMODULE probe = LoadLibraryA("divide_probe.dll");
  Check(probe != nullptr, "divide_probe.dll loads");
  if (!probe) {
    return wintest::Finish("divide_probe_test");
  }
  using Unsigned = uint64_t (*)(uint64_t, uint64_t);
  using Signed = int64_t (*)(int64_t, int64_t);
  auto divU = Proc<Unsigned>(probe, "ProbeDivideUnsigned");
  auto modU = Proc<Unsigned>(probe, "ProbeRemainderUnsigned");
  auto divS = Proc<Signed>(probe, "ProbeDivideSigned");
  auto modS = Proc<Signed>(probe, "ProbeRemainderSigned");
  Check(divU && modU && divS && modS, "the exports are found");
  if (!divU || !modU || !divS || !modS) {
    return wintest::Finish("divide_probe_test");
  }

  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const uint64_t edges[] = {1,
                            2,
                            3,
                            7,
                            0xFFFFFFFF,
                            0x100000000,
                            0x7FFFFFFFFFFFFFFF,
                            0x8000000000000000,
                            0x8000000000000001,
                            max - 1,
                            max};
  // Xorshift generator with a fixed seed, so a failing pair comes up again on the next run. The
  // state must not be 0, because the shifts would then yield 0 forever.
  uint64_t state = 0x9E3779B97F4A7C15;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  auto check = [&](uint64_t n, uint64_t d) {
    Check(divU(n, d) == n / d && modU(n, d) == n % d, "unsigned " + Pair(n, d));
    const auto sn = static_cast<int64_t>(n);
    const auto sd = static_cast<int64_t>(d);
    // The signed pass reuses the same bit patterns. INT64_MIN / -1 is left out because its
    // quotient, 2^63, does not fit and the division is undefined; the edge pair 0x8000000000000000
    // and max is exactly this case.
    if (sn != std::numeric_limits<int64_t>::min() || sd != -1) {
      Check(divS(sn, sd) == sn / sd && modS(sn, sd) == sn % sd, "signed " + Pair(n, d));
    }
  };
  for (uint64_t n : edges) {
    for (uint64_t d : edges) {
      check(n, d);
    }
  }
  for (int nBits = 1; nBits <= 64; ++nBits) {
    for (int dBits = 1; dBits <= 64; ++dBits) {
      // A width of 4 masks with 15 and gives 0 to 15. Width 64 skips the mask, since shifting a
      // 64-bit value by 64 is undefined.
      const uint64_t n = nBits == 64 ? next() : next() & ((uint64_t{1} << nBits) - 1);
      // Setting the lowest bit keeps the divisor from being 0.
      const uint64_t d = (dBits == 64 ? next() : next() & ((uint64_t{1} << dBits) - 1)) | 1;
      check(n, d);
    }
  }
  return wintest::Finish("divide_probe_test");
}
