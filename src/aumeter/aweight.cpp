// A weighting: the analogue prototype
//   H(s) = k s^4 / ((s + w1)^2 (s + w2) (s + w3) (s + w4)^2)
// as the high-pass sections s^2/(s + w1)^2 and s^2/((s + w2)(s + w3)) by
// the bilinear transform, the low-pass 1/(s + w4)^2 by its poles alone, and
// a zero-phase FIR that makes up the difference in magnitude.
#include "aweight.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <type_traits>

#include "vectorlevel.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Pole frequencies of IEC 61672-1 in Hz.
constexpr double kF1 = 20.598997;
constexpr double kF2 = 107.65265;
constexpr double kF3 = 737.86223;
constexpr double kF4 = 12194.217;

// The fit: a grid over 0..pi, and the relative error it must reach below
// kFitTop of half the rate (1e-3, 0.009 dB). A digital response has zero
// slope at half the rate, the analogue curve does not: the top of the band
// is fitted with a lower weight, so that the difference stays there
// (within 0.1 dB).
constexpr int kGrid = 2048;
constexpr double kFitTolerance = 1e-3;
constexpr double kFitTop = 0.9;
constexpr double kTopWeight = 0.01;

// Angular pole frequency for the bilinear transform with c = 2 fSample:
// pre-warped where the pole lies well below half the rate.
double Pole(double f, double fSample) {
  if (f < 0.45 * fSample) return 2.0 * fSample * std::tan(kPi * f / fSample);
  return 2.0 * kPi * f;
}

// Denominator s^2 + d1 s + d0 with s = c (1 - z^-1) / (1 + z^-1), scaled to
// a0 = 1; the numerator s^2 becomes c^2 (1 - z^-1)^2 / a0, whose constant
// the FIR takes over.
void Bilinear(double d1, double d0, double c, double* a) {
  const double c2 = c * c;
  const double a0 = c2 + d1 * c + d0;
  a[0] = (-2.0 * c2 + 2.0 * d0) / a0;
  a[1] = (c2 - d1 * c + d0) / a0;
}

// |(1 - z^-1)^4 / (D1 D2 D3)| at omega: the first two stages.
double CascadeMagnitude(const AWeightCoeffs* coeffs, double omega) {
  const std::complex<double> z1 = std::polar(1.0, -omega);
  const std::complex<double> z2 = z1 * z1;
  std::complex<double> h = (1.0 - z1) * (1.0 - z1);
  h *= h;
  for (int s = 0; s < 3; ++s) h /= 1.0 + coeffs->a[s][0] * z1 + coeffs->a[s][1] * z2;
  return std::abs(h);
}

double Analogue(double f) {
  const double f2 = f * f;
  return kF4 * kF4 * f2 * f2 /
         ((f2 + kF1 * kF1) * std::sqrt((f2 + kF2 * kF2) * (f2 + kF3 * kF3)) * (f2 + kF4 * kF4));
}

double Zerophase(const AWeightCoeffs* coeffs, double omega) {
  double v = coeffs->c[0];
  for (int k = 1; k <= coeffs->half; ++k) v += 2.0 * coeffs->c[k] * std::cos(k * omega);
  return v;
}

// cos(k w) for k = 0..n-1 by the recurrence cos(k w) = 2 cos(w) cos((k-1) w)
// - cos((k-2) w), times 2 for k > 0: the basis of the zero-phase FIR.
void Basis(double omega, int n, double* basis) {
  const double c1 = std::cos(omega);
  double prev = 1.0, cur = c1;
  basis[0] = 1.0;
  for (int k = 1; k < n; ++k) {
    basis[k] = 2.0 * cur;
    const double next = 2.0 * c1 * cur - prev;
    prev = cur;
    cur = next;
  }
}

// The normal equations of the weighted least squares of
// c_0 + 2 sum c_k cos(k w) = t over the grid, with weights 1/t^2 (relative
// error), for the largest FIR; a shorter FIR's are the leading rows and
// columns.
struct Normal {
  double m[kAWeightMaxHalf + 1][kAWeightMaxHalf + 1];
  double rhs[kAWeightMaxHalf + 1];
};

