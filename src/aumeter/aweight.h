// IEC 61672 A weighting as a digital filter: the analogue weighting's four
// pole frequencies (20.6, 107.7, 737.9 and 12194 Hz; four zeros at 0 Hz)
// through the bilinear transform, each pole frequency below 0.45 of the
// rate pre-warped so that it keeps its place, and the gain set to 0 dB at
// 1 kHz (from the analogue constant where 1 kHz is not below 0.45 of the
// rate, as near half the rate the digital response falls to zero). Three
// second-order sections in cascade.
//
// The numerator is g (1 - z^-1)^4 (1 + z^-1)^2 at every rate, so it runs
// first as an FIR on the whole-number input, exact in float; the three
// all-pole sections follow in double precision, and g is applied to the
// sum of squares.
#pragma once

#include <cstdint>

struct AWeightCoeffs {
  double b[3][3];  // numerator of each section, z^0..z^-2
  double a[3][2];  // denominator of each section, z^-1..z^-2 (a0 = 1)
  double gain;     // g = b[0][0] * b[1][0] * b[2][0]
};

// Filter memory of one channel: the last six inputs (oldest first) and the last two
// outputs of each all-pole section. Zero at the start of a file.
struct AWeightState {
  std::int32_t x[6];
  double y1[3], y2[3];
};

// Designs the filter for a sampling rate. Returns 0, or 1 when the rate is
// not a positive finite number (the coefficients are then NaN).
int AWeightDesign(double fSample, AWeightCoeffs* coeffs);

void AWeightReset(AWeightState* state);

// Filters n samples of each of numChannel channels (x[c][i], whole numbers
// with |x| < 2^17) and adds each channel's sum of squared filter outputs
// to sumSq[c]. Channels are run in pairs, so that two independent feedback
// chains share the processor.
void AWeightBlocks(const AWeightCoeffs* coeffs, AWeightState* states, const float* const* x,
                   int numChannel, long n, double* sumSq);

// The magnitude response of the designed filter at a frequency, in dB.
double AWeightResponseDb(const AWeightCoeffs* coeffs, double fSample, double freq);
