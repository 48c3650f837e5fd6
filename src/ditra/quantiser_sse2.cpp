// The requantiser core's 128-bit loops (SSE2): the fast loop four samples at
// a time and the dither values two at a time. Every lane performs the same
// IEEE operations in the same order as the plain loop in quantiser.cpp.
#include <emmintrin.h>

#include <cstdint>

#include "quantiser_kernel.h"
#include "vectorlevel.h"

namespace quantcore {
namespace {

// Two samples: their cells, clip counts added to *count, their outputs in
// the low half of the result.
template <bool kDither>
VECTOR_SSE2 inline __m128 PairSse2(__m128d x, const double* d, std::int64_t stride, __m128i* count,
                                   const Kernel& k) {
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d steps = _mm_set1_pd(k.steps);
  __m128d u =
      _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(k.gainScaled), x), _mm_set1_pd(0.5)), steps);
  __m128d v = _mm_cvtps_pd(_mm_cvtpd_ps(u));
  __m128d sum = v;
  if (kDither) sum = _mm_add_pd(_mm_loadh_pd(_mm_load_sd(d), d + stride), v);
  sum = _mm_add_pd(sum, one);
  *count = _mm_sub_epi64(*count, _mm_castpd_si128(_mm_cmplt_pd(sum, one)));
  *count = _mm_sub_epi64(*count, _mm_castpd_si128(_mm_cmpge_pd(sum, _mm_set1_pd(k.upper))));
  __m128d cell = _mm_min_pd(_mm_max_pd(sum, one), steps);
  __m128i level = _mm_add_epi32(_mm_cvttpd_epi32(cell), _mm_set1_epi32(k.qMin - 1));
  __m128d out =
      _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(level), _mm_set1_pd(k.scaling)), _mm_set1_pd(k.offset));
  return _mm_cvtpd_ps(out);
}

// Four samples at a time from *at on (see ChunkRoutine).
template <bool kDither, bool kPass>
VECTOR_SSE2 std::int64_t ChunkSse2(const Kernel& k, float* x, const double* d, std::int64_t stride,
                                   std::int64_t n, std::int64_t* at) {
  const __m128i half = _mm_set1_epi32(32768);
  const __m128i exponent = _mm_set1_epi32(0x7F800000);
  __m128i count = _mm_setzero_si128();
  std::int64_t slow = 0;  // clips of the groups done by the general rule
  std::int64_t i = *at;
  for (; i + 4 <= n; i += 4) {
    __m128 in = _mm_loadu_ps(x + i);
    if (kPass) {
      // Kept: the value converts to an int and back to the same bits (so
      // not -0.0, NaN or a fraction), and that int + 32768 fits 16 bits.
      __m128i whole = _mm_cvttps_epi32(in);
      __m128i keep = _mm_and_si128(
          _mm_cmpeq_epi32(_mm_castps_si128(_mm_cvtepi32_ps(whole)), _mm_castps_si128(in)),
          _mm_cmpeq_epi32(_mm_srli_epi32(_mm_add_epi32(whole, half), 16), _mm_setzero_si128()));
      if (_mm_movemask_ps(_mm_castsi128_ps(keep)) == 0xF) continue;
    }
    __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(in), exponent), exponent);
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
                                  kDither ? p + 2 * stride : nullptr, stride, &count, k);
    _mm_storeu_ps(x + i, _mm_movelh_ps(lo, hi));
  }
  *at = i;
  std::int64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), count);
  return static_cast<std::int64_t>(lanes[0] + lanes[1]) + slow;
}

}  // namespace

const ChunkRoutines kChunkSse2 = {{
    ChunkSse2<true, false>,   // kModeDither
    ChunkSse2<false, true>,   // kModePass
    ChunkSse2<false, false>,  // kModePlain
}};

VECTOR_SSE2 void DitherValuesSse2(const unsigned* states, double* out, std::int64_t m,
                                  std::int64_t* at) {
  const __m128i mask = _mm_set1_epi32(0x7FFF);
  const __m128d step = _mm_set1_pd(kDitherStep);
  const __m128d one = _mm_set1_pd(1.0);
  std::int64_t j = *at;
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
  *at = j;
}

}  // namespace quantcore