void Accumulate(Normal* eq, const double* target) {
  constexpr int n = kAWeightMaxHalf + 1;
  double basis[n];
  *eq = Normal{};
  for (int j = 0; j < kGrid; ++j) {
    Basis(kPi * (j + 0.5) / kGrid, n, basis);
    const double w = ((j + 0.5) / kGrid <= kFitTop ? 1.0 : kTopWeight) / (target[j] * target[j]);
    for (int r = 0; r < n; ++r) {
      const double wr = w * basis[r];
      for (int k = 0; k < n; ++k) eq->m[r][k] += wr * basis[k];
      eq->rhs[r] += wr * target[j];
    }
  }
}

// Solves for c_0..c_half by Gaussian elimination with partial pivoting and
// returns the largest relative error over the grid.
double Fit(const Normal* eq, AWeightCoeffs* coeffs, int half, const double* target) {
  const int n = (half < kAWeightMaxHalf ? half : kAWeightMaxHalf) + 1;
  double m[kAWeightMaxHalf + 1][kAWeightMaxHalf + 2] = {};
  for (int r = 0; r < n; ++r) {
    for (int k = 0; k < n; ++k) m[r][k] = eq->m[r][k];
    m[r][n] = eq->rhs[r];
  }
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int r = col + 1; r < n; ++r) {
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    }
    for (int k = 0; k <= n; ++k) std::swap(m[col][k], m[pivot][k]);
    for (int r = col + 1; r < n; ++r) {
      const double f = m[r][col] / m[col][col];
      for (int k = col; k <= n; ++k) m[r][k] -= f * m[col][k];
    }
  }
  for (int r = n - 1; r >= 0; --r) {
    double v = m[r][n];
    for (int k = r + 1; k < n; ++k) v -= m[r][k] * coeffs->c[k];
    coeffs->c[r] = v / m[r][r];
  }
  coeffs->half = half;
  double worst = 0.0;
  double basis[kAWeightMaxHalf + 1];
  for (int j = 0; j < kGrid; ++j) {
    Basis(kPi * (j + 0.5) / kGrid, n, basis);
    double v = 0.0;
    for (int k = 0; k < n; ++k) v += coeffs->c[k] * basis[k];
    const double e = std::fabs(v / target[j] - 1.0);
    if ((j + 0.5) / kGrid <= kFitTop) worst = e > worst || !std::isfinite(e) ? e : worst;
  }
  return worst;
}

}  // namespace

int AWeightDesign(double fSample, AWeightCoeffs* coeffs) {
  *coeffs = AWeightCoeffs{};
  if (!(fSample > 0.0) || !std::isfinite(fSample)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int s = 0; s < 3; ++s) coeffs->a[s][0] = coeffs->a[s][1] = nan;
    coeffs->c[0] = nan;
    return 1;
  }
  const double c = 2.0 * fSample;
  const double w1 = Pole(kF1, fSample), w2 = Pole(kF2, fSample), w3 = Pole(kF3, fSample);
  Bilinear(2.0 * w1, w1 * w1, c, coeffs->a[0]);
  Bilinear(w2 + w3, w2 * w3, c, coeffs->a[1]);
  const double p = std::exp(-2.0 * kPi * kF4 / fSample);
  coeffs->a[2][0] = -2.0 * p;
  coeffs->a[2][1] = p * p;
  // What the FIR must add: the analogue curve (0 dB at 1 kHz) over the
  // cascade's magnitude.
  static double target[kGrid];
  const double norm = Analogue(1000.0);
  for (int j = 0; j < kGrid; ++j) {
    const double omega = kPi * (j + 0.5) / kGrid;
    target[j] = Analogue(omega * fSample / (2.0 * kPi)) / norm / CascadeMagnitude(coeffs, omega);
  }
  // The shortest FIR that meets the tolerance; the longest where none does
  // (rates far from audio ones).
  static Normal eq;
  Accumulate(&eq, target);
  for (int half = 2; half <= kAWeightMaxHalf; half += 2) {
    const double worst = Fit(&eq, coeffs, half, target);
    if (worst <= kFitTolerance) break;
  }
  // 0 dB at 1 kHz exactly, where 1 kHz lies in the band the fit holds.
  if (1000.0 < 0.5 * kFitTop * fSample) {
    const double omega = 2.0 * kPi * 1000.0 / fSample;
    const double scale = 1.0 / (Zerophase(coeffs, omega) * CascadeMagnitude(coeffs, omega));
    for (int k = 0; k <= coeffs->half; ++k) coeffs->c[k] *= scale;
  }
  for (int k = 0; k <= coeffs->half; ++k) {
    if (!std::isfinite(coeffs->c[k])) {
      *coeffs = AWeightCoeffs{};
      coeffs->c[0] = 1.0;
      break;
    }
  }
  // The cascade's state after a segment with no input, from each unit
  // state: the recursion itself, so that it rounds as the filter does.
  for (int j = 0; j < 6; ++j) {
    // y1, y2 of each section as the state vector holds them.
    double state[6] = {};
    state[j] = 1.0;
    for (long i = 0; i < kAWeightSegment; ++i) {
      double v = 0.0;
      for (long s = 0; s < 3; ++s) {
        const double y = (v - coeffs->a[s][1] * state[2 * s + 1]) - coeffs->a[s][0] * state[2 * s];
        state[2 * s + 1] = state[2 * s];
        state[2 * s] = y;
        v = y;
      }
    }
    for (int r = 0; r < 6; ++r) coeffs->carry[r][j] = state[r];
  }
  coeffs->start = static_cast<std::int64_t>(std::ceil(kStartSeconds * fSample));
  return 0;
}

