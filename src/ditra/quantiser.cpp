// Requantiser core: see quantiser.h. The sample arithmetic is part of the
// output format: double intermediates, single precision wherever a value is
// stored in a float, in the order written here. The vector loops
// (quantiser_sse2.cpp, quantiser_avx2.cpp) perform the same IEEE operations
// in the same order as the plain ones here, lane by lane; the routines of
// one level are chosen once, at start-up.
#include "quantiser.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "msg.h"
#include "quantiser_kernel.h"
#include "vectorlevel.h"

namespace {

using quantcore::FastSample;
using quantcore::kDitherStep;
using quantcore::Kernel;
using quantcore::Output;
using quantcore::Quantise;

// ---- Dither generator ----------------------------------------------------

// Generator state: the run's sequence is fixed, so it is never seeded.
unsigned ditherState = 1;

inline int RandOf(unsigned state) { return static_cast<int>((state >> 16) & 0x7FFFu); }

inline int NextRand() {
  ditherState = ditherState * 214013u + 2531011u;
  return RandOf(ditherState);
}

// The dither value of the draws r1 and r2, r1 drawn first.
inline double DitherOf(int r1, int r2) {
  float a = static_cast<float>(static_cast<double>(r1) * kDitherStep);
  return (static_cast<double>(r2) * kDitherStep + a) - 1.0;
}

inline double NextDither() {
  int r1 = NextRand();
  int r2 = NextRand();
  return DitherOf(r1, r2);
}

// Four steps of the generator at once: state * kMul4 + kAdd4.
constexpr unsigned kMul4 = 214013u * 214013u * 214013u * 214013u;
constexpr unsigned kAdd4 =
    ((2531011u * 214013u + 2531011u) * 214013u + 2531011u) * 214013u + 2531011u;

// The generator states of the next m draws, in order, computed as four
// interleaved sequences so the multiplications do not wait on each other.
void NextStates(unsigned* out, std::int64_t m) {
  unsigned w[4];
  unsigned s = ditherState;
  for (unsigned& state : w) {
    s = s * 214013u + 2531011u;
    state = s;
  }
  std::int64_t j = 0;
  for (; j + 4 <= m; j += 4) {
    for (int r = 0; r < 4; ++r) {
      out[j + r] = w[r];
      w[r] = w[r] * kMul4 + kAdd4;
    }
  }
  for (int r = 0; j < m; ++j, ++r) out[j] = w[r];
  if (m > 0) ditherState = out[m - 1];
}

// ---- Vector routines -----------------------------------------------------

// The vector routines of one level: the chunk loop of the fast loop, a
// narrower one for what a whole group of the first leaves, and the dither
// values. Null entries are left to the plain loops.
struct Level {
  const quantcore::ChunkRoutines* first;
  const quantcore::ChunkRoutines* second;
  quantcore::DitherRoutine dither;
};

Level LevelOf(VectorLevel level) {
#if defined(PCM_VECTOR)
  switch (level) {
    case kVectorAvx2:
      return {&quantcore::kChunkAvx2, &quantcore::kChunkSse2, quantcore::DitherValuesSse2};
    case kVectorSse2:
      return {&quantcore::kChunkSse2, nullptr, quantcore::DitherValuesSse2};
    case kVectorPlain:
      break;
  }
#else
  (void)level;
#endif
  return {nullptr, nullptr, nullptr};
}

// The routines in use: those of the best level, chosen once at start-up.
Level vectorLevel = LevelOf(VectorBestLevel());

// The m dither values of 2 * m generator states, in order.
void DitherValues(const unsigned* states, double* out, std::int64_t m) {
  std::int64_t j = 0;
  if (vectorLevel.dither != nullptr) vectorLevel.dither(states, out, m, &j);
  for (; j < m; ++j) {
    out[j] = DitherOf(RandOf(states[2 * j]), RandOf(states[2 * j + 1]));
  }
}

// ---- General loop --------------------------------------------------------

// For noise shaping and for gains that are not finite: sample by sample,
// channel 0 first, which is the order of the dither draws.
template <bool kDither, bool kShape>
std::int64_t BlockGeneral(const Kernel& k, float* const* channels, float* nsError, int numChan,
                          std::int64_t count) {
  std::int64_t clips = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    for (int c = 0; c < numChan; ++c) {
      float* x = channels[c] + i;
      double u = (k.gainScaled * *x + 0.5) * k.steps;
      if (kShape) u -= k.feedback * nsError[c];
      float v = static_cast<float>(u);
      double sum = kDither ? (NextDither() + v) + 1.0 : v + 1.0;
      int t = Quantise(k, v, sum, &nsError[c], &clips);
      *x = Output(k, t);
    }
  }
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

// Samples per channel of one chunk.
constexpr std::int64_t kChunk = 512;

// One channel's samples of a chunk; the dither value of sample i is
// d[i * stride]. Returns the number of clipped samples.
template <bool kDither, bool kPass>
std::int64_t ChunkFast(const Kernel& k, float* x, const double* d, std::int64_t stride,
                       std::int64_t n) {
  constexpr int kMode =
      kDither ? quantcore::kModeDither : (kPass ? quantcore::kModePass : quantcore::kModePlain);
  std::int64_t clips = 0;
  std::int64_t i = 0;
  if (vectorLevel.first != nullptr) {
    clips += vectorLevel.first->chunk[kMode](k, x, d, stride, n, &i);
  }
  if (vectorLevel.second != nullptr) {
    clips += vectorLevel.second->chunk[kMode](k, x, d, stride, n, &i);
  }
  for (; i < n; ++i) {
    x[i] = FastSample(k, x[i], kDither ? d[i * stride] : 0.0, &clips);
  }
  return clips;
}

template <bool kDither, bool kPass>
std::int64_t BlockFast(const Kernel& k, float* const* channels, float* nsError, int numChan,
                       std::int64_t count) {
  double dither[kDither ? kChunk * kQuantMaxChannel : 1];
  unsigned states[kDither ? 2 * kChunk * kQuantMaxChannel : 1];
  float last[kQuantMaxChannel];
  for (int c = 0; c < numChan; ++c) last[c] = channels[c][count - 1];
  std::int64_t clips = 0;
  std::int64_t n = 0;
  for (std::int64_t start = 0; start < count; start += n) {
    n = count - start < kChunk ? count - start : kChunk;
    if (kDither) {
      NextStates(states, 2 * n * numChan);
      DitherValues(states, dither, n * numChan);
    }
    for (int c = 0; c < numChan; ++c) {
      const double* d = kDither ? dither + c : nullptr;
      clips += ChunkFast<kDither, kPass>(k, channels[c] + start, d, numChan, n);
    }
  }
  // The error of each channel's last sample, as the general loop leaves it.
  for (int c = 0; c < numChan; ++c) {
    float v = static_cast<float>((k.gainScaled * last[c] + 0.5) * k.steps);
    double sum = kDither ? (dither[(n - 1) * numChan + c] + v) + 1.0 : v + 1.0;
    std::int64_t ignored = 0;
    Quantise(k, v, sum, &nsError[c], &ignored);
  }
  return clips;
}

}  // namespace

