// The few routines the compiler may call on its own in code without a run-time library: block
// copies and fills for structure assignment and initialisation, comparisons, and the 64-bit
// division helpers of i686. Compiled with -fno-tree-loop-distribute-patterns and -fno-builtin
// so the loops below stay loops and do not turn into calls of themselves.
#include <stddef.h>
#include <stdint.h>

#include "platform/divide64.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < count; ++i) {
    d[i] = s[i];
  }
  return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  if (d < s) {
    for (size_t i = 0; i < count; ++i) {
      d[i] = s[i];
    }
  } else {
    for (size_t i = count; i > 0; --i) {
      d[i - 1] = s[i - 1];
    }
  }
  return destination;
}

void* memset(void* destination, int value, size_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  for (size_t i = 0; i < count; ++i) {
    d[i] = static_cast<unsigned char>(value);
  }
  return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) {
      return x[i] < y[i] ? -1 : 1;
    }
  }
  return 0;
}

// 64-bit division and remainder, which i686 code calls for every 64-bit `/` and `%`.
long long __divdi3(long long dividend, long long divisor) {
  return DivideSigned64(dividend, divisor).quotient;
}

long long __moddi3(long long dividend, long long divisor) {
  return DivideSigned64(dividend, divisor).remainder;
}

unsigned long long __udivdi3(unsigned long long dividend, unsigned long long divisor) {
  return DivideUnsigned64(dividend, divisor).quotient;
}

unsigned long long __umoddi3(unsigned long long dividend, unsigned long long divisor) {
  return DivideUnsigned64(dividend, divisor).remainder;
}

// gcc opens every function named main with a call to __main, which runs the static
// constructors of a hosted program. The DLLs have none, and their main export is a plain stub.
void __main(void) {}

}  // extern "C"