void AWeightReset(AWeightState* state) { std::memset(static_cast<void*>(state), 0, sizeof *state); }

namespace {

constexpr long kPiece = kAWeightPiece;

// The numerator (1 - z^-1)^4 = 1 - 4z^-1 + 6z^-2 - 4z^-3 + z^-4 over
// n <= kPiece inputs, in a loop the compiler vectorises. Exact in float:
// the inputs are whole numbers below 2^17 in magnitude, so every partial
// sum stays below 2^24. h holds the last four inputs, oldest first.
VECTOR_INLINE void Fir(const float* x, long n, std::int32_t* h, double* u) {
  float head[8];
  const long lead = n < 4 ? n : 4;
  for (int j = 0; j < 4; ++j) head[j] = static_cast<float>(h[j]);
  for (long i = 0; i < lead; ++i) head[i + 4] = x[i];
  for (long i = 0; i < lead; ++i) {
    const float* b = head + i;
    u[i] = b[4] - 4.0f * b[3] + 6.0f * b[2] - 4.0f * b[1] + b[0];
  }
  for (long i = 4; i < n; ++i) {
    const float* b = x + i - 4;
    u[i] = b[4] - 4.0f * b[3] + 6.0f * b[2] - 4.0f * b[1] + b[0];
  }
  for (int j = 0; j < 4; ++j) {
    h[j] = static_cast<std::int32_t>(n >= 4 ? x[n - 4 + j] : head[n + j]);
  }
}

// Four doubles side by side (one AVX2 register, two SSE2 ones): four
// segments of a piece run through the all-pole cascade at once, so that
// their feedback chains overlap.
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));
constexpr int kLanes = kAWeightLanes;
constexpr long kSegment = kAWeightSegment;

// An unaligned load, as a macro: a function returning the vector would
// change the ABI between the levels.
#define LOAD_LANES(p)                 \
  ({                                  \
    Lanes v_;                         \
    std::memcpy(&v_, (p), sizeof v_); \
    v_;                               \
  })

// The all-pole cascade over one stream's n samples, in place, serially.
VECTOR_INLINE void PolesSerial(const AWeightCoeffs* coeffs, AWeightState* st, double* u, long n) {
  double y1[3], y2[3];
  for (int s = 0; s < 3; ++s) {
    y1[s] = st->y1[s];
    y2[s] = st->y2[s];
  }
  for (long i = 0; i < n; ++i) {
    double v = u[i];
    for (int s = 0; s < 3; ++s) {
      // The term of the older output is ready early; only a1 y1 waits for
      // the previous sample.
      const double y = (v - coeffs->a[s][1] * y2[s]) - coeffs->a[s][0] * y1[s];
      y2[s] = y1[s];
      y1[s] = y;
      v = y;
    }
    u[i] = v;
  }
  for (int s = 0; s < 3; ++s) {
    st->y1[s] = y1[s];
    st->y2[s] = y2[s];
  }
}

