// Requantiser core: see quantiser.h. The sample arithmetic is part of the
// output format: double intermediates, single precision wherever a value is
// stored in a float, in the order written here. The vector loops perform the
// same IEEE operations in the same order as the scalar ones, lane by lane.
#include "quantiser.h"

#include <cmath>
#include <cstdio>

#if defined(__x86_64__)
#include <immintrin.h>
#define DITRA_SSE2 1
#define DITRA_AVX2 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#define DITRA_SSE2 1
#endif

#include "msg.h"

namespace {

// ---- Dither generator ----------------------------------------------------

// Generator state: the run's sequence is fixed, so it is never seeded.
unsigned ditherState = 1;

// 1/32767 rounded to single precision; k * 32767 is slightly below 1.
const float kDitherStep = static_cast<float>(1.0 / 32767.0);

inline int RandOf(unsigned state) {
  return static_cast<int>((state >> 16) & 0x7FFFu);
}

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
#if defined(DITRA_SSE2)
  const __m128i mask = _mm_set1_epi32(0x7FFF);
  const __m128d step = _mm_set1_pd(kDitherStep);
  const __m128d one = _mm_set1_pd(1.0);
  for (; j + 2 <= m; j += 2) {
    __m128i s =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(states + 2 * j));
    // r1 of both values in the low half, r2 in the high half
    __m128i r = _mm_and_si128(_mm_srli_epi32(s, 16), mask);
    r = _mm_shuffle_epi32(r, _MM_SHUFFLE(3, 1, 2, 0));
    __m128d r1 = _mm_cvtepi32_pd(r);
    __m128d r2 = _mm_cvtepi32_pd(_mm_srli_si128(r, 8));
    __m128d a = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(r1, step)));
    _mm_storeu_pd(out + j,
                  _mm_sub_pd(_mm_add_pd(_mm_mul_pd(r2, step), a), one));
  }
#endif
  for (; j < m; ++j) {
    out[j] = DitherOf(RandOf(states[2 * j]), RandOf(states[2 * j + 1]));
  }
}

// ---- One sample ----------------------------------------------------------

// Settings of one block in the form the sample loops use them.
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

// ---- General loop --------------------------------------------------------

// For noise shaping and for gains that are not finite: sample by sample,
// channel 0 first, which is the order of the dither draws.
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

// ---- Fast loop -----------------------------------------------------------
//
// Without feedback, with a finite gain and finite samples, u is finite and v
// at worst infinite, never NaN, so saturating the sum to 1 .. quantSteps
// gives the cell of the general rule without a branch (a group of samples
// holding a value that is not finite takes the general rule), and the
// channels are
// independent: each is walked on its own, a chunk at a time. The dither
// values of a chunk are drawn first, in the order of the general loop.
//
// kPass: the default settings (65536 steps, gain 1, scaling 1, offset 0, no
// dither). Every integral sample from -32768 to 32767 then comes out as it
// went in (u = x + 32768 exactly, t = u), so runs of such samples are left
// in place; any other value goes through the arithmetic.

// Samples per channel of one chunk.
constexpr long kChunk = 512;

// One sample of the fast loop by the general rule: for the ends of a chunk
// and for groups holding a value that is not finite (which could make u
// NaN). d is 0.0 without dither: (0.0 + v) + 1.0 equals v + 1.0 for every v.
inline float FastSample(const Kernel& k, float x, double d, long* clips) {
  float v = static_cast<float>((k.gainScaled * x + 0.5) * k.steps);
  float err;
  return Output(k, Quantise(k, v, (d + v) + 1.0, &err, clips));
}

#if defined(DITRA_AVX2)
// 256-bit vectors where the processor has them (AVX2 only, never FMA: the
// products and sums stay separately rounded).
int wideVectors = -1;  // -1: not yet looked up

bool UseWideVectors() {
  if (wideVectors < 0) {
    __builtin_cpu_init();
    wideVectors = __builtin_cpu_supports("avx2") ? 1 : 0;
  }
  return wideVectors == 1;
}

