// Requantiser core of ditra: gain, an N-step quantiser with optional TPDF
// dither and first-order noise-shaping error feedback, clip counting and the
// rescaling back into the 16-bit sample range. Works in place on blocks of
// float samples, one array per channel, full scale -32768 .. +32767.
#pragma once

#include <cstdint>

constexpr int kQuantMaxChannel = 10;

struct Quantiser {
  // Settings, filled in by the program before QuantInit.
  int quantSteps;    // number of steps, at least 2
  float gain;        // pre-quantisation amplitude gain
  float scaling;     // post-quantisation scaling; derived unless given
  int scalingGiven;  // non-zero: keep scaling as set
  int ditherOn;      // non-zero: TPDF dither on (normalised to 1)
  float nsFactor;    // noise-shaper feedback factor, 0 = no shaping
  int debugLevel;    // program debug level: 2 and above print the levels
  // Derived by QuantInit.
  float offset;  // integral post-quantisation offset
  int qMin;      // lowest quantised value, -(quantSteps / 2)
  int qMax;      // highest quantised value, quantSteps + qMin - 1
  // Per file, cleared by QuantReset.
  float nsError[kQuantMaxChannel];  // error of the last sample per channel
  std::int64_t clipCount;           // samples clipped in the current file
};

// Checks the settings (fatal "quantSteps < 2"; warning for a feedback factor
// outside -1 .. 1), derives scaling, offset, qMin and qMax, and prints the
// level summary on standard error at debug level 2 and above.
void QuantInit(Quantiser* q);

// Clears the feedback errors of channels 0 .. numChan - 1 and the clip count.
void QuantReset(Quantiser* q, int numChan);

// Requantises count samples of each of numChan (1 .. 10) channel arrays in
// place. Dither values are drawn sample by sample, channel 0 first. Warns
// "clipping ..." at the first block of a file that clips.
void QuantBlock(Quantiser* q, float* const* channels, int numChan, std::int64_t count);

// Warns with the clip count of the file when it is not 0.
void QuantFinish(const Quantiser* q);

// One TPDF dither value in quantiser steps, -1.0 .. just below +1.0, from two
// draws of QuantRand.
double QuantDither();

// Next value, 0 .. 32767, of the process-wide dither generator. It starts
// from state 1 and is never reseeded.
int QuantRand();

// The generator's current state, for checking sequences; draws nothing.
unsigned QuantRandState();

// Tests and benchmarks: makes QuantBlock use the vector loops of level (a
// VectorLevel of vectorlevel.h: 0 plain, 1 SSE2, 2 AVX2), lowered to the
// best level this build and processor have, and returns the level now in
// use. Every level gives the same values. The default is the best level.
int QuantSetVectorLevel(int level);
