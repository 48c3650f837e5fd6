// The two-word count of aumeter's exact sums: carries between the words and
// the rounding of its conversion to double, against values worked out by
// hand and, where the compiler has one, its own 128-bit integer type.
#include "wideuint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace {

constexpr std::uint64_t kMax = UINT64_MAX;

WideUint Wide(std::uint64_t hi, std::uint64_t lo) {
  WideUint w;
  w.hi = hi;
  w.lo = lo;
  return w;
}

TEST(AumeterWideUint, AdditionCarriesIntoTheHighWord) {
  struct Case {
    WideUint start;
    std::uint64_t add;
    WideUint want;
  } cases[] = {
      {Wide(0, 0), 5, Wide(0, 5)},
      {Wide(0, kMax), 1, Wide(1, 0)},
      {Wide(0, kMax), kMax, Wide(1, kMax - 1)},
      {Wide(7, kMax - 2), 3, Wide(8, 0)},
      {Wide(7, 1), kMax, Wide(8, 0)},
      {Wide(3, 10), 0, Wide(3, 10)},
  };
  for (const Case& c : cases) {
    WideUint w = c.start;
    w += c.add;
    EXPECT_EQ(w.hi, c.want.hi) << c.start.hi << ":" << c.start.lo << " + " << c.add;
    EXPECT_EQ(w.lo, c.want.lo) << c.start.hi << ":" << c.start.lo << " + " << c.add;
  }
  EXPECT_TRUE(Wide(0, 9) == 9u);
  EXPECT_FALSE(Wide(1, 9) == 9u);
  EXPECT_TRUE(Wide(2, 3) == Wide(2, 3));
  EXPECT_FALSE(Wide(2, 3) == Wide(3, 3));
}

TEST(AumeterWideUint, ConvertsToTheNearestDoubleTiesToEven) {
  const double two64 = std::ldexp(1.0, 64);
  // From 2^64 to 2^65 doubles are 2^12 apart; from 2^127 on, 2^75.
  struct Case {
    WideUint v;
    double want;
  } cases[] = {
      {Wide(0, 0), 0.0},
      {Wide(0, kMax), two64},  // 2^64 - 1 rounds up
      {Wide(1, 0), two64},
      {Wide(1, 2048), two64},                  // half-way: even (down)
      {Wide(1, 2049), two64 + 4096.0},         // above half-way
      {Wide(1, 4096 + 2048), two64 + 8192.0},  // half-way: even (up)
      {Wide(1, 4095), two64 + 4096.0},
      {Wide(2, 1), 2.0 * two64},  // the 1 is far below the last bit
      {Wide(3, 0), 3.0 * two64},
      {Wide(kMax, kMax), std::ldexp(1.0, 128)},  // rounds up across the top
      {Wide(1ull << 63, 0), std::ldexp(1.0, 127)},
      {Wide(1ull << 63, 1), std::ldexp(1.0, 127)},  // sticky bit alone stays below half
      {Wide((1ull << 63) | (1ull << 10), 0), std::ldexp(1.0, 127)},  // half-way: even (down)
      {Wide((1ull << 63) | (1ull << 10), 1),                         // half-way plus a low bit: up
       std::ldexp(1.0, 127) + std::ldexp(1.0, 75)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideToDouble(c.v), c.want) << c.v.hi << ":" << c.v.lo;
  }
}

#if defined(__SIZEOF_INT128__)
TEST(AumeterWideUint, AgreesWithTheCompilersIntegerType) {
  std::mt19937_64 gen(22);
  for (int i = 0; i < 200000; ++i) {
    // Every width of the high word, with runs of ones and zeros near the
    // rounding position.
    int bits = i % 65;
    std::uint64_t hi = bits == 0 ? 0 : gen() >> (64 - bits);
    std::uint64_t lo = gen();
    if (i % 3 == 0) lo |= 0x7FFull;
    if (i % 5 == 0) lo &= ~0xFFFull;
    WideUint w = Wide(hi, lo);
    unsigned __int128 v = static_cast<unsigned __int128>(hi) << 64 | lo;
    ASSERT_EQ(WideToDouble(w), static_cast<double>(v)) << hi << ":" << lo;
    std::uint64_t add = gen();
    w += add;
    v += add;
    ASSERT_EQ(w.lo, static_cast<std::uint64_t>(v));
    ASSERT_EQ(w.hi, static_cast<std::uint64_t>(v >> 64));
  }
}
#endif

}  // namespace