template <bool kDither>
__attribute__((target("avx2"))) inline __m128 QuadAvx2(__m128 x,
                                                       __m256d dither,
                                                       __m256i* count,
                                                       const Kernel& k) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d steps = _mm256_set1_pd(k.steps);
  __m256d u = _mm256_mul_pd(
      _mm256_add_pd(
          _mm256_mul_pd(_mm256_set1_pd(k.gainScaled), _mm256_cvtps_pd(x)),
          _mm256_set1_pd(0.5)),
      steps);
  __m256d v = _mm256_cvtps_pd(_mm256_cvtpd_ps(u));
  __m256d sum = kDither ? _mm256_add_pd(_mm256_add_pd(dither, v), one)
                        : _mm256_add_pd(v, one);
  __m256d low = _mm256_cmp_pd(sum, one, _CMP_LT_OQ);
  __m256d high = _mm256_cmp_pd(sum, _mm256_set1_pd(k.upper), _CMP_GE_OQ);
  *count = _mm256_sub_epi64(*count, _mm256_castpd_si256(low));
  *count = _mm256_sub_epi64(*count, _mm256_castpd_si256(high));
  __m256d cell = _mm256_min_pd(_mm256_max_pd(sum, one), steps);
  __m128i level =
      _mm_add_epi32(_mm256_cvttpd_epi32(cell), _mm_set1_epi32(k.qMin - 1));
  __m256d out = _mm256_add_pd(
      _mm256_mul_pd(_mm256_cvtepi32_pd(level), _mm256_set1_pd(k.scaling)),
      _mm256_set1_pd(k.offset));
  return _mm256_cvtpd_ps(out);
}

// Eight samples at a time from *at on; leaves *at behind the last one done
// and returns their clips.
template <bool kDither, bool kPass>
__attribute__((target("avx2"))) long ChunkAvx2(const Kernel& k, float* x,
                                                const double* d, int stride,
                                                long n, long* at) {
  const __m256i half = _mm256_set1_epi32(32768);
  const __m256i exponent = _mm256_set1_epi32(0x7F800000);
  __m256i count = _mm256_setzero_si256();
  long slow = 0;  // clips of the groups done by the general rule
  long i = *at;
  for (; i + 8 <= n; i += 8) {
    __m256 in = _mm256_loadu_ps(x + i);
    if (kPass) {
      // Kept: the value converts to an int and back to the same bits (so
      // not -0.0, NaN or a fraction), and that int + 32768 fits 16 bits.
      __m256i whole = _mm256_cvttps_epi32(in);
      __m256i keep = _mm256_and_si256(
          _mm256_cmpeq_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(whole)),
                             _mm256_castps_si256(in)),
          _mm256_cmpeq_epi32(
              _mm256_srli_epi32(_mm256_add_epi32(whole, half), 16),
              _mm256_setzero_si256()));
      if (_mm256_movemask_ps(_mm256_castsi256_ps(keep)) == 0xFF) continue;
    }
    __m256i odd = _mm256_cmpeq_epi32(
        _mm256_and_si256(_mm256_castps_si256(in), exponent), exponent);
    if (_mm256_movemask_ps(_mm256_castsi256_ps(odd)) != 0) {
      for (int j = 0; j < 8; ++j) {
        double dj = kDither ? d[(i + j) * stride] : 0.0;
        x[i + j] = FastSample(k, x[i + j], dj, &slow);
      }
      continue;
    }
    __m256d dLo = _mm256_setzero_pd();
    __m256d dHi = _mm256_setzero_pd();
    if (kDither) {
      const double* p = d + i * stride;
      dLo = _mm256_set_pd(p[3 * stride], p[2 * stride], p[stride], p[0]);
      p += 4 * stride;
      dHi = _mm256_set_pd(p[3 * stride], p[2 * stride], p[stride], p[0]);
    }
    __m128 lo = QuadAvx2<kDither>(_mm_loadu_ps(x + i), dLo, &count, k);
    __m128 hi = QuadAvx2<kDither>(_mm_loadu_ps(x + i + 4), dHi, &count, k);
    _mm_storeu_ps(x + i, lo);
    _mm_storeu_ps(x + i + 4, hi);
  }
  *at = i;
  long lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), count);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3] + slow;
}
#endif

