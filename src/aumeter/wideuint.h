// An unsigned 128-bit count as two 64-bit words, for the exact sums of
// squares of the statistics: the same on every target, with or without a
// compiler's 128-bit integer type.
#pragma once

#include <cmath>
#include <cstdint>

struct WideUint {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};

inline WideUint& operator+=(WideUint& a, std::uint64_t v) {
  a.lo += v;
  a.hi += a.lo < v ? 1 : 0;  // the carry out of the low word
  return a;
}
inline bool operator==(const WideUint& a, const WideUint& b) {
  return a.lo == b.lo && a.hi == b.hi;
}
inline bool operator==(const WideUint& a, std::uint64_t v) { return a.hi == 0 && a.lo == v; }

// The double nearest to the value (ties to even), as a conversion of a
// 128-bit integer gives it: the top 64 bits with every lower bit folded into
// the last one (a sticky bit below the 53 bits kept, so the single rounding
// of that conversion is the right one), scaled by a power of 2 exactly.
inline double WideToDouble(const WideUint& v) {
  if (v.hi == 0) return static_cast<double>(v.lo);
  const int shift = 64 - __builtin_clzll(v.hi);  // 1..64
  std::uint64_t top = shift == 64 ? v.hi : v.hi << (64 - shift) | v.lo >> shift;
  const std::uint64_t rest = shift == 64 ? v.lo : v.lo << (64 - shift);
  top |= rest != 0 ? 1 : 0;
  return std::ldexp(static_cast<double>(top), shift);
}
