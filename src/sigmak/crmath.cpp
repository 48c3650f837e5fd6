#include "crmath.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

// The exact transformations need every operation rounded to double, not to a
// wider format (x87 arithmetic on 32-bit x86: build with -msse2 -mfpmath=sse).
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must round to double");
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<double>::digits == 53);

namespace {

#include "crmath_tables.inc"

// ---------------------------------------------------------------------------
// Exact transformations (every operation rounded to nearest double).

// s + e == a + b exactly (Knuth's TwoSum).
inline void TwoSum(double a, double b, double& s, double& e) {
  s = a + b;
  double bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

// The high 26 bits of a (Veltkamp's split); a minus it fits in 26 bits.
inline double High26(double a) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  double t = kSplitter * a;
  return t - (t - a);
}

// p + e == a * b exactly (Dekker's TwoProd) when no intermediate over- or
// underflows; the arguments here are far from both.
inline void TwoProd(double a, double b, double& p, double& e) {
  p = a * b;
  double ah = High26(a);
  double al = a - ah;
  double bh = High26(b);
  double bl = b - bh;
  e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// The integer nearest to x (ties to even) for |x| < 2^51: adding and
// subtracting 1.5 * 2^52 leaves no bits behind the binary point.
inline double RoundToInt(double x) {
  constexpr double kShift = 0x1.8p52;
  return (x + kShift) - kShift;
}

// Rounding test of a fast path: the exact value lies within bound * |hi| of
// hi + lo. When hi + lo moved down and up by that margin rounds to the same
// double, that double is the correctly rounded value (rounding is monotonic).
// lo + margin is itself rounded, by at most 2^-53 |lo + margin|, which the
// bounds below include.
inline bool RoundTest(double hi, double lo, double bound, double& result) {
  double margin = std::fabs(hi) * bound;
  double up = hi + (lo + margin);
  double down = hi + (lo - margin);
  result = up;
  return up == down;
}

// ---------------------------------------------------------------------------
// Fixed-point numbers of the slow path: F + 1 32-bit words, least significant
// first; word F holds the integer part, the words below it 32 F fraction
// bits. Only unsigned values; callers keep track of signs. Products and
// quotients are truncated, each losing less than one unit of the last place.

template <int F>
struct Fix {
  static constexpr int kWords = F + 1;
  std::uint32_t w[kWords];
};

template <int F>
Fix<F> FixInt(std::uint32_t v) {
  Fix<F> r{};
  r.w[F] = v;
  return r;
}

// The top F + 1 words of a constant of 11 fraction words.
template <int F>
Fix<F> FixConst(const std::uint32_t (&c)[12]) {
  static_assert(F <= 11);
  Fix<F> r;
  for (int i = 0; i <= F; ++i) r.w[i] = c[i + 11 - F];
  return r;
}

template <int F>
bool FixIsZero(const Fix<F>& a) {
  for (std::uint32_t v : a.w)
    if (v != 0) return false;
  return true;
}

// a >= b
template <int F>
bool FixGreaterEqual(const Fix<F>& a, const Fix<F>& b) {
  for (int i = F; i >= 0; --i)
    if (a.w[i] != b.w[i]) return a.w[i] > b.w[i];
  return true;
}

template <int F>
Fix<F> FixAdd(const Fix<F>& a, const Fix<F>& b) {
  Fix<F> r;
  std::uint64_t carry = 0;
  for (int i = 0; i <= F; ++i) {
    std::uint64_t t = std::uint64_t{a.w[i]} + b.w[i] + carry;
    r.w[i] = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
  return r;
}

// a - b for a >= b.
template <int F>
Fix<F> FixSub(const Fix<F>& a, const Fix<F>& b) {
  Fix<F> r;
  std::uint64_t borrow = 0;
  for (int i = 0; i <= F; ++i) {
    std::uint64_t t = std::uint64_t{a.w[i]} - b.w[i] - borrow;
    r.w[i] = static_cast<std::uint32_t>(t);
    borrow = (t >> 32) & 1U;
  }
  return r;
}

template <int F>
Fix<F> FixMul(const Fix<F>& a, const Fix<F>& b) {
  constexpr int kWords = F + 1;
  std::uint32_t full[2 * kWords] = {};
  for (int i = 0; i < kWords; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < kWords; ++j) {
      std::uint64_t t = std::uint64_t{a.w[i]} * b.w[j] + full[i + j] + carry;
      full[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    full[i + kWords] = static_cast<std::uint32_t>(carry);
  }
  Fix<F> r;
  for (int i = 0; i < kWords; ++i) r.w[i] = full[i + F];
  return r;
}

template <int F>
Fix<F> FixMulSmall(const Fix<F>& a, std::uint32_t m) {
  Fix<F> r;
  std::uint64_t carry = 0;
  for (int i = 0; i <= F; ++i) {
    std::uint64_t t = std::uint64_t{a.w[i]} * m + carry;
    r.w[i] = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
  return r;
}

template <int F>
Fix<F> FixDivSmall(const Fix<F>& a, std::uint32_t d) {
  Fix<F> r;
  std::uint64_t rem = 0;
  for (int i = F; i >= 0; --i) {
    std::uint64_t cur = (rem << 32) | a.w[i];
    r.w[i] = static_cast<std::uint32_t>(cur / d);
    rem = cur % d;
  }
  return r;
}

// a += v * 2^bit, bit counted from the least significant bit of a; bits that
// fall below it are dropped, a carry out of the top word is lost.
template <int F>
void FixAddShifted(Fix<F>& a, std::uint64_t v, int bit) {
  if (bit < 0) {
    if (bit <= -64) return;
    v >>= -bit;
    bit = 0;
  }
  int word = bit / 32;
  int off = bit % 32;
  auto v0 = static_cast<std::uint32_t>(v);
  auto v1 = static_cast<std::uint32_t>(v >> 32);
  std::uint32_t parts[3];
  parts[0] = v0 << off;
  parts[1] = off == 0 ? v1 : (v1 << off) | (v0 >> (32 - off));
  parts[2] = off == 0 ? 0U : v1 >> (32 - off);
  std::uint64_t carry = 0;
  for (int i = word; i <= F; ++i) {
    if (i - word >= 3 && carry == 0) break;
    std::uint64_t add = i - word < 3 ? parts[i - word] : 0U;
    std::uint64_t t = std::uint64_t{a.w[i]} + add + carry;
    a.w[i] = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
}

// A double's significand as a 53-bit integer and its scale: d = mant 2^shift.
void Decompose(double d, std::uint64_t& mant, int& shift) {
  int e;
  double m = std::frexp(d, &e);  // d = m * 2^e, 0.5 <= m < 1
  mant = static_cast<std::uint64_t>(std::ldexp(m, 53));
  shift = e - 53;
}

// The nonnegative double d < 2^32, exactly when its lowest set bit weighs at
// least 2^-32F (true for the arguments handed over here, 2^-106 and more).
template <int F>
Fix<F> FixFromDouble(double d) {
  Fix<F> r{};
  std::uint64_t mant;
  int shift;
  Decompose(d, mant, shift);
  FixAddShifted(r, mant, shift + 32 * F);
  return r;
}

template <int F>
int FixBit(const Fix<F>& a, int bit) {
  return static_cast<int>((a.w[bit / 32] >> (bit % 32)) & 1U);
}

// Index of the most significant set bit; -1 for zero.
template <int F>
int FixTopBit(const Fix<F>& a) {
  for (int i = F; i >= 0; --i) {
    if (a.w[i] != 0) {
      int b = 31;
      while (((a.w[i] >> b) & 1U) == 0) --b;
      return 32 * i + b;
    }
  }
  return -1;
}

// The double nearest to a * 2^scale for a > 0, rounding on the bit behind
// the last kept place.
template <int F>
double FixRoundNearest(const Fix<F>& a, int scale) {
  int top = FixTopBit(a);
  if (top < 0) return 0.0;
  int exponent = top - 32 * F + scale;  // a * 2^scale lies in [2^exponent, 2^(exponent+1))
  if (exponent > 1023) return std::numeric_limits<double>::infinity();
  int quantum = top - 52;                             // bit index of the last kept place
  if (exponent < -1022) quantum += -1022 - exponent;  // subnormal result
  if (quantum > top + 1) return 0.0;                  // below half the smallest subnormal
  std::uint64_t m = 0;
  for (int b = top; b >= quantum; --b) m = (m << 1) | static_cast<std::uint64_t>(FixBit(a, b));
  m += static_cast<std::uint64_t>(FixBit(a, quantum - 1));
  return std::ldexp(static_cast<double>(m), quantum - 32 * F + scale);
}

// Error bound of the slow path's values in units of the last place: they
// come from fewer than 400 truncations of less than one unit each and from
// constants truncated to one unit times at most 1077 (k ln 2); 2^16 covers
// them with a wide margin.
constexpr int kFixErrorBits = 16;

// Sets result to the double nearest to a * 2^scale. True when that is the
// double nearest to every x * 2^scale with x within 2^16 units of a: a - 2^16
// and a + 2^16 units round to it too.
template <int F>
bool FixRound(const Fix<F>& a, int scale, double& result) {
  result = FixRoundNearest(a, scale);
  Fix<F> err{};
  FixAddShifted(err, 1, kFixErrorBits);
  if (!FixGreaterEqual(a, err)) return false;
  return result == FixRoundNearest(FixAdd(a, err), scale) &&
         result == FixRoundNearest(FixSub(a, err), scale);
}

// sum of the Taylor series t_0 - t_1 + t_2 - ... (alternating) or
// t_0 + t_1 + ... with t_{n+1} = t_n * x / (divisor of step n), where the
// divisor of step n is (first + n) * (first + n + 1) when paired, else first + n.
// The terms decrease, so for the alternating sum every partial sum stays
// between 0 and t_0 + t_1.
template <int F>
Fix<F> FixSeries(const Fix<F>& t0, const Fix<F>& x, bool alternating, std::uint32_t first,
                 bool paired) {
  Fix<F> sum = t0;
  Fix<F> term = t0;
  Fix<F> neg{};
  for (std::uint32_t n = first;; n += paired ? 2 : 1) {
    term = FixMul(term, x);
    term = paired ? FixDivSmall(term, n * (n + 1)) : FixDivSmall(term, n);
    if (FixIsZero(term)) break;
    bool subtract = alternating && ((n - first) / (paired ? 2 : 1)) % 2 == 0;
    if (subtract)
      neg = FixAdd(neg, term);
    else
      sum = FixAdd(sum, term);
  }
  return FixSub(sum, neg);
}

// ---------------------------------------------------------------------------
// Sine.

// Slow path for a >= 2^-26, finite, at 32 F fraction bits: a * 2/pi = 4j + q
// + f reduced with the bits of 2/pi that matter (Payne and Hanek), then sin or
// cos of r = f * pi/2 as a Taylor series, r within [-pi/4, pi/4]. Sets y to
// the value rounded; false when that precision does not decide the rounding.
template <int F>
bool SinSlow(double a, double& y) {
  Fix<F> r;
  int q = 0;
  bool negR = false;
  if (a < 0.78) {
    r = FixFromDouble<F>(a);
  } else {
    std::uint64_t mant;
    int shift;
    Decompose(a, mant, shift);
    std::uint64_t mantLo = mant & 0xFFFFFFFFU;
    std::uint64_t mantHi = mant >> 32;
    Fix<F> acc{};
    constexpr int kTableWords = static_cast<int>(sizeof kTwoOverPiBits / sizeof kTwoOverPiBits[0]);
    for (int i = 0; i < kTableWords; ++i) {
      // Word i has the weight 2^(-32 (i + 1)); its product with mant the
      // weight 2^pos. Multiples of 2^32 vanish modulo 4 in the integer word.
      int pos = shift - 32 * (i + 1);
      if (pos >= 32) continue;
      if (pos + 85 < -32 * F - 4) break;
      std::uint64_t w = kTwoOverPiBits[i];
      FixAddShifted(acc, mantLo * w, pos + 32 * F);
      FixAddShifted(acc, mantHi * w, pos + 32 + 32 * F);
    }
    q = static_cast<int>(acc.w[F] & 3U);
    acc.w[F] = 0;
    if (FixBit(acc, 32 * F - 1) != 0) {  // f >= 1/2: r = (f - 1) pi/2
      acc = FixSub(FixInt<F>(1), acc);
      q = (q + 1) & 3;
      negR = true;
    }
    r = FixMul(acc, FixConst<F>(kPio2Fix));
  }
  Fix<F> r2 = FixMul(r, r);
  Fix<F> v = q % 2 == 0 ? FixSeries(r, r2, true, 2, true)              // r - r^3/3! + ...
                        : FixSeries(FixInt<F>(1), r2, true, 1, true);  // 1 - r^2/2! + ...
  double m;
  bool decided = FixRound(v, 0, m);
  bool neg = q >= 2;
  if (negR && q % 2 == 0) neg = !neg;
  y = neg ? -m : m;
  return decided;
}

// 160 fraction bits decide all but about one in 2^30 of the cases the fast
// path leaves; 352 bits are at least 2^-270 relative for every argument
// (|r| >= 2^-62 for doubles), where the hardest cases known for sin on
// doubles need fewer than 130 bits.
double SinSlow(double a) {
  double y;
  if (!SinSlow<5>(a, y)) SinSlow<11>(a, y);
  return y;
}

using crmath_detail::kExpFastBound;
using crmath_detail::kSinFastBound;

// sin a = sign (hi + lo) within kSinFastBound |hi| for 2^-26 <= a < 2^10;
// false when the reduced argument is below 2^-60 (hi, lo undefined then).
inline bool SinFastValue(double a, double& hi, double& lo, double& sign) {
  // a = j pi/512 + h, |h| <= pi/1024 (1 + 2^-40), j < 2^18: Cody and Waite
  // with pi/512 in four parts. j C1, j C2 and j C3 are exact (33-bit parts);
  // a - j C1 is exact (both multiples of ulp(a), which is 2^-61 or more when
  // j > 0, and the difference is below 2^-8.3). Error of h = hh + hl: the tail
  // beyond C4 times j (2^-141) and two roundings in hl (2^-104 |h| + 2^-141),
  // below 2^-80 |h| for |h| >= 2^-60. |hl| <= 2^-52 |hh| + 2^-104.
  double jd = RoundToInt(a * k512OverPi);
  auto j = static_cast<int>(jd);
  double d = a - jd * kGridC1;
  double s, e1, hh, t;
  TwoSum(d, jd * -kGridC2, s, e1);
  TwoSum(s, jd * -kGridC3, hh, t);
  double hl = t + (e1 - jd * kGridC4);
  if (std::fabs(hh) < 0x1p-60) return false;

  // a = q pi/2 + b + h with b = i pi/512 in [0, pi/2): sin a is +-sin(b + h)
  // for even q, +-cos(b + h) for odd q. sin(b + h) = S cos h + C sin h,
  // cos(b + h) = C cos h - S sin h: both A cos h + B sin h
  // = A + B h + (A (cos h - 1) + B (sin h - h)).
  const double* row = kSinCosTable[j & 511];
  double ah = row[0];
  double al = row[1];
  double bh = row[2];
  double bl = row[3];
  // B h = b1 h1 + b2 h1 + bh (h2 + hl) + bl h, with b1, h1 the high 26 bits
  // of bh, hh and b2, h2 their rests: the first two products are exact.
  double b1 = row[4];
  double b2 = row[5];
  double h1 = High26(hh);
  double p1 = b1 * h1;
  double p2 = b2 * h1;
  double p3 = bh * ((hh - h1) + hl);
  // A + p1 exactly (|A| >= |p1| in binade, or A = 0).
  double sh = ah + p1;
  double sl = p1 - (sh - ah);
  // Taylor polynomials of cos h - 1 and sin h - h in hh, truncation below
  // 2^-82 and 2^-85 |h|; the first-order effect of hl on cos h - 1 is added
  // separately.
  double h2 = hh * hh;
  double cm1 = h2 * (-0.5 + h2 * (1.0 / 24 + h2 * (-1.0 / 720)));
  double sm = hh * h2 * (-1.0 / 6 + h2 * (1.0 / 120 + h2 * (-1.0 / 5040)));
  // Relative to the result f (A <= 2 f; |B h| <= 1.1 f, or B = 1 and f ~ h):
  // cm1 and its product with A, 4.2 * 2^-53 * 2^-17.7 * 2 < 2^-67.6; sm and
  // its product, 2^-70; the three additions of the large terms (|c| < 2^-16.5
  // f), 2^-68; the margin's rounding, 2^-69.5; hl's second-order effects,
  // 2^-69.6; h, 2^-80; truncations, 2^-81; the tables, 2^-104.
  // sl comes last: it is the latest term to be known.
  double small = (p2 + (al + p3)) + (bl * hh - (ah * hh) * hl);
  double c = ((ah * cm1 + bh * sm) + small) + sl;
  hi = sh;
  lo = c;
  constexpr double kSign[2] = {1.0, -1.0};  // sin(a + pi) = -sin a
  sign = kSign[(j >> 9) & 1];
  return true;
}

// Fast path for 2^-26 <= a < 2^10. Returns false when the rounding is not
// decided (or the reduced argument is below 2^-60); y then is undefined.
bool SinFast(double a, double& y) {
  double hi, lo, sign, v;
  if (!SinFastValue(a, hi, lo, sign) || !RoundTest(hi, lo, kSinFastBound, v)) return false;
  y = sign * v;
  return true;
}

// ---------------------------------------------------------------------------
// Exponential.

// e^x for -746 <= x <= 710, |x| >= 2^-54, at 32 F fraction bits: x = k ln2 + r
// in fixed point, e^r as a Taylor series, rounded at 2^k. Sets y to the value
// rounded; false when that precision does not decide the rounding.
template <int F>
bool ExpSlow(double x, double& y) {
  int k = static_cast<int>(std::floor(x * kOneOverLn2 + 0.5));
  Fix<F> ax = FixFromDouble<F>(std::fabs(x));
  Fix<F> kl = FixMulSmall(FixConst<F>(kLn2Fix), static_cast<std::uint32_t>(k < 0 ? -k : k));
  // x and k have the same sign (or k is 0).
  bool negR = x < 0.0;
  Fix<F> r;
  if (FixGreaterEqual(ax, kl)) {
    r = FixSub(ax, kl);
  } else {
    r = FixSub(kl, ax);
    negR = !negR;
  }
  Fix<F> v = FixSeries(FixInt<F>(1), r, negR, 1, false);  // e^r = 1 + r + r^2/2! + ...
  return FixRound(v, k, y);
}

// As for the sine; the hardest cases known for exp need fewer than 120 bits.
double ExpSlow(double x) {
  double y;
  if (!ExpSlow<5>(x, y)) ExpSlow<11>(x, y);
  return y;
}

// e^x = 2^m (hi + lo) within kExpFastBound |hi| 2^m for 2^-54 <= |x| < 708.
inline void ExpFastValue(double x, double& hi, double& lo, int& m) {
  // x = k ln2/256 + r, |r| <= ln2/512 (1 + 2^-40), Cody and Waite with
  // ln2/256 in three parts (|k| < 2^18, C1 of 34 bits: k C1 exact); the error
  // of r is below 2^-112 absolute.
  double kd = std::floor(x * k256OverLn2 + 0.5);
  int k = static_cast<int>(kd);
  double r1, e0;
  TwoSum(x, -(kd * kLn2C1), r1, e0);
  double p2, p2l;
  TwoProd(kd, kLn2C2, p2, p2l);
  double rh, t;
  TwoSum(r1, -p2, rh, t);
  double rl = t + ((e0 - p2l) - kd * kLn2C3);
  TwoSum(rh, rl, rh, rl);

  // e^x = 2^m 2^(j/256) e^r, e^r = 1 + r + q(r); q to r^6/6!, truncation
  // below 2^-79.
  int j = k & 255;
  m = (k - j) / 256;
  double th = kExp2Table[j][0];
  double tl = kExp2Table[j][1];
  double q =
      rh * rh * (0.5 + rh * (1.0 / 6 + rh * (1.0 / 24 + rh * (1.0 / 120 + rh * (1.0 / 720)))));
  double ph, pl;
  TwoProd(th, rh, ph, pl);
  double sh, sl;
  TwoSum(th, ph, sh, sl);
  // Relative errors: q and its product (|q| <= 2^-20), 2^-71; rl left out of
  // q, 2^-72; the sums, 2^-71; the margin's rounding, 2^-72; the table and
  // tl q, 2^-72.
  double c = th * q + (((sl + pl) + tl) + (th * rl + tl * rh));
  hi = sh;
  lo = c;
}

// Fast path for 2^-54 <= |x| < 708 (results normal).
bool ExpFast(double x, double& y) {
  double hi, lo, v;
  int m;
  ExpFastValue(x, hi, lo, m);
  if (!RoundTest(hi, lo, kExpFastBound, v)) return false;
  y = std::ldexp(v, m);  // exact: the result is normal
  return true;
}

}  // namespace

double CrSin(double x) {
  double a = std::fabs(x);
  if (!(a < std::numeric_limits<double>::infinity())) return x - x;  // NaN
  // |sin x - x| < |x|^3/6 < 2^-54.5 |x|, below half the gap to x's
  // neighbours: x itself is the nearest double (zeros and subnormals too).
  if (a < 0x1p-26) return x;
  double y;
  if (!(a < 0x1p10 && SinFast(a, y))) y = SinSlow(a);
  return x < 0.0 ? -y : y;
}

double CrExp(double x) {
  if (x != x) return x + x;
  double a = std::fabs(x);
  // |e^x - 1| < 2^-54 (1 + 2^-54) for |x| < 2^-54, within half the gap to
  // 1's neighbours (2^-54 below, 2^-53 above).
  if (a < 0x1p-54) return 1.0;
  if (x > 710.0) return std::numeric_limits<double>::infinity();
  if (x < -746.0) return 0.0;
  double y;
  if (a < 708.0 && ExpFast(x, y)) return y;
  return ExpSlow(x);
}

namespace crmath_detail {

bool SinFastPath(double x, double& y) {
  y = 0.0;
  bool decided = SinFast(std::fabs(x), y);
  if (x < 0.0) y = -y;
  return decided;
}

bool SinSlowPath(double x, int fracWords, double& y) {
  double a = std::fabs(x);
  bool decided = fracWords == 5 ? SinSlow<5>(a, y) : SinSlow<11>(a, y);
  if (x < 0.0) y = -y;
  return decided;
}

bool ExpFastPath(double x, double& y) {
  y = 0.0;
  return ExpFast(x, y);
}

bool SinFastValuePath(double x, double& hi, double& lo) {
  double sign;
  if (!SinFastValue(std::fabs(x), hi, lo, sign)) return false;
  if (x < 0.0) sign = -sign;
  hi *= sign;
  lo *= sign;
  return true;
}

void ExpFastValuePath(double x, double& hi, double& lo, int& scale) {
  ExpFastValue(x, hi, lo, scale);
}

bool ExpSlowPath(double x, int fracWords, double& y) {
  return fracWords == 5 ? ExpSlow<5>(x, y) : ExpSlow<11>(x, y);
}

}  // namespace crmath_detail
