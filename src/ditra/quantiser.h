// Requantiser core of ditra: gain, an N-step quantiser with optional
// rectangular, triangular or high-pass triangular dither and noise-shaping
// error feedback (first order, or through an FIR of up to 32 taps), clip
// counting and the rescaling back into the 16-bit sample range. Works in
// place on blocks of float samples, one array per channel, full scale
// -32768 .. +32767.
#pragma once

#include <cstdint>

#include "msg.h"

constexpr int kQuantMaxChannel = 10;
constexpr int kQuantMaxTaps = 32;
constexpr int kQuantChunk = 512;  // samples per channel QuantBlock works on at a time

// Dither types (ditherType), in effect when ditherOn is 1.
enum QuantDitherType {
  kQuantTpdf = 0,      // two uniform draws per sample: triangular, one step peak
  kQuantRpdf = 1,      // one uniform draw per sample: rectangular, half a step peak
  kQuantHighPass = 2,  // difference of successive uniform draws of a channel
};

struct Quantiser {
  // Settings, filled in by the program before QuantInit.
  int quantSteps;    // number of steps, at least 2
  float gain;        // pre-quantisation amplitude gain
  float scaling;     // post-quantisation scaling; derived unless given
  int scalingGiven;  // non-zero: keep scaling as set
  int ditherOn;      // non-zero: dither on (normalised to 1)
  int ditherType;    // QuantDitherType
  int ditherSeed;    // 0: the fixed sequence; from 1 on: a sequence of its own
  float nsFactor;    // noise-shaper feedback factor, 0 = no shaping
  // Error-feedback FIR: with nfTaps from 1 to 32 the error of sample n - k is
  // fed back with the factor nfCoef[k - 1], so that the noise transfer
  // function is 1 - (c1 z^-1 + ... + cN z^-N); nsFactor is then not used.
  int nfTaps;
  float nfCoef[kQuantMaxTaps];
  int debugLevel;  // program debug level: 2 and above print the levels
  // Derived by QuantInit.
  float offset;  // integral post-quantisation offset
  int qMin;      // lowest quantised value, -(quantSteps / 2)
  int qMax;      // highest quantised value, quantSteps + qMin - 1
  // Per file, cleared by QuantReset.
  float nsError[kQuantMaxChannel];  // error of the last sample per channel
  std::int64_t clipCount;           // samples clipped in the current file
  // The errors of the last taps samples per channel, each row twice
  // (row nfPos + k - 1 holds the error of sample n - k), and the last
  // uniform draw per channel of the high-pass dither.
  double nfHistory[2 * kQuantMaxTaps][kQuantMaxChannel];
  int nfPos;
  int hpLast[kQuantMaxChannel];
  // Work space of QuantBlock, holding nothing between calls: the dither
  // values of one chunk, in the order of the draws, and their generator
  // states.
  double ditherValues[kQuantChunk * kQuantMaxChannel];
  unsigned ditherStates[2 * kQuantChunk * kQuantMaxChannel];
};

// Checks the settings (fatal "quantSteps < 2"; warning "noiseshaper not
// minimal phase ..." for a feedback factor outside -1 .. 1, or for FIR
// coefficients whose noise transfer function has a zero on or outside the
// unit circle), derives scaling, offset, qMin and qMax, prints the level
// summary on standard error at debug level 2 and above, and sets the dither
// generator's seed (the draws of a seed are counted from here).
void QuantInit(Quantiser* q);

// QuantInit that hands its fatal error back instead of ending the process;
// the quantiser is then left unchanged.
MsgStatus QuantTryInit(Quantiser* q);

// True when 1 - (c1 z^-1 + ... + cN z^-N) has all its zeros strictly inside
// the unit circle (step-down recursion of the Schur-Cohn test).
bool QuantMinimumPhase(const float* coef, int taps);

// Clears the feedback errors of channels 0 .. numChan - 1 and the clip
// count. With high-pass dither it draws one value per channel, channel 0
// first: the draw before the first sample.
void QuantReset(Quantiser* q, int numChan);

// Requantises count samples of each of numChan (1 .. 10) channel arrays in
// place, with the vector loops of VectorLevelInUse() (every level gives the
// same values). Dither values are drawn sample by sample, channel 0 first. Warns
// "clipping ..." at the first block of a file that clips.
void QuantBlock(Quantiser* q, float* const* channels, int numChan, std::int64_t count);

// Warns with the clip count of the file when it is not 0.
void QuantFinish(const Quantiser* q);

// One TPDF dither value in quantiser steps, -1.0 .. just below +1.0, from two
// draws of QuantRand.
double QuantDither();

// Next value, 0 .. 32767, of the process-wide dither generator (a
// RandomDither of random.h, seeded by QuantInit with ditherSeed). It starts
// from state 1; its state is never reseeded. With a seed from 1 on, each
// draw's 15 bits are mixed with 15 bits of a stream of that seed.
int QuantRand();

// The generator's current state, for checking sequences; draws nothing.
unsigned QuantRandState();

// Tests and fuzzing: puts the generator into a state QuantRandState gave, so
// that one sequence can be drawn again (the programs never call it).
void QuantSetRandState(unsigned state);