// The cascade over the kSegment samples of each lane (t[i] holding sample
// i of every segment) from the states y1, y2; the outputs replace the
// inputs where store is set.
VECTOR_INLINE void PolesLanes(const AWeightCoeffs* coeffs, Lanes* t, Lanes* y1, Lanes* y2,
                              bool store) {
  Lanes a1[3], a2[3];
  for (int s = 0; s < 3; ++s) {
    a1[s] = Lanes{} + coeffs->a[s][0];
    a2[s] = Lanes{} + coeffs->a[s][1];
  }
  for (long i = 0; i < kSegment; ++i) {
    Lanes v = t[i];
    for (int s = 0; s < 3; ++s) {
      const Lanes y = (v - a2[s] * y2[s]) - a1[s] * y1[s];
      y2[s] = y1[s];
      y1[s] = y;
      v = y;
    }
    if (store) t[i] = v;
  }
}

// The cascade over a whole piece, its kLanes segments side by side: first
// each from rest, for the state it ends in; then, segment by segment, the
// true state at its start (the previous one's start state carried through
// its length with no input, plus the state its input alone leaves); then
// each again from its true start. The same outputs as the serial filter
// but for rounding. t is room for the piece.
VECTOR_INLINE void PolesPiece(const AWeightCoeffs* coeffs, AWeightState* st, double* u,
                              double* room) {
  for (long i = 0; i < kSegment; ++i) {
    for (int k = 0; k < kLanes; ++k) room[i * kLanes + k] = u[k * kSegment + i];
  }
  Lanes* t = reinterpret_cast<Lanes*>(room);
  Lanes y1[3] = {}, y2[3] = {};
  PolesLanes(coeffs, t, y1, y2, false);
  double start[kLanes][6];
  for (long s = 0; s < 3; ++s) {
    start[0][2 * s] = st->y1[s];
    start[0][2 * s + 1] = st->y2[s];
  }
  for (int k = 1; k < kLanes; ++k) {
    for (int r = 0; r < 6; ++r) {
      double v = 0.0;
      for (int j = 0; j < 6; ++j) v += coeffs->carry[r][j] * start[k - 1][j];
      start[k][r] = v + (r % 2 == 0 ? y1[r / 2][k - 1] : y2[r / 2][k - 1]);
    }
  }
  for (long s = 0; s < 3; ++s) {
    for (int k = 0; k < kLanes; ++k) {
      y1[s][k] = start[k][2 * s];
      y2[s][k] = start[k][2 * s + 1];
    }
  }
  PolesLanes(coeffs, t, y1, y2, true);
  for (int s = 0; s < 3; ++s) {
    st->y1[s] = y1[s][kLanes - 1];
    st->y2[s] = y2[s][kLanes - 1];
  }
  for (long i = 0; i < kSegment; ++i) {
    for (int k = 0; k < kLanes; ++k) u[k * kSegment + i] = room[i * kLanes + k];
  }
}

void AddCompensated(double* sum, double* carry, double v) {
  const double t = *sum + v;
  if (std::fabs(*sum) >= std::fabs(v)) {
    *carry += (*sum - t) + v;
  } else {
    *carry += (v - t) + *sum;
  }
  *sum = t;
}

