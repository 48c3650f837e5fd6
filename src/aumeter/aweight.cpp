// A weighting by the bilinear transform of its analogue prototype,
//   H(s) = k s^4 / ((s + w1)^2 (s + w2) (s + w3) (s + w4)^2),
// in the sections s^2/(s + w1)^2, s^2/((s + w2)(s + w3)), 1/(s + w4)^2.
#include "aweight.h"

#include <cmath>
#include <complex>
#include <limits>
#include <type_traits>

#include "meterlevel.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Pole frequencies of IEC 61672-1 in Hz.
constexpr double kF1 = 20.598997;
constexpr double kF2 = 107.65265;
constexpr double kF3 = 737.86223;
constexpr double kF4 = 12194.217;

// Angular pole frequency for the bilinear transform with c = 2 fSample:
// pre-warped where the pole lies well below half the rate.
double Pole(double f, double fSample) {
  if (f < 0.45 * fSample) return 2.0 * fSample * std::tan(kPi * f / fSample);
  return 2.0 * kPi * f;
}

// (n2 s^2 + n1 s + n0) / (s^2 + d1 s + d0) with s = c (1 - z^-1) / (1 + z^-1).
void Bilinear(double n2, double n1, double n0, double d1, double d0, double c, double* b,
              double* a) {
  double c2 = c * c;
  double a0 = c2 + d1 * c + d0;
  b[0] = (n2 * c2 + n1 * c + n0) / a0;
  b[1] = (-2.0 * n2 * c2 + 2.0 * n0) / a0;
  b[2] = (n2 * c2 - n1 * c + n0) / a0;
  a[0] = (-2.0 * c2 + 2.0 * d0) / a0;
  a[1] = (c2 - d1 * c + d0) / a0;
}

std::complex<double> Response(const AWeightCoeffs* coeffs, double omega) {
  std::complex<double> z1 = std::polar(1.0, -omega);
  std::complex<double> z2 = z1 * z1;
  std::complex<double> h = 1.0;
  for (int s = 0; s < 3; ++s) {
    h *= (coeffs->b[s][0] + coeffs->b[s][1] * z1 + coeffs->b[s][2] * z2) /
         (1.0 + coeffs->a[s][0] * z1 + coeffs->a[s][1] * z2);
  }
  return h;
}

// |analogue response| at 1 kHz without the constant k.
double AnalogueAt1k() {
  double w = 2.0 * kPi * 1000.0;
  double w1 = 2.0 * kPi * kF1, w2 = 2.0 * kPi * kF2;
  double w3 = 2.0 * kPi * kF3, w4 = 2.0 * kPi * kF4;
  double num = w * w * w * w;
  double den =
      (w * w + w1 * w1) * std::sqrt((w * w + w2 * w2) * (w * w + w3 * w3)) * (w * w + w4 * w4);
  return num / den;
}

}  // namespace

int AWeightDesign(double fSample, AWeightCoeffs* coeffs) {
  if (!(fSample > 0.0) || !std::isfinite(fSample)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int s = 0; s < 3; ++s) {
      coeffs->b[s][0] = coeffs->b[s][1] = coeffs->b[s][2] = nan;
      coeffs->a[s][0] = coeffs->a[s][1] = nan;
    }
    coeffs->gain = nan;
    return 1;
  }
  double c = 2.0 * fSample;
  double w1 = Pole(kF1, fSample), w2 = Pole(kF2, fSample);
  double w3 = Pole(kF3, fSample), w4 = Pole(kF4, fSample);
  Bilinear(1.0, 0.0, 0.0, 2.0 * w1, w1 * w1, c, coeffs->b[0], coeffs->a[0]);
  Bilinear(1.0, 0.0, 0.0, w2 + w3, w2 * w3, c, coeffs->b[1], coeffs->a[1]);
  Bilinear(0.0, 0.0, 1.0, 2.0 * w4, w4 * w4, c, coeffs->b[2], coeffs->a[2]);
  // The digital response falls to zero at half the rate, so 1 kHz serves
  // as the point of 0 dB only well below it, like the pre-warped poles.
  double gain;
  if (1000.0 < 0.45 * fSample) {
    gain = 1.0 / std::abs(Response(coeffs, 2.0 * kPi * 1000.0 / fSample));
  } else {
    gain = 1.0 / AnalogueAt1k();
  }
  for (int k = 0; k < 3; ++k) coeffs->b[2][k] *= gain;
  coeffs->gain = coeffs->b[0][0] * coeffs->b[1][0] * coeffs->b[2][0];
  return 0;
}

void AWeightReset(AWeightState* state) { *state = AWeightState{}; }

