// Correctly rounded sine and exponential: the double nearest to the exact
// value (ties to even) for every double argument, so that sigmak's samples do
// not depend on the processor or the C library's version.
//
// Both use only IEEE double +, -, *, / and exact transformations (TwoSum,
// Dekker's TwoProd), built with -ffp-contract=off; no fused multiply-add, no
// processor feature, no library mathematics. A fast path evaluates the value as
// a double-double with a stated relative error bound and returns it when the
// bound cannot change the rounding; otherwise (about one call in a few
// thousand, and for arguments beyond the fast path's range) a fixed-point
// evaluation with 352 fraction bits decides the rounding. Results agree with
// MPFR's correctly rounded functions.
#pragma once

// sin(x) correctly rounded. Any finite x, huge ones included (exact
// argument reduction with 1536 bits of 2/pi); sin(+-0) = +-0; NaN for an
// infinite or NaN x.
double CrSin(double x);

// e^x correctly rounded, subnormal results included; +inf above the overflow
// threshold, +0 below the underflow threshold, exp(-inf) = 0, NaN for NaN.
double CrExp(double x);

// The double nearest to ln 2.
constexpr double kCrLn2 = 0x1.62e42fefa39efp-1;

// Each evaluation path alone, for the tests. The fast paths take
// 2^-26 <= |x| < 2^10 (sine) and 2^-54 <= |x| < 708 (exponential), the slow
// paths finite x with |x| >= 2^-26 (sine) and 2^-54 <= |x| <= 710, x >= -746
// (exponential) at 32 * fracWords fraction bits, fracWords 5 or 11. Each sets
// y and returns whether its rounding test decided the result.
namespace crmath_detail {
// Relative error bounds of the fast paths' double-doubles, with the rounding
// of the rounding test's margin: the sum of the terms in crmath.cpp is below
// 2^-66.5 (sine) and 2^-69 (exponential).
constexpr double kSinFastBound = 0x1p-65;
constexpr double kExpFastBound = 0x1p-66;
bool SinFastPath(double x, double& y);
bool SinSlowPath(double x, int fracWords, double& y);
bool ExpFastPath(double x, double& y);
bool ExpSlowPath(double x, int fracWords, double& y);
// The fast paths' values before rounding: sin x = hi + lo (false when the
// reduced argument is below 2^-60), e^x = 2^scale (hi + lo).
bool SinFastValuePath(double x, double& hi, double& lo);
void ExpFastValuePath(double x, double& hi, double& lo, int& scale);
}  // namespace crmath_detail
