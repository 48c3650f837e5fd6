// Requantiser core: see quantiser.h. The sample arithmetic is part of the
// output format: double intermediates, single precision wherever a value is
// stored in a float, in the order written here. The vector loops
// (quantiser_sse2.cpp, quantiser_avx2.cpp) perform the same IEEE operations
// in the same order as the plain ones here, lane by lane; each block runs
// the routines of the level in use (vectorlevel.h).
#include "quantiser.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "msg.h"
#include "quantiser_kernel.h"
#include "random.h"
#include "vectorlevel.h"

namespace {

using quantcore::FastSample;
using quantcore::kDitherStep;
using quantcore::Kernel;
using quantcore::Output;
using quantcore::Quantise;

// ---- Dither generator ----------------------------------------------------

// The run's one dither generator: every file and channel draws from it, so
// the sequence goes on from file to file.
RandomDither ditherRandom;

// The dither value of the draws r1 and r2, r1 drawn first.
inline double DitherOf(int r1, int r2) {
  float a = static_cast<float>(static_cast<double>(r1) * kDitherStep);
  return (static_cast<double>(r2) * kDitherStep + a) - 1.0;
}

inline double NextDither() {
  int r1 = RandomDitherNext(&ditherRandom);
  int r2 = RandomDitherNext(&ditherRandom);
  return DitherOf(r1, r2);
}

// ---- Vector routines -----------------------------------------------------

// The vector routines of one level: the chunk loop of the fast loop, a
// narrower one for what a whole group of the first leaves, the dither
// values, and the shaping routines (the widest first). Null entries are left
// to the plain loops.
struct Level {
  const quantcore::ChunkRoutines* first;
  const quantcore::ChunkRoutines* second;
  quantcore::DitherRoutine dither;
  const quantcore::ShapeRoutines* shapeFirst;
  const quantcore::ShapeRoutines* shapeSecond;
};

Level LevelOf(VectorLevel level) {
#if defined(PCM_VECTOR)
  switch (level) {
    case kVectorAvx2:
      return {&quantcore::kChunkAvx2, &quantcore::kChunkSse2, quantcore::DitherValuesSse2,
              &quantcore::kShapeAvx2, &quantcore::kShapeSse2};
    case kVectorSse2:
      return {&quantcore::kChunkSse2, nullptr, quantcore::DitherValuesSse2, &quantcore::kShapeSse2,
              nullptr};
    case kVectorPlain:
      break;
  }
#else
  (void)level;
#endif
  return {nullptr, nullptr, nullptr, nullptr, nullptr};
}

// The m dither values of 2 * m generator states, in order.
void DitherValues(const Level& vec, const unsigned* states, double* out, std::int64_t m) {
  std::int64_t j = 0;
  if (vec.dither != nullptr) vec.dither(states, out, m, &j);
  for (; j < m; ++j) {
    out[j] = DitherOf(RandomDitherValue(states[2 * j]), RandomDitherValue(states[2 * j + 1]));
  }
}

// Samples per channel of one chunk.
constexpr std::int64_t kChunk = kQuantChunk;

// The dither values of n samples of numChan channels, in the order of the
// draws, into q->ditherValues[i * numChan + c].
void DrawDither(Quantiser* q, const Level& vec, std::int64_t n, int numChan) {
  double* out = q->ditherValues;
  unsigned* states = q->ditherStates;
  std::int64_t m = n * numChan;
  switch (q->ditherType) {
    case kQuantRpdf:
      RandomDitherStates(&ditherRandom, states, m);
      for (std::int64_t j = 0; j < m; ++j) {
        out[j] = static_cast<double>(RandomDitherValue(states[j])) * kDitherStep - 0.5;
      }
      break;
    case kQuantHighPass:
      RandomDitherStates(&ditherRandom, states, m);
      for (std::int64_t i = 0, j = 0; i < n; ++i) {
        for (int c = 0; c < numChan; ++c, ++j) {
          int r = RandomDitherValue(states[j]);
          out[j] = static_cast<double>(r) * kDitherStep -
                   static_cast<double>(q->hpLast[c]) * kDitherStep;
          q->hpLast[c] = r;
        }
      }
      break;
    default:
      RandomDitherStates(&ditherRandom, states, 2 * m);
      DitherValues(vec, states, out, m);
      break;
  }
}

// ---- General loop --------------------------------------------------------

// For gains that are not finite, without feedback: sample by sample,
// channel 0 first, by the general rule.
template <bool kDither>
std::int64_t BlockGeneral(Quantiser* q, const Level& vec, const Kernel& k, float* const* channels,
                          int numChan, std::int64_t count) {
  std::int64_t clips = 0;
  for (std::int64_t start = 0; start < count; start += kChunk) {
    std::int64_t n = count - start < kChunk ? count - start : kChunk;
    if (kDither) DrawDither(q, vec, n, numChan);
    for (std::int64_t i = 0; i < n; ++i) {
      for (int c = 0; c < numChan; ++c) {
        float* x = channels[c] + start + i;
        float v = static_cast<float>((k.gainScaled * *x + 0.5) * k.steps);
        double d = kDither ? q->ditherValues[i * numChan + c] : 0.0;
        int t = Quantise(k, v, (d + v) + 1.0, &q->nsError[c], &clips);
        *x = Output(k, t);
      }
    }
  }
  return clips;
}

// ---- Feedback loop -------------------------------------------------------
//
// The feedback makes every channel a chain from sample to sample, but the
// channels are independent once the dither values of a chunk are drawn: the
// vector routines put channels side by side in their lanes, the plain loop
// takes the channels they leave sample by sample.

template <bool kDither>
std::int64_t BlockShaped(Quantiser* q, const Level& vec, const Kernel& k, float* const* channels,
                         int numChan, std::int64_t count) {
  quantcore::Shaper s;
  if (q->nfTaps >= 1) {
    s.taps = q->nfTaps;
    for (int j = 0; j < s.taps; ++j) s.coef[j] = q->nfCoef[j];
  } else {
    s.taps = 1;
    s.coef[0] = q->nsFactor;
  }
  s.history = q->nfHistory;
  s.pos = q->nfPos;
  // The last error of each channel is the one fed back first.
  for (int c = 0; c < numChan; ++c) {
    s.history[s.pos][c] = q->nsError[c];
    s.history[s.pos + s.taps][c] = q->nsError[c];
  }
  const int mode = kDither ? 1 : 0;
  std::int64_t clips = 0;
  for (std::int64_t start = 0; start < count; start += kChunk) {
    std::int64_t n = count - start < kChunk ? count - start : kChunk;
    const double* d = nullptr;
    if (kDither) {
      DrawDither(q, vec, n, numChan);
      d = q->ditherValues;
    }
    int c = 0;
    if (vec.shapeFirst != nullptr) {
      clips += vec.shapeFirst->shape[mode](k, s, channels, start, d, numChan, n, &c);
    }
    if (vec.shapeSecond != nullptr) {
      clips += vec.shapeSecond->shape[mode](k, s, channels, start, d, numChan, n, &c);
    }
    if (c < numChan) {
      int pos = s.pos;
      for (std::int64_t i = 0; i < n; ++i) {
        int next = quantcore::NextPos(s, pos);
        for (int cc = c; cc < numChan; ++cc) {
          float* x = channels[cc] + start + i;
          *x = quantcore::ShapedSample(k, s, pos, next, cc, *x, kDither ? d[i * numChan + cc] : 0.0,
                                       &clips);
        }
        pos = next;
      }
    }
    s.pos = static_cast<int>(((s.pos - n) % s.taps + s.taps) % s.taps);
  }
  q->nfPos = s.pos;
  for (int c = 0; c < numChan; ++c) q->nsError[c] = static_cast<float>(s.history[s.pos][c]);
  return clips;
}

// ---- Fast loop -----------------------------------------------------------
//
// Without feedback, with a finite gain and finite samples, u is finite and v
// at worst infinite, never NaN, so saturating the sum to 1 .. quantSteps
// gives the cell of the general rule without a branch (a group of samples
// holding a value that is not finite takes the general rule), and the
// channels are independent: each is walked on its own, a chunk at a time. The dither
// values of a chunk are drawn first, in the order of the general loop.
//
// kPass: the default settings (65536 steps, gain 1, scaling 1, offset 0, no
// dither). Every integral sample from -32768 to 32767 then comes out as it
// went in (u = x + 32768 exactly, t = u), so runs of such samples are left
// in place; any other value goes through the arithmetic.

// One channel's samples of a chunk; the dither value of sample i is
// d[i * stride]. Returns the number of clipped samples.
template <bool kDither, bool kPass>
std::int64_t ChunkFast(const Level& vec, const Kernel& k, float* x, const double* d,
                       std::int64_t stride, std::int64_t n) {
  constexpr int kMode =
      kDither ? quantcore::kModeDither : (kPass ? quantcore::kModePass : quantcore::kModePlain);
  std::int64_t clips = 0;
  std::int64_t i = 0;
  if (vec.first != nullptr) clips += vec.first->chunk[kMode](k, x, d, stride, n, &i);
  if (vec.second != nullptr) clips += vec.second->chunk[kMode](k, x, d, stride, n, &i);
  for (; i < n; ++i) {
    x[i] = FastSample(k, x[i], kDither ? d[i * stride] : 0.0, &clips);
  }
  return clips;
}

template <bool kDither, bool kPass>
std::int64_t BlockFast(Quantiser* q, const Level& vec, const Kernel& k, float* const* channels,
                       int numChan, std::int64_t count) {
  float last[kQuantMaxChannel];
  for (int c = 0; c < numChan; ++c) last[c] = channels[c][count - 1];
  std::int64_t clips = 0;
  std::int64_t n = 0;
  for (std::int64_t start = 0; start < count; start += n) {
    n = count - start < kChunk ? count - start : kChunk;
    if (kDither) DrawDither(q, vec, n, numChan);
    for (int c = 0; c < numChan; ++c) {
      const double* d = kDither ? q->ditherValues + c : nullptr;
      clips += ChunkFast<kDither, kPass>(vec, k, channels[c] + start, d, numChan, n);
    }
  }
  // The error of each channel's last sample, as the general loop leaves it.
  for (int c = 0; c < numChan; ++c) {
    float v = static_cast<float>((k.gainScaled * last[c] + 0.5) * k.steps);
    double sum = kDither ? (q->ditherValues[(n - 1) * numChan + c] + v) + 1.0 : v + 1.0;
    std::int64_t ignored = 0;
    Quantise(k, v, sum, &q->nsError[c], &ignored);
  }
  return clips;
}

}  // namespace