// Sum of squares over [from, to) in four interleaved partial sums, added
// in a fixed order, so that every vector level gives the same result.
VECTOR_INLINE double SumSq(const double* z, long from, long to) {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  long i = from;
  for (; i + 4 <= to; i += 4) {
    for (int k = 0; k < 4; ++k) s[k] += z[i + k] * z[i + k];
  }
  for (; i < to; ++i) s[0] += z[i] * z[i];
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// The zero-phase FIR over the cascade's n outputs y (delayed by m), and
// the sums of squares inside and after the start-up.
VECTOR_INLINE void Weigh(const AWeightCoeffs* coeffs, AWeightState* st, const double* y, long n,
                         double* buf, double* z) {
  const int half = coeffs->half;
  const int taps = 2 * half;
  for (int j = 0; j < taps; ++j) buf[j] = st->hist[j];
  for (long i = 0; i < n; ++i) buf[taps + i] = y[i];
  // z[i] = sum_j c_|j - m| buf[i + j], j = 0..2m, by the symmetric pairs
  // from the outermost inwards, then the centre; eight outputs at a time
  // in registers.
  // Four vectors of outputs at a time: four independent sums, so that the
  // additions do not wait for each other.
  constexpr int kVectors = 4;
  constexpr int kGroup = kVectors * kLanes;
  const double* c = coeffs->c;
  long i0 = 0;
  for (; i0 + kGroup <= n; i0 += kGroup) {
    const double* b = buf + i0;
    Lanes acc[kVectors] = {};
    for (int k = half; k >= 1; --k) {
      const Lanes ck = Lanes{} + c[k];
      const double* lo = b + half - k;
      const double* hi = b + half + k;
      for (long v = 0; v < kVectors; ++v) {
        acc[v] += ck * (LOAD_LANES(lo + v * kLanes) + LOAD_LANES(hi + v * kLanes));
      }
    }
    const Lanes c0 = Lanes{} + c[0];
    for (long v = 0; v < kVectors; ++v) {
      acc[v] += c0 * LOAD_LANES(b + half + v * kLanes);
      std::memcpy(z + i0 + v * kLanes, &acc[v], sizeof acc[v]);
    }
  }
  for (long i = i0; i < n; ++i) {
    const double* b = buf + i;
    double acc = 0.0;
    for (int k = half; k >= 1; --k) acc += c[k] * (b[half - k] + b[half + k]);
    z[i] = acc + c[0] * b[half];
  }
  for (int j = 0; j < taps; ++j) st->hist[j] = buf[n + j];
  // The output of input index count + i; inside the start-up below start.
  const std::int64_t left = coeffs->start - st->count;
  const long split = left <= 0 ? 0 : left < n ? static_cast<long>(left) : n;
  if (split > 0) {
    AddCompensated(&st->sumEarly, &st->carryEarly, SumSq(z, 0, split));
    st->early += split;
  }
  if (split < n) AddCompensated(&st->sumLate, &st->carryLate, SumSq(z, split, n));
  st->count += n;
}

VECTOR_INLINE void Blocks(const AWeightCoeffs* coeffs, AWeightState* const* states,
                          const float* const* x, int numStream, long n) {
  for (int s = 0; s < numStream; ++s) {
    AWeightState* a = states[s];
    for (long start = 0; start < n; start += kPiece) {
      const long len = n - start < kPiece ? n - start : kPiece;
      Fir(x[s] + start, len, a->x, a->u);
      if (len == kPiece) {
        PolesPiece(coeffs, a, a->u, a->z);
      } else {
        PolesSerial(coeffs, a, a->u, len);
      }
      Weigh(coeffs, a, a->u, len, a->buf, a->z);
    }
  }
}

void BlocksBase(const AWeightCoeffs* coeffs, AWeightState* const* states, const float* const* x,
                int numStream, long n) {
  Blocks(coeffs, states, x, numStream, n);
}

VECTOR_AVX2 void BlocksAvx2(const AWeightCoeffs* coeffs, AWeightState* const* states,
                            const float* const* x, int numStream, long n) {
  Blocks(coeffs, states, x, numStream, n);
}

}  // namespace

void AWeightBlocks(const AWeightCoeffs* coeffs, AWeightState* const* states, const float* const* x,
                   int numStream, long n) {
  if (VectorLevelInUse() == kVectorAvx2) {
    BlocksAvx2(coeffs, states, x, numStream, n);
  } else {
    BlocksBase(coeffs, states, x, numStream, n);
  }
}

double AWeightPower(const AWeightCoeffs* coeffs, const AWeightState* state) {
  const std::int64_t summed = state->count;
  const std::int64_t late = summed - state->early;
  if (summed == 0) return std::numeric_limits<double>::quiet_NaN();
  const double lateSum = state->sumLate + state->carryLate;
  if (summed > 2 * coeffs->start) return lateSum / static_cast<double>(late);
  return (state->sumEarly + state->carryEarly + lateSum) / static_cast<double>(summed);
}

double AWeightResponseDb(const AWeightCoeffs* coeffs, double fSample, double freq) {
  const double omega = 2.0 * kPi * freq / fSample;
  return 20.0 * std::log10(std::fabs(Zerophase(coeffs, omega)) * CascadeMagnitude(coeffs, omega));
}

double AWeightAnalogueDb(double freq) {
  return 20.0 * std::log10(Analogue(freq) / Analogue(1000.0));
}
