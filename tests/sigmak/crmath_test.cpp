// sigmak's correctly rounded sine and exponential at their special values,
// their range limits, published values and arguments whose exact result lies
// within 2^-22 ulp or closer of a midpoint between two doubles (the fast
// paths cannot decide those; found by a search with MPFR at 300 bits).
#include "crmath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "genpara.h"
#include "mpfr_ref.h"

namespace {

using sigmaktest::MpfrExp;
using sigmaktest::MpfrSin;

std::uint64_t Bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMinSub = std::numeric_limits<double>::denorm_min();
constexpr double kMax = std::numeric_limits<double>::max();

TEST(CrMath, SpecialValues) {
  EXPECT_EQ(Bits(CrSin(0.0)), Bits(0.0));
  EXPECT_EQ(Bits(CrSin(-0.0)), Bits(-0.0));
  EXPECT_TRUE(std::isnan(CrSin(kInf)));
  EXPECT_TRUE(std::isnan(CrSin(-kInf)));
  EXPECT_TRUE(std::isnan(CrSin(kNaN)));
  EXPECT_EQ(CrSin(kMinSub), kMinSub);
  EXPECT_EQ(CrSin(-kMinSub), -kMinSub);
  EXPECT_EQ(CrExp(0.0), 1.0);
  EXPECT_EQ(CrExp(-0.0), 1.0);
  EXPECT_EQ(CrExp(kInf), kInf);
  EXPECT_EQ(Bits(CrExp(-kInf)), Bits(0.0));
  EXPECT_TRUE(std::isnan(CrExp(kNaN)));
  EXPECT_EQ(CrExp(kMinSub), 1.0);
  EXPECT_EQ(CrExp(1000.0), kInf);
  EXPECT_EQ(Bits(CrExp(-1000.0)), Bits(0.0));
}

// Values known from mathematics or the literature, independent of MPFR.
TEST(CrMath, PublishedValues) {
  // sin(pi_d) = pi - pi_d to first order: 1.2246467991473532e-16.
  EXPECT_EQ(CrSin(3.141592653589793), 1.2246467991473532e-16);
  // sigmak's sine at phi = 1 and 0.5 and 0.25.
  EXPECT_EQ(CrSin(6.283185307179586), -2.4492935982947064e-16);
  EXPECT_EQ(CrSin(6.283185307179586 * 0.25), 1.0);
  EXPECT_EQ(CrSin(6.283185307179586 * 0.75), -1.0);
  // sin(10^22) = -0.8522008497671888017727..., the classic test of argument
  // reduction.
  EXPECT_EQ(CrSin(1e22), -0.8522008497671888);
  // e = 2.718281828459045235..., e^-1, 2^(1/12) for a semitone.
  EXPECT_EQ(CrExp(1.0), 2.718281828459045);
  EXPECT_EQ(CrExp(-1.0), 0.36787944117144233);
  EXPECT_EQ(GenMidiToHz(69.0), 440.0);
  EXPECT_EQ(GenMidiToHz(81.0), 880.0);
  EXPECT_EQ(GenMidiToHz(57.0), 220.0);
  EXPECT_NEAR(GenMidiToHz(60.0), 261.6255653005986, 1e-12);
  // exp(x) for |x| < 2^-54 is 1; 1 + 2^-53 + 2^-107 lies above the midpoint.
  EXPECT_EQ(CrExp(0x1p-55), 1.0);
  EXPECT_EQ(CrExp(-0x1p-55), 1.0);
  EXPECT_EQ(CrExp(0x1p-53), 1.0 + 0x1p-52);
  EXPECT_EQ(CrExp(-0x1p-53), 1.0 - 0x1p-53);
  // sin(x) rounds to x below 2^-26.
  EXPECT_EQ(CrSin(0x1.fffffffffffffp-27), 0x1.fffffffffffffp-27);
}

struct HardCase {
  const char* what;
  bool sine;
  double x;
};

TEST(CrMath, HardCasesAndLimitsAgreeWithMpfr) {
  const HardCase cases[] = {
      // sigmak's arguments 2pi_d phi nearest to a midpoint.
      {"2pi phi", true, 0x1.2d7ac86a19823p+2},
      {"2pi phi", true, 0x1.f0d819ea99fd5p+0},
      {"2pi phi", true, 0x1.80af682d0cb21p+1},
      {"2pi phi", true, 0x1.5c74fb4f7ad89p+2},
      {"2pi phi", true, 0x1.f1c38e93eb70bp+0},
      {"2pi phi", true, 0x1.19e5cce297625p+0},
      // The double nearest to a multiple of pi/2 (distance about 2^-61).
      {"near k pi/2", true, 6381956970095103.0 * 0x1p797},
      {"near k pi/2", true, 1.5707963267948966},
      {"near k pi/2", true, 0x1.921fb54442d18p+10},
      {"largest", true, kMax},
      {"largest", true, -kMax},
      {"tiny limit", true, 0x1p-26},
      {"fast path limit", true, 0x1p10},
      {"fast path limit", true, 0x1.fffffffffffffp9},
      {"smallest normal", true, 0x1p-1022},
      // Note conversion arguments nearest to a midpoint.
      {"note", false, -0x1.acd6ad79b238fp-2},
      {"note", false, -0x1.eb749e2ac4e2bp+1},
      {"note", false, -0x1.814573e64470dp-1},
      {"note", false, 0x1.3cab9b4179be2p+1},
      {"exp", false, 0x1.2a18524a419c2p+9},
      {"exp", false, 0x1.5c7b390cf92e2p+9},
      {"exp", false, 0x1.3559ccb8dbe2p+7},
      {"exp", false, -0x1.d7a59201918cp+7},
      // Overflow threshold 709.78271289338399673..., the largest double
      // below it and the smallest above; subnormal and underflow limits.
      {"overflow", false, 709.782712893384},
      {"overflow", false, 709.7827128933841},
      {"overflow", false, 709.7827128933839},
      {"fast path limit", false, 708.0},
      {"fast path limit", false, -708.0},
      {"subnormal", false, -708.5},
      {"subnormal", false, -720.0},
      {"smallest subnormal", false, -745.1332191019411},
      {"underflow", false, -745.1332191019412},
      {"underflow", false, -745.2},
      {"huge fraction", false, 0x1p-54},
      {"huge fraction", false, -0x1p-54},
  };
  for (const HardCase& c : cases) {
    double ours = c.sine ? CrSin(c.x) : CrExp(c.x);
    double ref = c.sine ? MpfrSin(c.x) : MpfrExp(c.x);
    EXPECT_EQ(Bits(ours), Bits(ref)) << c.what << " " << (c.sine ? "sin" : "exp") << "("
                                     << std::hexfloat << c.x << ") = " << ours << ", MPFR " << ref;
  }
  EXPECT_EQ(CrExp(709.7827128933841), kInf);
  EXPECT_EQ(CrExp(709.782712893384), 0x1.fffffffffff2ap+1023);
  EXPECT_EQ(CrExp(-745.1332191019411), kMinSub);
  EXPECT_EQ(CrExp(-745.1332191019412), 0.0);
}

// The notes whose frequency the C library's FMA and non-FMA exponentials give
// differently: sigmak's value is 440 times MPFR's.
TEST(CrMath, NotesWhereLibrariesDiffer) {
  for (double n : {82.47, 83.95, 105.78, 111.35, 115.64}) {
    double z = kCrLn2 * (n - 69.0) / 12.0;
    EXPECT_EQ(GenMidiToHz(n), 440.0 * MpfrExp(z)) << n;
  }
}

// Each path on its own against MPFR: whatever a fast path or the 160-bit
// slow path returns as decided is the correctly rounded value, and the
// 352-bit slow path decides every argument correctly. The fast paths leave
// few arguments undecided (counted), and the 160-bit path leaves none of
// these.
TEST(CrMath, EveryPathAloneAgreesWithMpfr) {
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> phase(0.0, 1.0);
  std::uniform_real_distribution<double> wide(-746.0, 710.0);
  std::uniform_real_distribution<double> notes(-4.0, 4.0);
  int fastUndecided[2] = {0, 0};
  int slowUndecided = 0;
  // fn 0 is the sine, 1 the exponential.
  auto check = [&](int fn, double x) {
    const char* name = fn == 0 ? "sin" : "exp";
    double ref = fn == 0 ? MpfrSin(x) : MpfrExp(x);
    auto fast = fn == 0 ? crmath_detail::SinFastPath : crmath_detail::ExpFastPath;
    auto slow = fn == 0 ? crmath_detail::SinSlowPath : crmath_detail::ExpSlowPath;
    double y;
    if (std::fabs(x) < (fn == 0 ? 0x1p10 : 708.0)) {
      if (fast(x, y))
        EXPECT_EQ(Bits(y), Bits(ref)) << std::hexfloat << "fast " << name << " " << x;
      else
        ++fastUndecided[fn];
    }
    if (slow(x, 5, y))
      EXPECT_EQ(Bits(y), Bits(ref)) << std::hexfloat << "slow 160 " << name << " " << x;
    else
      ++slowUndecided;
    EXPECT_TRUE(slow(x, 11, y)) << std::hexfloat << name << " " << x;
    EXPECT_EQ(Bits(y), Bits(ref)) << std::hexfloat << "slow 352 " << name << " " << x;
  };
  constexpr int kCount = 20000;
  for (int i = 0; i < kCount; ++i) {
    check(0, 6.283185307179586 * phase(g));
    check(0, std::ldexp(phase(g) + 0.5, -20 + i % 50));
    check(0, std::ldexp(phase(g) + 0.5, 10 + i % 1013));
    check(1, wide(g));
    check(1, notes(g));
  }
  // About one in 2^11.5 (sine) and 2^13 (exponential) is expected.
  EXPECT_LT(fastUndecided[0], 2 * kCount / 1000);
  EXPECT_LT(fastUndecided[1], 2 * kCount / 1000);
  EXPECT_EQ(slowUndecided, 0);
  // The hard cases above are left to the slow path by the fast one.
  double y;
  EXPECT_FALSE(crmath_detail::SinFastPath(0x1.2d7ac86a19823p+2, y));
  EXPECT_FALSE(crmath_detail::ExpFastPath(-0x1.acd6ad79b238fp-2, y));
  EXPECT_TRUE(crmath_detail::SinSlowPath(0x1.2d7ac86a19823p+2, 5, y));
  EXPECT_TRUE(crmath_detail::ExpSlowPath(-0x1.acd6ad79b238fp-2, 5, y));
}

// The fast paths' double-doubles before their rounding test, against MPFR at
// 300 bits: the relative error stays within the bound the test relies on
// (the largest seen is printed: about 2^-68 for the sine, 2^-70.5 for the
// exponential).
TEST(CrMath, FastPathsStayWithinTheirErrorBounds) {
  mpfr_t exact, sum;
  mpfr_init2(exact, 300);
  mpfr_init2(sum, 300);
  std::mt19937_64 g(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double worst[2] = {0.0, 0.0};
  // Relative error of hi + lo against exact (scaled by 2^-scale), |hi| > 0.
  auto record = [&](int fn, double x, double hi, double lo, int scale) {
    mpfr_set_d(sum, x, MPFR_RNDN);
    if (fn == 0)
      mpfr_sin(exact, sum, MPFR_RNDN);
    else
      mpfr_exp(exact, sum, MPFR_RNDN);
    mpfr_mul_2si(exact, exact, -scale, MPFR_RNDN);
    mpfr_set_d(sum, hi, MPFR_RNDN);
    mpfr_add_d(sum, sum, lo, MPFR_RNDN);
    mpfr_sub(sum, sum, exact, MPFR_RNDN);
    mpfr_div_d(sum, sum, std::fabs(hi), MPFR_RNDN);
    double err = std::fabs(mpfr_get_d(sum, MPFR_RNDN));
    worst[fn] = std::max(worst[fn], err);
    EXPECT_LE(err, fn == 0 ? crmath_detail::kSinFastBound : crmath_detail::kExpFastBound)
        << std::hexfloat << (fn == 0 ? "sin " : "exp ") << x;
  };
  for (int i = 0; i < 100000; ++i) {
    double xs[] = {6.283185307179586 * u(g), std::ldexp(u(g) + 0.5, -27 + i % 37)};
    for (double x : xs) {
      double hi, lo;
      if (crmath_detail::SinFastValuePath(x, hi, lo)) record(0, x, hi, lo, 0);
    }
    double zs[] = {(u(g) - 0.5) * 1400.0, kCrLn2 * (u(g) * 128.0 - 69.0) / 12.0,
                   std::ldexp(u(g) - 0.5, -52 + i % 60)};
    for (double z : zs) {
      double hi, lo;
      int scale;
      crmath_detail::ExpFastValuePath(z, hi, lo, scale);
      record(1, z, hi, lo, scale);
    }
  }
  std::printf("largest relative error: sine 2^%.2f, exponential 2^%.2f\n", std::log2(worst[0]),
              std::log2(worst[1]));
  mpfr_clear(exact);
  mpfr_clear(sum);
}

}  // namespace
