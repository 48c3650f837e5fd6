// Requantiser core: see quantiser.h. The sample arithmetic is part of the
// output format: double intermediates, single precision wherever a value is
// stored in a float, in the order written here.
#include "quantiser.h"

#include <cmath>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

inline int RandOf(unsigned state) {
  return static_cast<int>((state >> 16) & 0x7FFFu);
}

// Four steps of the generator at once: state * kMul4 + kAdd4.
constexpr unsigned kMul4 = 214013u * 214013u * 214013u * 214013u;
constexpr unsigned kAdd4 =
    ((2531011u * 214013u + 2531011u) * 214013u + 2531011u) * 214013u +
    2531011u;

// The generator states of the next m draws, in order, computed as four
// interleaved sequences so the multiplications do not wait on each other.
void NextStates(unsigned* out, long m) {
  unsigned w[4];
  unsigned s = ditherState;
  for (unsigned& state : w) {
    s = s * 214013u + 2531011u;
    state = s;
  }
  long j = 0;
  for (; j + 4 <= m; j += 4) {
    for (int r = 0; r < 4; ++r) {
      out[j + r] = w[r];
      w[r] = w[r] * kMul4 + kAdd4;
    }
  }
  for (int r = 0; j < m; ++j, ++r) out[j] = w[r];
  if (m > 0) ditherState = out[m - 1];
}

// The m dither values of 2 * m generator states, in order.
void DitherValues(const unsigned* states, double* out, long m) {
  long j = 0;
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi32(0x7FFF);
  const __m128d step = _mm_set1_pd(kDitherStep);
  const __m128d one = _mm_set1_pd(1.0);
  for (; j + 2 <= m; j += 2) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(states + 2 * j));
    // r1 of both values in the low half, r2 in the high half
    __m128i r = _mm_and_si128(_mm_srli_epi32(s, 16), mask);
    r = _mm_shuffle_epi32(r, _MM_SHUFFLE(3, 1, 2, 0));
    __m128d r1 = _mm_cvtepi32_pd(r);
    __m128d r2 = _mm_cvtepi32_pd(_mm_srli_si128(r, 8));
    __m128d a = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(r1, step)));
    _mm_storeu_pd(out + j, _mm_sub_pd(_mm_add_pd(_mm_mul_pd(r2, step), a), one));
  }
#endif
  for (; j < m; ++j) {
    out[j] = DitherOf(RandOf(states[2 * j]), RandOf(states[2 * j + 1]));
  }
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

// The general sample loop, for noise shaping and for gains that are not
// finite: samples are visited sample by sample, channel 0 first, which is
// the order of the dither draws.
template <bool kDither, bool kShape>
long BlockGeneral(const Kernel& k, float* const* channels, float* nsError,
                  int numChan, long count) {
  long clips = 0;
  for (long i = 0; i < count; ++i) {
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

// Samples per channel of one chunk of the fast loop.
constexpr long kChunk = 512;

// One channel's samples of a chunk, for BlockFast; the dither value of
// sample i is d[i * stride]. Returns the number of clipped samples.
template <bool kDither>
long ChunkFast(const Kernel& k, float* x, const double* d, int stride, long n) {
  long clips = 0;
  long i = 0;
#if defined(__SSE2__)
  // Four samples at a time, two per double vector: the same IEEE operations
  // in the same order as the scalar loop below.
  const __m128d gain = _mm_set1_pd(k.gainScaled);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d steps = _mm_set1_pd(k.steps);
  const __m128d upper = _mm_set1_pd(k.upper);
  const __m128d scaling = _mm_set1_pd(k.scaling);
  const __m128d offset = _mm_set1_pd(k.offset);
  const __m128i base = _mm_set1_epi32(k.qMin - 1);
  __m128i count = _mm_setzero_si128();
  auto pair = [&](__m128d in, long at) {
    __m128d u = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(gain, in), half), steps);
    __m128d v = _mm_cvtps_pd(_mm_cvtpd_ps(u));
    __m128d sum = kDither ? _mm_add_pd(_mm_add_pd(_mm_loadh_pd(
                                   _mm_load_sd(d + at * stride),
                                   d + (at + 1) * stride), v), one)
                          : _mm_add_pd(v, one);
    count = _mm_sub_epi64(count, _mm_castpd_si128(_mm_cmplt_pd(sum, one)));
    count = _mm_sub_epi64(count, _mm_castpd_si128(_mm_cmpge_pd(sum, upper)));
    __m128d cell = _mm_min_pd(_mm_max_pd(sum, one), steps);
    __m128i level = _mm_add_epi32(_mm_cvttpd_epi32(cell), base);
    __m128d out = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(level), scaling),
                             offset);
    return _mm_cvtpd_ps(out);
  };
  for (; i + 4 <= n; i += 4) {
    __m128 in = _mm_loadu_ps(x + i);
    __m128 lo = pair(_mm_cvtps_pd(in), i);
    __m128 hi = pair(_mm_cvtps_pd(_mm_movehl_ps(in, in)), i + 2);
    _mm_storeu_ps(x + i, _mm_movelh_ps(lo, hi));
  }
  long both[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(both), count);
  clips = both[0] + both[1];
