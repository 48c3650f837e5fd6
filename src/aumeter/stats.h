// Per-channel statistics of 16-bit samples and of the error of a file
// against a reference, accumulated exactly in integers block by block, so
// that the result does not depend on the block lengths or the file length.
#pragma once

#include <cstdint>

#include "wideuint.h"

// Running sums of one channel. Values must be whole numbers in the 16-bit
// range, as the audio file layer delivers them.
struct StatsAcc {
  std::int64_t count;
  std::int64_t sum;
  WideUint sumSq;
  std::int32_t min;
  std::int32_t max;
  std::int64_t fullScale;  // samples at -32768 or 32767
  std::uint32_t orBits;    // all sample bits ORed together
};

// What the statistics of one channel come to. Levels of a silent or empty
// channel are -infinity; the crest factor of an empty or silent channel and
// the DC offset of an empty one are NaN (reported as null).
struct StatsResult {
  std::int64_t count;
  std::int32_t peak;  // largest |x|, 0..32768
  double peakDbfs;    // 20 log10(peak / 32768)
  double rmsDbfs;     // 10 log10(mean(x^2) / 32768^2): full-scale square 0 dB
  double dc;          // mean, in sample units
  double crestDb;     // peak over RMS, in dB
  std::int32_t min;
  std::int32_t max;
  std::int64_t fullScale;
  int bits;  // 16 minus the trailing zero bits common to all samples; 0 if silent
};

void StatsReset(StatsAcc* acc);
void StatsAdd(StatsAcc* acc, const float* x, long n);
// Adds the sums of from to acc: the same sums as adding from's samples
// to acc itself, so that parts of a run can be summed apart.
void StatsMerge(StatsAcc* acc, const StatsAcc* from);
StatsResult StatsFinish(const StatsAcc* acc);

// Running sums of the error e = x - ref of one channel, and of the
// reference's power over the same samples.
struct ErrorAcc {
  std::int64_t count;
  std::int64_t sum;
  WideUint sumSq;
  WideUint refSumSq;
  std::int32_t maxAbs;
  // Sum of e * ref: each chunk's sum is exact, the total a compensated
  // double (sum and carry), which holds it to far below the printed figures.
  double errRefSum;
  double errRefCarry;
};

struct ErrorResult {
  double rmsDbfs;       // error RMS re full scale
  double rmsSteps;      // error RMS in 16-bit steps
  std::int32_t maxAbs;  // largest |e|
  double mean;          // bias, in sample units
  double snrDb;         // 10 log10(reference power / error power)
  double power;         // mean(e^2), in sample units squared
  // The least-squares gain g = sum(x ref) / sum(ref^2) in dB (NaN for a
  // silent reference or g <= 0), and mean((x - g ref)^2), the error with
  // that gain removed (the error power itself for a silent reference).
  double gainDb;
  double residualPower;
};

void ErrorReset(ErrorAcc* acc);
// Adds n samples of the file x to its statistics and of x against ref to
// the error, in one pass, and writes e = x - ref into e (exact in float:
// |e| < 2^17).
void StatsErrorAdd(StatsAcc* stats, ErrorAcc* error, const float* x, const float* ref, float* e,
                   long n);
// Samples of a chunk: the sum of e * ref is exact over each chunk of a call.
constexpr long kStatsChunk = 1L << 15;
// Adds the sums of from to acc, so that parts of a run can be summed apart:
// the same sums as adding from's samples to acc itself where from holds
// one call of at most kStatsChunk samples (one chunk, whose exact sum of
// e * ref goes into acc's compensated sum as it would have); else the same
// but for the rounding of that sum.
void ErrorMerge(ErrorAcc* acc, const ErrorAcc* from);
ErrorResult ErrorFinish(const ErrorAcc* acc);

// 10 log10(power / 32768^2): a power in sample units squared in dBFS.
double PowerDbfs(double power);