#if defined(DITRA_SSE2)
template <bool kDither>
inline __m128 PairSse2(__m128d x, const double* d, int stride, __m128i* count,
                       const Kernel& k) {
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d steps = _mm_set1_pd(k.steps);
  __m128d u = _mm_mul_pd(
      _mm_add_pd(_mm_mul_pd(_mm_set1_pd(k.gainScaled), x), _mm_set1_pd(0.5)),
      steps);
  __m128d v = _mm_cvtps_pd(_mm_cvtpd_ps(u));
  __m128d sum = v;
  if (kDither) sum = _mm_add_pd(_mm_loadh_pd(_mm_load_sd(d), d + stride), v);
  sum = _mm_add_pd(sum, one);
  *count = _mm_sub_epi64(*count, _mm_castpd_si128(_mm_cmplt_pd(sum, one)));
  *count = _mm_sub_epi64(
      *count, _mm_castpd_si128(_mm_cmpge_pd(sum, _mm_set1_pd(k.upper))));
  __m128d cell = _mm_min_pd(_mm_max_pd(sum, one), steps);
  __m128i level =
      _mm_add_epi32(_mm_cvttpd_epi32(cell), _mm_set1_epi32(k.qMin - 1));
  __m128d out = _mm_add_pd(
      _mm_mul_pd(_mm_cvtepi32_pd(level), _mm_set1_pd(k.scaling)),
      _mm_set1_pd(k.offset));
  return _mm_cvtpd_ps(out);
}

// Four samples at a time from *at on, as ChunkAvx2.
template <bool kDither, bool kPass>
long ChunkSse2(const Kernel& k, float* x, const double* d, int stride, long n,
               long* at) {
  const __m128i half = _mm_set1_epi32(32768);
  const __m128i exponent = _mm_set1_epi32(0x7F800000);
  __m128i count = _mm_setzero_si128();
  long slow = 0;  // clips of the groups done by the general rule
  long i = *at;
  for (; i + 4 <= n; i += 4) {
    __m128 in = _mm_loadu_ps(x + i);
    if (kPass) {
      __m128i whole = _mm_cvttps_epi32(in);
      __m128i keep = _mm_and_si128(
          _mm_cmpeq_epi32(_mm_castps_si128(_mm_cvtepi32_ps(whole)),
                          _mm_castps_si128(in)),
          _mm_cmpeq_epi32(_mm_srli_epi32(_mm_add_epi32(whole, half), 16),
                          _mm_setzero_si128()));
      if (_mm_movemask_ps(_mm_castsi128_ps(keep)) == 0xF) continue;
    }
    __m128i odd = _mm_cmpeq_epi32(
        _mm_and_si128(_mm_castps_si128(in), exponent), exponent);
    if (_mm_movemask_ps(_mm_castsi128_ps(odd)) != 0) {
      for (int j = 0; j < 4; ++j) {
        double dj = kDither ? d[(i + j) * stride] : 0.0;
        x[i + j] = FastSample(k, x[i + j], dj, &slow);
      }
      continue;
    }
    const double* p = kDither ? d + i * stride : nullptr;
    __m128 lo = PairSse2<kDither>(_mm_cvtps_pd(in), p, stride, &count, k);
    __m128 hi = PairSse2<kDither>(_mm_cvtps_pd(_mm_movehl_ps(in, in)),
                                  kDither ? p + 2 * stride : nullptr, stride,
                                  &count, k);
    _mm_storeu_ps(x + i, _mm_movelh_ps(lo, hi));
  }
  *at = i;
  long lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), count);
  return lanes[0] + lanes[1] + slow;
}
#endif

// One channel's samples of a chunk; the dither value of sample i is
// d[i * stride]. Returns the number of clipped samples.
template <bool kDither, bool kPass>
long ChunkFast(const Kernel& k, float* x, const double* d, int stride,
               long n) {
  long clips = 0;
  long i = 0;
#if defined(DITRA_AVX2)
  if (UseWideVectors()) {
    clips += ChunkAvx2<kDither, kPass>(k, x, d, stride, n, &i);
  }
#endif
#if defined(DITRA_SSE2)
  clips += ChunkSse2<kDither, kPass>(k, x, d, stride, n, &i);
#endif
  for (; i < n; ++i) {
    x[i] = FastSample(k, x[i], kDither ? d[i * stride] : 0.0, &clips);
  }
  return clips;
}

template <bool kDither, bool kPass>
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
      clips += ChunkFast<kDither, kPass>(k, channels[c] + start, d, numChan,
                                         n);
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

void QuantUseWideVectors(int on) {
#if defined(DITRA_AVX2)
  __builtin_cpu_init();
  wideVectors = on && __builtin_cpu_supports("avx2") ? 1 : 0;
#else
  (void)on;
#endif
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
  bool pass = !q->ditherOn && q->quantSteps == 65536 && q->gain == 1.0f &&
              q->scaling == 1.0f && q->offset == 0.0f;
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
  if (q->clipCount != 0) MsgWarning("%ld samples clipped", q->clipCount);
}
