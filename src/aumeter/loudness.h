// Loudness and true peak of ITU-R BS.1770-4 and EBU Tech 3342, streamed:
// K weighting (a high shelf and a high-pass, two biquads in double
// precision), the mean squares of 100 ms sub-blocks, 400 ms momentary
// blocks and 3 s short-term blocks every 100 ms, gated integrated loudness,
// loudness range, the largest momentary and short-term loudness, and per
// channel the true peak from 4x oversampling.
//
// Memory is fixed: the gates need the loudness of every block, which is
// kept as a histogram of 0.01 LU bins from -70 to +30 LUFS holding each
// bin's block count and the sum of its blocks' powers. The integrated
// loudness is exact but for the blocks that lie in the bin of the relative
// gate (they count as above it when the bin's lower edge is); percentiles
// of the loudness range are bin centres (within 0.005 LU).
#pragma once

#include <cstdint>

#include "stats.h"

constexpr int kLoudnessMaxChannel = 10;
constexpr int kLoudnessBins = 10000;  // 0.01 LU from -70 LUFS

// K weighting of one rate: b0 b1 b2 a1 a2 of each stage (a0 = 1).
struct KWeighting {
  double shelf[5];
  double highPass[5];
};

// The coefficients for a sampling rate: the analogue shelf (+4 dB at
// 1682 Hz) and high-pass (38.1 Hz) through the bilinear transform with
// pre-warping; at 48 kHz the published coefficients come out.
void KWeightingDesign(double rate, KWeighting* k);

// The 48 taps of the 4x interpolation filter as 4 phases of 12: a
// Kaiser-windowed (beta 4) sinc whose phase 0 passes the samples through,
// each phase scaled to unity gain at 0 Hz.
constexpr int kTruePeakTaps = 12;
void TruePeakTaps(double taps[4][kTruePeakTaps]);

// A histogram of block loudness values with the power sums of its bins.
struct LoudnessHistogram {
  std::int64_t count[kLoudnessBins];
  double power[kLoudnessBins];
  std::int64_t total;  // blocks above the absolute gate
};

struct Loudness {
  int valid;  // the rate lies above 3364 Hz, twice the shelf's frequency
  int numChannel;
  long subLength;  // frames of a 100 ms sub-block (at least 1)
  double weight[kLoudnessMaxChannel];
  KWeighting k;
  double state[kLoudnessMaxChannel][4];  // z1, z2 of the shelf, then of the high-pass
  long subFill;                          // frames in the current sub-block
  double subSum[kLoudnessMaxChannel];
  double recent[30];  // weighted powers of the last 30 sub-blocks, a ring
  int recentPos;
  std::int64_t subBlocks;  // complete sub-blocks
  double maxMomentary;     // LUFS, -inf before the first 400 ms block
  double maxShortTerm;
  double momentary;          // LUFS of the last 400 ms block, -inf before the first
  double shortTerm;          // LUFS of the last 3 s block
  LoudnessHistogram gating;  // 400 ms blocks
  LoudnessHistogram range;   // 3 s blocks
  float taps[4][kTruePeakTaps];
  float history[kLoudnessMaxChannel][kTruePeakTaps - 1];  // the last 11 samples, oldest first
  double peak[kLoudnessMaxChannel];                       // largest |interpolated value|
};

struct LoudnessResult {
  double integrated;    // LUFS; -inf when no block passes the gates
  double range;         // LU; NaN without a 3 s block above the gates
  double maxMomentary;  // LUFS; -inf without a 400 ms block
  double maxShortTerm;  // LUFS; -inf without a 3 s block
  double truePeakDbtp[kLoudnessMaxChannel];
};

// The channel weights: 1 to 5 channels as L, R, C, Ls, Rs (1.0 but 1.41
// for Ls and Rs; one channel is weighted 1.0), 6 channels as L, R, C, LFE,
// Ls, Rs with the LFE left out, 7 to 10 channels all 1.0.
double LoudnessChannelWeight(int numChannel, int c);

// The K weighting needs the shelf's 1682 Hz below half the rate.
int LoudnessRateValid(double rate);

// The state is large (the histograms); callers keep it in static storage.
// At a rate that LoudnessRateValid refuses, only the true peak is measured
// (the loudness figures read -inf and NaN).
void LoudnessInit(Loudness* l, double rate, int numChannel);
// Adds n frames of each channel (x[c][i], sample units).
void LoudnessAdd(Loudness* l, const float* const* x, long n);
// The momentary and short-term loudness now: of the last complete 400 ms
// and 3 s blocks (-inf before the first, or below 3364 Hz).
void LoudnessNow(const Loudness* l, double* momentary, double* shortTerm);
// Ends the stream (the interpolation filter's tail counts towards the
// true peak) and computes the figures; the state is spent afterwards.
LoudnessResult LoudnessFinish(Loudness* l);