namespace quantcore {
namespace {

// Pairs of channels side by side, sample by sample through their feedback
// (see ShapeRoutine). A pair whose pre-quantisation value is not finite in
// one lane takes the general rule for that sample.
template <bool kDither>
VECTOR_SSE2 std::int64_t ShapeSse2(const Kernel& k, const Shaper& s, float* const* x,
                                   std::int64_t start, const double* d, int numChan, std::int64_t n,
                                   int* channel) {
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d steps = _mm_set1_pd(k.steps);
  const __m128d gain = _mm_set1_pd(k.gainScaled);
  const __m128d upper = _mm_set1_pd(k.upper);
  const __m128d scaling = _mm_set1_pd(k.scaling);
  const __m128d offset = _mm_set1_pd(k.offset);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m128d largest = _mm_set1_pd(1.7976931348623157e308);
  const __m128i level = _mm_set1_epi32(k.qMin - 1);
  const int taps = s.taps;
  __m128i count = _mm_setzero_si128();
  std::int64_t slow = 0;
  int c = *channel;
  for (; c + 2 <= numChan; c += 2) {
    float* x0 = x[c] + start;
    float* x1 = x[c + 1] + start;
    int pos = s.pos;
    // The newest error stays in a register: the chain from one sample to
    // the next does not wait for the history's store.
    __m128d last = _mm_loadu_pd(&s.history[pos][c]);
    for (std::int64_t i = 0; i < n; ++i) {
      int next = NextPos(s, pos);
      __m128d in = _mm_set_pd(x1[i], x0[i]);
      __m128d u = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(gain, in), half), steps);
      for (int j = taps - 1; j >= 1; --j) {
        u = _mm_sub_pd(u, _mm_mul_pd(_mm_set1_pd(s.coef[j]), _mm_loadu_pd(&s.history[pos + j][c])));
      }
      u = _mm_sub_pd(u, _mm_mul_pd(_mm_set1_pd(s.coef[0]), last));
      __m128d v = _mm_cvtps_pd(_mm_cvtpd_ps(u));
      __m128d dv = kDither ? _mm_loadu_pd(d + i * numChan + c) : _mm_setzero_pd();
      if (_mm_movemask_pd(_mm_cmple_pd(_mm_and_pd(v, magnitude), largest)) != 3) {
        double vl[2], dl[2];
        _mm_storeu_pd(vl, v);
        _mm_storeu_pd(dl, dv);
        x0[i] = ShapedCell(k, s, next, c, static_cast<float>(vl[0]), dl[0], &slow);
        x1[i] = ShapedCell(k, s, next, c + 1, static_cast<float>(vl[1]), dl[1], &slow);
        last = _mm_loadu_pd(&s.history[next][c]);
        pos = next;
        continue;
      }
      __m128d sum = _mm_add_pd(kDither ? _mm_add_pd(dv, v) : v, one);
      count = _mm_sub_epi64(count, _mm_castpd_si128(_mm_cmplt_pd(sum, one)));
      count = _mm_sub_epi64(count, _mm_castpd_si128(_mm_cmpge_pd(sum, upper)));
      __m128i cell = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(sum, one), steps));
      __m128d t = _mm_sub_pd(_mm_cvtepi32_pd(cell), one);
      __m128d err = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(_mm_sub_pd(t, v), half)));
      _mm_storeu_pd(&s.history[next][c], err);
      _mm_storeu_pd(&s.history[next + taps][c], err);
      last = err;
      __m128 out = _mm_cvtpd_ps(
          _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_add_epi32(cell, level)), scaling), offset));
      _mm_store_ss(x0 + i, out);
      _mm_store_ss(x1 + i, _mm_shuffle_ps(out, out, 1));
      pos = next;
    }
  }
  *channel = c;
  std::int64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), count);
  return static_cast<std::int64_t>(lanes[0] + lanes[1]) + slow;
}

}  // namespace

const ShapeRoutines kShapeSse2 = {{ShapeSse2<false>, ShapeSse2<true>}};

}  // namespace quantcore