int QuantRand() { return RandomDitherNext(&ditherRandom); }

double QuantDither() { return NextDither(); }

unsigned QuantRandState() { return ditherRandom.state; }

void QuantSetRandState(unsigned state) { ditherRandom.state = state; }

bool QuantMinimumPhase(const float* coef, int taps) {
  // a(z) = 1 + a1 z^-1 + ... + am z^-m; its last coefficient is the
  // reflection coefficient of the step down to degree m - 1, and every zero
  // lies inside the unit circle exactly when each of them is below 1 in
  // magnitude.
  double a[kQuantMaxTaps + 1];
  a[0] = 1.0;
  for (int j = 1; j <= taps; ++j) a[j] = -static_cast<double>(coef[j - 1]);
  for (int m = taps; m >= 1; --m) {
    double r = a[m];
    if (!(std::fabs(r) < 1.0)) return false;
    double scale = 1.0 - r * r;
    double b[kQuantMaxTaps + 1];
    for (int j = 0; j < m; ++j) b[j] = (a[j] - r * a[m - j]) / scale;
    for (int j = 0; j < m; ++j) a[j] = b[j];
  }
  return true;
}

void QuantInit(Quantiser* q) { MsgExitOn(QuantTryInit(q)); }

MsgStatus QuantTryInit(Quantiser* q) {
  if (q->quantSteps < 2) return MsgStatus::Fail(1, "quantSteps < 2");
  if (q->nfTaps >= 1) {
    if (!QuantMinimumPhase(q->nfCoef, q->nfTaps)) MsgWarning("noiseshaper not minimal phase ...");
  } else if (!(q->nsFactor >= -1.0f && q->nsFactor <= 1.0f)) {
    MsgWarning("noiseshaper not minimal phase ...");
  }
  q->ditherOn = q->ditherOn != 0 ? 1 : 0;
  RandomDitherSeed(&ditherRandom, q->ditherSeed);
  if (!q->scalingGiven) {
    q->scaling = static_cast<float>(std::trunc(65536.0 / q->quantSteps));
  }
  q->qMin = -(q->quantSteps / 2);
  q->qMax = q->quantSteps + q->qMin - 1;
  // Truncation toward zero, also for a given scaling too large for an int;
  // adding 0.0 turns the -0.0 of a small negative scaling into 0.
  if (q->quantSteps % 2 == 0) {
    q->offset = static_cast<float>(std::trunc(static_cast<double>(q->scaling) * 0.5) + 0.0);
  } else {
    q->offset = 0.0f;
  }
  if (q->debugLevel >= 2) {
    double scaling = q->scaling;
    double offset = q->offset;
    fprintf(stderr,
            "quantised values in [%d .. %d]\nscaled to [%.1f .. %.1f]\n"
            "(scaling=%f offset=%f)\n",
            q->qMin, q->qMax, q->qMin * scaling + offset, q->qMax * scaling + offset, scaling,
            offset);
  }
  return MsgStatus();
}

