// 64-bit division and remainder with 32-bit operations only. On i686 the compiler turns every
// 64-bit `/` and `%` into calls of __udivdi3, __divdi3, __umoddi3 and __moddi3; the DLLs link
// without a run-time library, so platform/freestanding.cpp answers those calls with these.
//
// Results are those of C++'s operators: the quotient is truncated toward zero and the remainder
// has the dividend's sign. Where the operators have no result the helpers still give one and do
// not trap: a divisor of 0 gives the quotient with every bit set (-1 when signed) and the
// dividend as remainder; the most negative value divided by -1 gives itself, remainder 0.
#pragma once

#include <stdint.h>

struct UnsignedDivision {
  uint64_t quotient;
  uint64_t remainder;
};

struct SignedDivision {
  int64_t quotient;
  int64_t remainder;
};

constexpr UnsignedDivision DivideUnsigned64(uint64_t dividend, uint64_t divisor) {
  if (divisor == 0) {
    return {~uint64_t{0}, dividend};
  }
  if ((dividend >> 32) == 0 && (divisor >> 32) == 0) {
    const auto n = static_cast<uint32_t>(dividend);
    const auto d = static_cast<uint32_t>(divisor);
    return {n / d, n % d};
  }
  // Long division one bit at a time. The partial remainder stays below the divisor, so it can
  // reach 2^63 only for divisors above 2^63; the bit shifted out then makes it larger than any
  // divisor, and the wrapped difference is still the true one.
  uint64_t quotient = 0;
  uint64_t remainder = 0;
  for (int bit = 63; bit >= 0; --bit) {
    const bool carry = (remainder >> 63) != 0;
    remainder = remainder << 1 | ((dividend >> bit) & 1);
    if (carry || remainder >= divisor) {
      remainder -= divisor;
      quotient |= uint64_t{1} << bit;
    }
  }
  return {quotient, remainder};
}

constexpr SignedDivision DivideSigned64(int64_t dividend, int64_t divisor) {
  const bool negativeDividend = dividend < 0;
  const bool negativeDivisor = divisor < 0;
  // Magnitudes in unsigned arithmetic, where the most negative value has one.
  const uint64_t n =
      negativeDividend ? 0 - static_cast<uint64_t>(dividend) : static_cast<uint64_t>(dividend);
  const uint64_t d =
      negativeDivisor ? 0 - static_cast<uint64_t>(divisor) : static_cast<uint64_t>(divisor);
  if (d == 0) {
    return {-1, dividend};
  }
  const UnsignedDivision u = DivideUnsigned64(n, d);
  const uint64_t quotient = negativeDividend != negativeDivisor ? 0 - u.quotient : u.quotient;
  const uint64_t remainder = negativeDividend ? 0 - u.remainder : u.remainder;
  return {static_cast<int64_t>(quotient), static_cast<int64_t>(remainder)};
}
