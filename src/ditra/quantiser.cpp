// Requantiser core: see quantiser.h. The sample arithmetic is part of the
// output format: double intermediates, single precision wherever a value is
// stored in a float, in the order written here.
#include "quantiser.h"

#include <cmath>
#include <cstdio>

#include "msg.h"

namespace {

// Dither generator state: the run's sequence is fixed, so it is never seeded.
unsigned ditherState = 1;

// 1/32767 rounded to single precision; k * 32767 is slightly below 1.
const float kDitherStep = static_cast<float>(1.0 / 32767.0);

inline int NextRand() {
  ditherState = ditherState * 214013u + 2531011u;
  return static_cast<int>((ditherState >> 16) & 0x7FFFu);
}

inline double NextDither() {
  int r1 = NextRand();
  float a = static_cast<float>(static_cast<double>(r1) * kDitherStep);
  int r2 = NextRand();
  return (static_cast<double>(r2) * kDitherStep + a) - 1.0;
}

// Settings of one block in the form the sample loop uses them.
struct Kernel {
  double gainScaled;  // gain * 2^-16: (gain * x) * 2^-16 is exact either way
  double steps;       // quantSteps
  double upper;       // quantSteps + 1: sums from here on clip high
  double feedback;    // nsFactor
  double scaling;
  double offset;
  int top;            // quantSteps - 1
  int silence;        // quantSteps / 2: the cell of input 0, used for NaN
  int qMin;
};

// Quantises one sample. sum is (d + v) + 1.0; its integer part minus 1 is the
// cell index. Sums outside 1 .. quantSteps + 1 (and NaN) are saturated before
// any integer conversion and counted as clipped; a NaN takes the cell of
// silence. The error fed back is that of the chosen cell, or 0 when the
// pre-quantisation value was not finite.
inline int Quantise(const Kernel& k, float v, double sum, float* err,
                    long* clips) {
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
  *err = std::isfinite(v)
             ? static_cast<float>((static_cast<double>(t) - v) + 0.5)
             : 0.0f;
  return t;
}

inline float Output(const Kernel& k, int t) {
  return static_cast<float>(static_cast<double>(t + k.qMin) * k.scaling +
                            k.offset);
}

// Without dither the channels are independent: each array is walked in turn.
template <bool kShape>
long BlockPlain(const Kernel& k, float* const* channels, float* nsError,
                int numChan, long count) {
  long clips = 0;
  for (int c = 0; c < numChan; ++c) {
    float* x = channels[c];
    float err = nsError[c];
    for (long i = 0; i < count; ++i) {
      double u = (k.gainScaled * x[i] + 0.5) * k.steps;
      if (kShape) u -= k.feedback * err;
      float v = static_cast<float>(u);
      int t = Quantise(k, v, static_cast<double>(v) + 1.0, &err, &clips);
      x[i] = Output(k, t);
    }
    nsError[c] = err;
  }
  return clips;
}

// With dither the draws are taken sample by sample, channel 0 first.
template <bool kShape>
long BlockDither(const Kernel& k, float* const* channels, float* nsError,
                 int numChan, long count) {
  long clips = 0;
  for (long i = 0; i < count; ++i) {
    for (int c = 0; c < numChan; ++c) {
      float* x = channels[c] + i;
      double u = (k.gainScaled * *x + 0.5) * k.steps;
      if (kShape) u -= k.feedback * nsError[c];
      float v = static_cast<float>(u);
      double d = NextDither();
      int t = Quantise(k, v, (d + v) + 1.0, &nsError[c], &clips);
      *x = Output(k, t);
    }
  }
  return clips;
}

}  // namespace

int QuantRand() { return NextRand(); }

double QuantDither() { return NextDither(); }

unsigned QuantRandState() { return ditherState; }

void QuantInit(Quantiser* q) {
  if (q->quantSteps < 2) MsgExit(1, "quantSteps < 2");
  if (!(q->nsFactor >= -1.0f && q->nsFactor <= 1.0f)) {
    MsgWarning("noiseshaper not minimal phase ...");
  }
  q->ditherOn = q->ditherOn != 0 ? 1 : 0;
  if (!q->scalingGiven) {
    q->scaling = static_cast<float>(std::trunc(65536.0 / q->quantSteps));
  }
  q->qMin = -(q->quantSteps / 2);
  q->qMax = q->quantSteps + q->qMin - 1;
  // Truncation toward zero, also for a given scaling too large for an int;
  // adding 0.0 turns the -0.0 of a small negative scaling into 0.
  if (q->quantSteps % 2 == 0) {
    q->offset = static_cast<float>(
        std::trunc(static_cast<double>(q->scaling) * 0.5) + 0.0);
  } else {
    q->offset = 0.0f;
  }
  if (q->debugLevel >= 2) {
    double scaling = q->scaling;
    double offset = q->offset;
    fprintf(stderr,
            "quantised values in [%d .. %d]\nscaled to [%.1f .. %.1f]\n"
            "(scaling=%f offset=%f)\n",
            q->qMin, q->qMax, q->qMin * scaling + offset,
            q->qMax * scaling + offset, scaling, offset);
  }
}

void QuantReset(Quantiser* q, int numChan) {
  for (int c = 0; c < numChan && c < kQuantMaxChannel; ++c) {
    q->nsError[c] = 0.0f;
  }
  q->clipCount = 0;
}

void QuantBlock(Quantiser* q, float* const* channels, int numChan,
                long count) {
  if (numChan > kQuantMaxChannel) {
    MsgExit(1, "QuantBlock: more than %d channels", kQuantMaxChannel);
  }
  if (numChan < 1 || count < 1) return;
  Kernel k;
  k.gainScaled = static_cast<double>(q->gain) * (1.0 / 65536.0);
  k.steps = q->quantSteps;
  k.upper = static_cast<double>(q->quantSteps) + 1.0;
  k.feedback = q->nsFactor;
  k.scaling = q->scaling;
  k.offset = q->offset;
  k.top = q->quantSteps - 1;
  k.silence = q->quantSteps / 2;
  k.qMin = q->qMin;
  // A factor of 0 feeds back nothing: the shaping term is left out then.
  bool shape = q->nsFactor != 0.0f;
  long clips;
  if (q->ditherOn) {
    clips = shape ? BlockDither<true>(k, channels, q->nsError, numChan, count)
                  : BlockDither<false>(k, channels, q->nsError, numChan, count);
  } else {
    clips = shape ? BlockPlain<true>(k, channels, q->nsError, numChan, count)
                  : BlockPlain<false>(k, channels, q->nsError, numChan, count);
  }
  if (q->clipCount == 0 && clips > 0) MsgWarning("clipping ...");
  q->clipCount += clips;
}

void QuantFinish(const Quantiser* q) {
  if (q->clipCount != 0) MsgWarning("%ld samples clipped", q->clipCount);
}