void QuantReset(Quantiser* q, int numChan) {
  if (numChan > kQuantMaxChannel) numChan = kQuantMaxChannel;
  for (int c = 0; c < numChan; ++c) {
    q->nsError[c] = 0.0f;
    for (auto& row : q->nfHistory) row[c] = 0.0;
  }
  q->nfPos = 0;
  q->clipCount = 0;
  if (q->ditherOn && q->ditherType == kQuantHighPass) {
    for (int c = 0; c < numChan; ++c) q->hpLast[c] = RandomDitherNext(&ditherRandom);
  }
}

void QuantBlock(Quantiser* q, float* const* channels, int numChan, std::int64_t count) {
  if (numChan > kQuantMaxChannel) {
    MsgExit(1, "QuantBlock: more than %d channels", kQuantMaxChannel);
  }
  if (numChan < 1 || count < 1) return;
  Kernel k;
  k.gainScaled = static_cast<double>(q->gain) * (1.0 / 65536.0);
  k.steps = q->quantSteps;
  k.upper = static_cast<double>(q->quantSteps) + 1.0;
  k.scaling = q->scaling;
  k.offset = q->offset;
  k.top = q->quantSteps - 1;
  k.silence = q->quantSteps / 2;
  k.qMin = q->qMin;
  // A factor of 0 feeds back nothing: the shaping term is left out then.
  bool shape = q->nfTaps >= 1 || q->nsFactor != 0.0f;
  bool pass = !q->ditherOn && q->quantSteps == 65536 && q->gain == 1.0f && q->scaling == 1.0f &&
              q->offset == 0.0f;
  const Level vec = LevelOf(VectorLevelInUse());
  std::int64_t clips;
  if (shape) {
    clips = q->ditherOn ? BlockShaped<true>(q, vec, k, channels, numChan, count)
                        : BlockShaped<false>(q, vec, k, channels, numChan, count);
  } else if (!std::isfinite(q->gain)) {
    clips = q->ditherOn ? BlockGeneral<true>(q, vec, k, channels, numChan, count)
                        : BlockGeneral<false>(q, vec, k, channels, numChan, count);
  } else if (q->ditherOn) {
    clips = BlockFast<true, false>(q, vec, k, channels, numChan, count);
  } else if (pass) {
    clips = BlockFast<false, true>(q, vec, k, channels, numChan, count);
  } else {
    clips = BlockFast<false, false>(q, vec, k, channels, numChan, count);
  }
  if (q->clipCount == 0 && clips > 0) MsgWarning("clipping ...");
  q->clipCount += clips;
}

void QuantFinish(const Quantiser* q) {
  if (q->clipCount != 0) MsgWarning("%" PRId64 " samples clipped", q->clipCount);
}