#endif
  for (; i < n; ++i) {
    float v = static_cast<float>((k.gainScaled * x[i] + 0.5) * k.steps);
    double sum = kDither ? (d[i * stride] + v) + 1.0 : v + 1.0;
    clips += (sum < 1.0) + (sum >= k.upper);
    double cell = sum < 1.0 ? 1.0 : sum;
    cell = cell > k.steps ? k.steps : cell;
    x[i] = Output(k, static_cast<int>(cell) - 1);
  }
  return clips;
}

// The loop without feedback and with a finite gain. Then u is finite, v at
// worst infinite and never NaN, so saturating the sum to 1 .. quantSteps
// gives the cell of the general rule without a branch, and the channels are
// independent: each is walked on its own. The dither values of a chunk are
// drawn first, in the order of the general loop.
template <bool kDither>
long BlockFast(const Kernel& k, float* const* channels, float* nsError,
               int numChan, long count) {
  double dither[kDither ? kChunk * kQuantMaxChannel : 1];
  unsigned states[kDither ? 2 * kChunk * kQuantMaxChannel : 1];
  float last[kQuantMaxChannel];
  for (int c = 0; c < numChan; ++c) last[c] = channels[c][count - 1];
  long clips = 0;
  long n = 0;
  for (long start = 0; start < count; start += n) {
    n = count - start < kChunk ? count - start : kChunk;
    if (kDither) {
      NextStates(states, 2 * n * numChan);
      DitherValues(states, dither, n * numChan);
    }
    for (int c = 0; c < numChan; ++c) {
      const double* d = kDither ? dither + c : nullptr;
      clips += ChunkFast<kDither>(k, channels[c] + start, d, numChan, n);
    }
  }
  // The error of each channel's last sample, as the general loop leaves it.
  for (int c = 0; c < numChan; ++c) {
    float v = static_cast<float>((k.gainScaled * last[c] + 0.5) * k.steps);
    double sum =
        kDither ? (dither[(n - 1) * numChan + c] + v) + 1.0 : v + 1.0;
    long ignored = 0;
    Quantise(k, v, sum, &nsError[c], &ignored);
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
  float* err = q->nsError;
  long clips;
  if (shape) {
    clips = q->ditherOn
                ? BlockGeneral<true, true>(k, channels, err, numChan, count)
                : BlockGeneral<false, true>(k, channels, err, numChan, count);
  } else if (!std::isfinite(q->gain)) {
    clips = q->ditherOn
                ? BlockGeneral<true, false>(k, channels, err, numChan, count)
                : BlockGeneral<false, false>(k, channels, err, numChan, count);
  } else {
    clips = q->ditherOn ? BlockFast<true>(k, channels, err, numChan, count)
                        : BlockFast<false>(k, channels, err, numChan, count);
  }
  if (q->clipCount == 0 && clips > 0) MsgWarning("clipping ...");
  q->clipCount += clips;
}

void QuantFinish(const Quantiser* q) {
  if (q->clipCount != 0) MsgWarning("%ld samples clipped", q->clipCount);
}
