// The 64-bit division helpers that the i686 DLLs link instead of the compiler's run-time library,
// against the native operators.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/divide64.h"

namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

// The operators are the reference here, so a divisor of 0 has no place in this table; its fixed
// answers are checked in a later test. A large divisor can give a small quotient:
// 0x8000000000000000 over 0x8000000000000001 gives 0 and leaves the whole dividend as remainder.
TEST(Divide64Test, UnsignedEdgesMatchTheOperators) {
  const struct {
    uint64_t n, d;
  } cases[] = {
      {0, 1},
      {1, 1},
      {kU64Max, 1},
      {kU64Max, kU64Max},
      {kU64Max - 1, kU64Max},
      {kU64Max, 3},
      {kU64Max, 0x100000000},
      {0x100000000, 0xFFFFFFFF},
      {0xFFFFFFFF, 0x100000000},                 // divisor above a 32-bit dividend
      {0x8000000000000000, 0x8000000000000001},  // divisor above 2^63
      {kU64Max, 0x8000000000000001},             // partial remainder past 2^63
      {0x123456789ABCDEF0, 0x0FEDCBA9},
      {1000000007ull * 998244353ull + 12345, 998244353},
      {0xFFFFFFFF, 7},  // the 32-bit path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.n << " / " << c.d);
    const UnsignedDivision r = DivideUnsigned64(c.n, c.d);
    EXPECT_EQ(r.quotient, c.n / c.d);
    EXPECT_EQ(r.remainder, c.n % c.d);
  }
}

// Signed division truncates toward zero and the remainder takes the dividend's sign: -7 / 2 gives
// -3 and -1, while 7 / -2 gives -3 and 1. The pair kI64Min, -1 must stay out of the table, because
// 2^63 does not fit and the native operator would be undefined; kI64Min + 1 is the nearest
// dividend that still works.
TEST(Divide64Test, SignedEdgesMatchTheOperators) {
  const struct {
    int64_t n, d;
  } cases[] = {
      {7, 2},
      {-7, 2},
      {7, -2},
      {-7, -2},
      {0, -5},
      {kI64Max, 1},
      {kI64Max, -1},
      {kI64Min, 1},
      {kI64Min, 2},
      {kI64Min, kI64Max},
      {kI64Max, kI64Min},
      {kI64Min, kI64Min},
      {-1, kI64Min},
      {kI64Min + 1, -1},
      {-0x123456789A, 0x10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " / " << c.d);
    const SignedDivision r = DivideSigned64(c.n, c.d);
    EXPECT_EQ(r.quotient, c.n / c.d);
    EXPECT_EQ(r.remainder, c.n % c.d);
  }
}

// Where the operators have no result, the helpers still answer (and never trap).
TEST(Divide64Test, UndefinedQuotientsHaveFixedAnswers) {
  // With a zero divisor the quotient has all bits set and the remainder is the dividend, so
  // quotient * divisor + remainder still gives 42.
  EXPECT_EQ(DivideUnsigned64(42, 0).quotient, kU64Max);
  EXPECT_EQ(DivideUnsigned64(42, 0).remainder, 42u);
  EXPECT_EQ(DivideSigned64(-42, 0).quotient, -1);
  EXPECT_EQ(DivideSigned64(-42, 0).remainder, -42);
  // The true quotient 2^63 wraps to kI64Min, with nothing left over.
  EXPECT_EQ(DivideSigned64(kI64Min, -1).quotient, kI64Min);
  EXPECT_EQ(DivideSigned64(kI64Min, -1).remainder, 0);
}

// Operands of every width from 1 to 64 bits, in both signs, from a fixed generator.
TEST(Divide64Test, ASweepOfOperandWidthsMatchesTheOperators) {
  // The state must not start at 0: shifts and exclusive-ors of 0 would yield 0 forever.
  uint64_t state = 0x9E3779B97F4A7C15;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int nBits = 1; nBits <= 64; ++nBits) {
    for (int dBits = 1; dBits <= 64; ++dBits) {
      // Shifting a 64-bit one by 64 is undefined, so the full width skips the mask. A width of 3
      // masks with 7 and gives 0 to 7.
      const uint64_t n = nBits == 64 ? next() : next() & ((uint64_t{1} << nBits) - 1);
      uint64_t d = dBits == 64 ? next() : next() & ((uint64_t{1} << dBits) - 1);
      // Rules out a zero divisor, which the native operators below could not take.
      d |= 1;
      const UnsignedDivision u = DivideUnsigned64(n, d);
      ASSERT_EQ(u.quotient, n / d) << n << " / " << d;
      ASSERT_EQ(u.remainder, n % d) << n << " % " << d;
      const auto sn = static_cast<int64_t>(n);
      const auto sd = static_cast<int64_t>(d);
      if (sn == kI64Min && sd == -1) {
        continue;
      }
      const SignedDivision s = DivideSigned64(sn, sd);
      ASSERT_EQ(s.quotient, sn / sd) << sn << " / " << sd;
      ASSERT_EQ(s.remainder, sn % sd) << sn << " % " << sd;
    }
  }
}

}  // namespace