namespace {

constexpr long kPiece = 4096;

// The numerator (1 - z^-1)^4 (1 + z^-1)^2 = 1 - 2z^-1 - z^-2 + 4z^-3 - z^-4
// - 2z^-5 + z^-6 over n <= kPiece inputs, in a loop the compiler
// vectorises. Exact in float: the inputs are whole numbers below 2^17 in
// magnitude, and so every partial sum stays below 2^24.
// h holds the last six inputs, oldest first.
METER_INLINE void Fir(const float* x, long n, std::int32_t* h, double* u) {
  // The first six outputs reach back into h, the rest only into x.
  float head[12];
  const long lead = n < 6 ? n : 6;
  for (int j = 0; j < 6; ++j) head[j] = static_cast<float>(h[j]);
  for (long i = 0; i < lead; ++i) head[i + 6] = x[i];
  for (long i = 0; i < lead; ++i) {
    const float* b = head + i;
    u[i] = b[6] - 2.0f * b[5] - b[4] + 4.0f * b[3] - b[2] - 2.0f * b[1] + b[0];
  }
  for (long i = 6; i < n; ++i) {
    const float* b = x + i - 6;
    u[i] = b[6] - 2.0f * b[5] - b[4] + 4.0f * b[3] - b[2] - 2.0f * b[1] + b[0];
  }
  // The last six inputs, oldest first: from head when n < 6.
  for (int j = 0; j < 6; ++j) {
    h[j] = static_cast<std::int32_t>(n >= 6 ? x[n - 6 + j] : head[n + j]);
  }
}

// Two doubles that the compiler keeps in one vector register (SSE2 on
// x86-64, NEON on arm64, a pair of scalars elsewhere): two channels run
// through the same instructions, and the state of both fits the registers.
typedef double Pair __attribute__((vector_size(16)));

inline double Load(const double* u0, const double*, long i, double) { return u0[i]; }
inline Pair Load(const double* u0, const double* u1, long i, Pair) { return Pair{u0[i], u1[i]}; }
inline double Splat(double v, double) { return v; }
inline double Lane(double v, int) { return v; }
inline double Lane(Pair v, int k) { return v[k]; }
inline Pair Splat(double v, Pair) { return Pair{v, v}; }

// The all-pole cascade over one channel (T = double) or two side by side
// (T = Pair, lane k holding channel k); returns the sums of the squared
// outputs.
template <typename T>
METER_INLINE T Poles(const AWeightCoeffs* coeffs, AWeightState* const* st, const double* u0,
                     const double* u1, long n) {
  constexpr int kLanes = std::is_same_v<T, double> ? 1 : 2;
  const T t{};
  T a1[3], a2[3], y1[3], y2[3];
  for (int s = 0; s < 3; ++s) {
    a1[s] = Splat(coeffs->a[s][0], t);
    a2[s] = Splat(coeffs->a[s][1], t);
    double lane1[2], lane2[2];
    for (int k = 0; k < 2; ++k) {
      lane1[k] = st[k < kLanes ? k : 0]->y1[s];
      lane2[k] = st[k < kLanes ? k : 0]->y2[s];
    }
    y1[s] = Load(lane1, lane1 + 1, 0, t);
    y2[s] = Load(lane2, lane2 + 1, 0, t);
  }
  T sum = Splat(0.0, t);
  for (long i = 0; i < n; ++i) {
    T v = Load(u0, u1, i, t);
    for (int s = 0; s < 3; ++s) {
      // The term of the older output is ready early; only a1 y1 waits for
      // the previous sample.
      T y = (v - a2[s] * y2[s]) - a1[s] * y1[s];
      y2[s] = y1[s];
      y1[s] = y;
      v = y;
    }
    sum += v * v;
  }
  for (int s = 0; s < 3; ++s) {
    for (int k = 0; k < kLanes; ++k) {
      st[k]->y1[s] = Lane(y1[s], k);
      st[k]->y2[s] = Lane(y2[s], k);
    }
  }
  return sum;
}

METER_INLINE void Blocks(const AWeightCoeffs* coeffs, AWeightState* states, const float* const* x,
                         int numChannel, long n, double* sumSq) {
  const double g2 = coeffs->gain * coeffs->gain;
  double u0[kPiece], u1[kPiece];
  for (long start = 0; start < n; start += kPiece) {
    const long len = n - start < kPiece ? n - start : kPiece;
    int c = 0;
    for (; c + 1 < numChannel; c += 2) {
      Fir(x[c] + start, len, states[c].x, u0);
      Fir(x[c + 1] + start, len, states[c + 1].x, u1);
      AWeightState* st[2] = {&states[c], &states[c + 1]};
      Pair sum = Poles<Pair>(coeffs, st, u0, u1, len);
      sumSq[c] += g2 * sum[0];
      sumSq[c + 1] += g2 * sum[1];
    }
    if (c < numChannel) {
      Fir(x[c] + start, len, states[c].x, u0);
      AWeightState* st[1] = {&states[c]};
      sumSq[c] += g2 * Poles<double>(coeffs, st, u0, u0, len);
    }
  }
}

void BlocksBase(const AWeightCoeffs* coeffs, AWeightState* states, const float* const* x,
                int numChannel, long n, double* sumSq) {
  Blocks(coeffs, states, x, numChannel, n, sumSq);
}

METER_AVX2 void BlocksAvx2(const AWeightCoeffs* coeffs, AWeightState* states, const float* const* x,
                           int numChannel, long n, double* sumSq) {
  Blocks(coeffs, states, x, numChannel, n, sumSq);
}

}  // namespace

void AWeightBlocks(const AWeightCoeffs* coeffs, AWeightState* states, const float* const* x,
                   int numChannel, long n, double* sumSq) {
  if (MeterAvx2()) {
    BlocksAvx2(coeffs, states, x, numChannel, n, sumSq);
  } else {
    BlocksBase(coeffs, states, x, numChannel, n, sumSq);
  }
}

double AWeightResponseDb(const AWeightCoeffs* coeffs, double fSample, double freq) {
  return 20.0 * std::log10(std::abs(Response(coeffs, 2.0 * kPi * freq / fSample)));
}