int QuantRand() { return NextRand(); }

double QuantDither() { return NextDither(); }

unsigned QuantRandState() { return ditherState; }

int QuantSetVectorLevel(int level) {
  VectorLevel usable = VectorUsableLevel(level);
  vectorLevel = LevelOf(usable);
  return usable;
}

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
}

void QuantReset(Quantiser* q, int numChan) {
  for (int c = 0; c < numChan && c < kQuantMaxChannel; ++c) {
    q->nsError[c] = 0.0f;
  }
  q->clipCount = 0;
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
  k.feedback = q->nsFactor;
  k.scaling = q->scaling;
  k.offset = q->offset;
  k.top = q->quantSteps - 1;
  k.silence = q->quantSteps / 2;
  k.qMin = q->qMin;
  // A factor of 0 feeds back nothing: the shaping term is left out then.
  bool shape = q->nsFactor != 0.0f;
  bool pass = !q->ditherOn && q->quantSteps == 65536 && q->gain == 1.0f && q->scaling == 1.0f &&
              q->offset == 0.0f;
  float* err = q->nsError;
  std::int64_t clips;
  if (shape) {
    clips = q->ditherOn ? BlockGeneral<true, true>(k, channels, err, numChan, count)
                        : BlockGeneral<false, true>(k, channels, err, numChan, count);
  } else if (!std::isfinite(q->gain)) {
    clips = q->ditherOn ? BlockGeneral<true, false>(k, channels, err, numChan, count)
                        : BlockGeneral<false, false>(k, channels, err, numChan, count);
  } else if (q->ditherOn) {
    clips = BlockFast<true, false>(k, channels, err, numChan, count);
  } else if (pass) {
    clips = BlockFast<false, true>(k, channels, err, numChan, count);
  } else {
    clips = BlockFast<false, false>(k, channels, err, numChan, count);
  }
  if (q->clipCount == 0 && clips > 0) MsgWarning("clipping ...");
  q->clipCount += clips;
}

void QuantFinish(const Quantiser* q) {
  if (q->clipCount != 0) MsgWarning("%" PRId64 " samples clipped", q->clipCount);
}
