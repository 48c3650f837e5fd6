// IEC 61672 A weighting that follows the analogue curve up to half the
// sampling rate. Three stages:
//  - the numerator (1 - z^-1)^4 of the four zeros at 0 Hz, as an FIR on the
//    whole-number input, exact in float;
//  - three all-pole sections in double precision: the high-pass poles at
//    20.6 Hz (twice) and at 107.7 and 737.9 Hz through the bilinear
//    transform (each pole below 0.45 of the rate pre-warped), and the
//    low-pass pole at 12194 Hz (twice) mapped by z = exp(-2 pi f / rate),
//    which puts no zero at half the rate;
//  - a zero-phase FIR sum_k c_|k| z^k, |k| <= m, fitted by weighted least
//    squares so that the whole response is the analogue curve (0 dB at
//    1 kHz) within 1e-5 relative from 0 Hz to half the rate; it adds no
//    phase, only the magnitude the first two stages miss.
// The level leaves out the filter's start-up: the first kStartSeconds of
// an input longer than twice that, where the 20.6 Hz poles still ring from
// the onset.
#pragma once

#include <cstdint>

constexpr int kAWeightMaxHalf = 40;     // largest m of the zero-phase FIR
constexpr long kAWeightPiece = 4096;    // samples filtered at a time
constexpr double kStartSeconds = 0.15;  // the start-up left out
// A whole piece runs through the all-pole sections as kAWeightLanes
// segments side by side.
constexpr int kAWeightLanes = 4;
constexpr long kAWeightSegment = kAWeightPiece / kAWeightLanes;

struct AWeightCoeffs {
  double a[3][2];                 // denominators of the sections, z^-1..z^-2 (a0 = 1)
  int half;                       // m
  double c[kAWeightMaxHalf + 1];  // c_0..c_m of the zero-phase FIR
  // The state (y1, y2 of each section) a segment with no input leaves,
  // as a matrix on the state it starts from.
  double carry[6][6];
  std::int64_t start;  // samples of the start-up
};

// Filter memory of one stream: the last four inputs (oldest first), the
// last two outputs of each all-pole section, the last 2m outputs of the
// cascade (oldest first), and the sums of the squared weighted samples
// inside and after the start-up (each a compensated sum and its carry).
struct AWeightState {
  std::int32_t x[4];
  double y1[3], y2[3];
  double hist[2 * kAWeightMaxHalf];
  std::int64_t count;  // inputs seen
  std::int64_t early;  // weighted samples summed inside the start-up
  double sumEarly, carryEarly;
  double sumLate, carryLate;
  // Room for the work on one piece, here rather than on the stack: a
  // stack that cannot grow (address space limits) would end the process
  // with a signal.
  double u[kAWeightPiece];
  alignas(64) double z[kAWeightPiece];
  double buf[kAWeightPiece + 2L * kAWeightMaxHalf];
};

// Designs the filter for a sampling rate. Returns 0, or 1 when the rate is
// not a positive finite number (the coefficients are then NaN).
int AWeightDesign(double fSample, AWeightCoeffs* coeffs);

void AWeightReset(AWeightState* state);

// Filters n samples of each of numStream streams (x[s][i], whole numbers
// with |x| < 2^17, into states[s]). A stream gives the same figures alone
// or with others; in blocks of other lengths they differ by rounding only.
void AWeightBlocks(const AWeightCoeffs* coeffs, AWeightState* const* states, const float* const* x,
                   int numStream, long n);

// Mean square of the weighted samples after the start-up (of all of them
// for an input no longer than twice the start-up), in sample units
// squared; NaN before the first weighted sample.
double AWeightPower(const AWeightCoeffs* coeffs, const AWeightState* state);

// The magnitude of the designed response at a frequency, and of the
// analogue curve, in dB.
double AWeightResponseDb(const AWeightCoeffs* coeffs, double fSample, double freq);
double AWeightAnalogueDb(double freq);
