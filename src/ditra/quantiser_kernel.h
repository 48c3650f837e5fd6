// Inside the requantiser core: the settings of one block as the sample loops
// use them, the quantisation rule of one sample, and the interface of the
// vector routines (quantiser_sse2.cpp, quantiser_avx2.cpp) that the core
// picks from. Not part of the core's interface.
#pragma once

#include <cmath>
#include <cstdint>

#include "quantiser.h"

namespace quantcore {

// 1/32767 rounded to single precision; k * 32767 is slightly below 1.
constexpr float kDitherStep = static_cast<float>(1.0 / 32767.0);

// Settings of one block in the form the sample loops use them.
struct Kernel {
  double gainScaled;  // gain * 2^-16: (gain * x) * 2^-16 is exact either way
  double steps;       // quantSteps
  double upper;       // quantSteps + 1: sums from here on clip high
  double scaling;
  double offset;
  int top;      // quantSteps - 1
  int silence;  // quantSteps / 2: the cell of input 0, used for NaN
  int qMin;
};

// Quantises one sample. sum is (d + v) + 1.0; its integer part minus 1 is the
// cell index. Sums outside 1 .. quantSteps + 1 (and NaN) are saturated before
// any integer conversion and counted as clipped; a NaN takes the cell of
// silence. The error fed back is that of the chosen cell, or 0 when the
// pre-quantisation value was not finite.
inline int Quantise(const Kernel& k, float v, double sum, float* err, std::int64_t* clips) {
  int t;
  if (sum >= 1.0 && sum < k.upper) {
    t = static_cast<int>(sum) - 1;
    *err = static_cast<float>((static_cast<double>(t) - v) + 0.5);
    return t;
  }
  ++*clips;
  if (sum >= 1.0) {
    t = k.top;
  } else if (sum < 1.0) {
    t = 0;
  } else {
    t = k.silence;
  }
  *err = std::isfinite(v) ? static_cast<float>((static_cast<double>(t) - v) + 0.5) : 0.0f;
  return t;
}

inline float Output(const Kernel& k, int t) {
  return static_cast<float>(static_cast<double>(t + k.qMin) * k.scaling + k.offset);
}

// One sample of the fast loop by the general rule: for the ends of a chunk
// and for groups holding a value that is not finite (which could make u
// NaN). d is 0.0 without dither: (0.0 + v) + 1.0 equals v + 1.0 for every v.
inline float FastSample(const Kernel& k, float x, double d, std::int64_t* clips) {
  float v = static_cast<float>((k.gainScaled * x + 0.5) * k.steps);
  float err;
  return Output(k, Quantise(k, v, (d + v) + 1.0, &err, clips));
}

// Error feedback of one block: the coefficients as doubles and the doubled
// circular history of the errors (see Quantiser::nfHistory). Reading for a
// sample starts at row pos; its error goes into rows next and next + taps,
// next = pos - 1 modulo taps, which is the next sample's pos.
struct Shaper {
  int taps;  // 1 .. kQuantMaxTaps
  int pos;
  double coef[kQuantMaxTaps];
  double (*history)[kQuantMaxChannel];
};

inline int NextPos(const Shaper& s, int pos) { return pos == 0 ? s.taps - 1 : pos - 1; }

// The rest of a sample with feedback from its pre-quantisation value v on:
// the cell, the error into the history, the output.
inline float ShapedCell(const Kernel& k, const Shaper& s, int next, int c, float v, double d,
                        std::int64_t* clips) {
  float err;
  int t = Quantise(k, v, (d + v) + 1.0, &err, clips);
  s.history[next][c] = err;
  s.history[next + s.taps][c] = err;
  return Output(k, t);
}

// One sample of channel c with error feedback: u = ((gain * x) * 2^-16 +
// 0.5) * steps, then the fed-back errors subtracted one by one, the oldest
// first (u - cN * e[n - N] - ... - c1 * e[n - 1]); with one tap this is the
// first-order rule. The sample's error goes into the history.
inline float ShapedSample(const Kernel& k, const Shaper& s, int pos, int next, int c, float x,
                          double d, std::int64_t* clips) {
  double u = (k.gainScaled * x + 0.5) * k.steps;
  for (int j = s.taps - 1; j >= 0; --j) u -= s.coef[j] * s.history[pos + j][c];
  return ShapedCell(k, s, next, c, static_cast<float>(u), d, clips);
}

// ---- Vector routines -----------------------------------------------------
//
// A chunk routine requantises one channel's samples x[*at] onward, a whole
// vector group at a time, as long as a whole group is left before n; the
// dither value of sample i is d[i * stride] (d is null without dither). It
// leaves *at behind the last sample done and returns their clips. Groups
// holding a value that is not finite go through FastSample. The caller does
// what is left with FastSample.
using ChunkRoutine = std::int64_t (*)(const Kernel& k, float* x, const double* d,
                                      std::int64_t stride, std::int64_t n, std::int64_t* at);

// The fast loop's three modes (see quantiser.cpp).
enum ChunkMode { kModeDither = 0, kModePass = 1, kModePlain = 2, kModes = 3 };

struct ChunkRoutines {
  ChunkRoutine chunk[kModes];
};

// The dither values of 2 * m generator states, out[j] from states[2 * j]
// and states[2 * j + 1], from *at on as long as a whole group is left; leaves
// *at behind the last one done.
using DitherRoutine = void (*)(const unsigned* states, double* out, std::int64_t m,
                               std::int64_t* at);

// A shaping routine requantises samples start .. start + n - 1 of channels
// *channel onward, a group of channels in the lanes of a vector, as long as a
// whole group is left before numChan, each channel sample by sample through
// its feedback; d[i * numChan + c] is the dither value of sample start + i
// of channel c (d null without dither). It leaves *channel behind the last
// channel done and returns their clips; the caller does the rest.
using ShapeRoutine = std::int64_t (*)(const Kernel& k, const Shaper& s, float* const* x,
                                      std::int64_t start, const double* d, int numChan,
                                      std::int64_t n, int* channel);

struct ShapeRoutines {
  ShapeRoutine shape[2];  // without, with dither
};

#if defined(PCM_VECTOR)
extern const ShapeRoutines kShapeSse2;
extern const ShapeRoutines kShapeAvx2;
extern const ChunkRoutines kChunkSse2;
extern const ChunkRoutines kChunkAvx2;
void DitherValuesSse2(const unsigned* states, double* out, std::int64_t m, std::int64_t* at);
#endif

}  // namespace quantcore
