// The requantiser core's 256-bit loop (AVX2, never FMA: the products and sums
// stay separately rounded): the fast loop eight samples at a time. Every
// lane performs the same IEEE operations in the same order as the plain loop
// in quantiser.cpp.
#include <immintrin.h>

#include <cstdint>

#include "quantiser_kernel.h"
#include "vectorlevel.h"

namespace quantcore {
namespace {

// Four samples: their cells, clip counts added to *count, their outputs.
template <bool kDither>
VECTOR_AVX2 inline __m128 QuadAvx2(__m128 x, __m256d dither, __m256i* count, const Kernel& k) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d steps = _mm256_set1_pd(k.steps);
  __m256d u =
      _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(k.gainScaled), _mm256_cvtps_pd(x)),
                                  _mm256_set1_pd(0.5)),
                    steps);
  __m256d v = _mm256_cvtps_pd(_mm256_cvtpd_ps(u));
  __m256d sum = kDither ? _mm256_add_pd(_mm256_add_pd(dither, v), one) : _mm256_add_pd(v, one);
  __m256d low = _mm256_cmp_pd(sum, one, _CMP_LT_OQ);
  __m256d high = _mm256_cmp_pd(sum, _mm256_set1_pd(k.upper), _CMP_GE_OQ);
  *count = _mm256_sub_epi64(*count, _mm256_castpd_si256(low));
  *count = _mm256_sub_epi64(*count, _mm256_castpd_si256(high));
  __m256d cell = _mm256_min_pd(_mm256_max_pd(sum, one), steps);
  __m128i level = _mm_add_epi32(_mm256_cvttpd_epi32(cell), _mm_set1_epi32(k.qMin - 1));
  __m256d out = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(level), _mm256_set1_pd(k.scaling)),
                              _mm256_set1_pd(k.offset));
  return _mm256_cvtpd_ps(out);
}

// Eight samples at a time from *at on (see ChunkRoutine).
template <bool kDither, bool kPass>
VECTOR_AVX2 std::int64_t ChunkAvx2(const Kernel& k, float* x, const double* d, std::int64_t stride,
                                   std::int64_t n, std::int64_t* at) {
  const __m256i half = _mm256_set1_epi32(32768);
  const __m256i exponent = _mm256_set1_epi32(0x7F800000);
  __m256i count = _mm256_setzero_si256();
  std::int64_t slow = 0;  // clips of the groups done by the general rule
  std::int64_t i = *at;
  for (; i + 8 <= n; i += 8) {
    __m256 in = _mm256_loadu_ps(x + i);
    if (kPass) {
      // Kept: the value converts to an int and back to the same bits (so
      // not -0.0, NaN or a fraction), and that int + 32768 fits 16 bits.
      __m256i whole = _mm256_cvttps_epi32(in);
      __m256i keep =
          _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(whole)),
                                              _mm256_castps_si256(in)),
                           _mm256_cmpeq_epi32(_mm256_srli_epi32(_mm256_add_epi32(whole, half), 16),
                                              _mm256_setzero_si256()));
      if (_mm256_movemask_ps(_mm256_castsi256_ps(keep)) == 0xFF) continue;
    }
    __m256i odd = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(in), exponent), exponent);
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
  std::int64_t lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), count);
  return static_cast<std::int64_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]) + slow;
}

}  // namespace

const ChunkRoutines kChunkAvx2 = {{
    ChunkAvx2<true, false>,   // kModeDither
    ChunkAvx2<false, true>,   // kModePass
    ChunkAvx2<false, false>,  // kModePlain
}};

}  // namespace quantcore

namespace quantcore {
namespace {

// Four channels side by side, sample by sample through their feedback (see
// ShapeRoutine). A group whose pre-quantisation value is not finite in one
// lane takes the general rule for that sample.
template <bool kDither>
VECTOR_AVX2 std::int64_t ShapeAvx2(const Kernel& k, const Shaper& s, float* const* x,
                                   std::int64_t start, const double* d, int numChan, std::int64_t n,
                                   int* channel) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d steps = _mm256_set1_pd(k.steps);
  const __m256d gain = _mm256_set1_pd(k.gainScaled);
  const __m256d upper = _mm256_set1_pd(k.upper);
  const __m256d scaling = _mm256_set1_pd(k.scaling);
  const __m256d offset = _mm256_set1_pd(k.offset);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m256d largest = _mm256_set1_pd(1.7976931348623157e308);
  const __m128i level = _mm_set1_epi32(k.qMin - 1);
  const int taps = s.taps;
  __m256i count = _mm256_setzero_si256();
  std::int64_t slow = 0;
  int c = *channel;
  for (; c + 4 <= numChan; c += 4) {
    float* xs[4] = {x[c] + start, x[c + 1] + start, x[c + 2] + start, x[c + 3] + start};
    int pos = s.pos;
    // The newest error stays in a register: the chain from one sample to
    // the next does not wait for the history's store.
    __m256d last = _mm256_loadu_pd(&s.history[pos][c]);
    for (std::int64_t i = 0; i < n; ++i) {
      int next = NextPos(s, pos);
      __m256d in = _mm256_cvtps_pd(_mm_set_ps(xs[3][i], xs[2][i], xs[1][i], xs[0][i]));
      __m256d u = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(gain, in), half), steps);
      for (int j = taps - 1; j >= 1; --j) {
        u = _mm256_sub_pd(
            u, _mm256_mul_pd(_mm256_set1_pd(s.coef[j]), _mm256_loadu_pd(&s.history[pos + j][c])));
      }
      u = _mm256_sub_pd(u, _mm256_mul_pd(_mm256_set1_pd(s.coef[0]), last));
      __m256d v = _mm256_cvtps_pd(_mm256_cvtpd_ps(u));
      __m256d dv = kDither ? _mm256_loadu_pd(d + i * numChan + c) : _mm256_setzero_pd();
      __m256d finite = _mm256_cmp_pd(_mm256_and_pd(v, magnitude), largest, _CMP_LE_OQ);
      if (_mm256_movemask_pd(finite) != 0xF) {
        double vl[4], dl[4];
        _mm256_storeu_pd(vl, v);
        _mm256_storeu_pd(dl, dv);
        for (int l = 0; l < 4; ++l) {
          xs[l][i] = ShapedCell(k, s, next, c + l, static_cast<float>(vl[l]), dl[l], &slow);
        }
        last = _mm256_loadu_pd(&s.history[next][c]);
        pos = next;
        continue;
      }
      __m256d sum = _mm256_add_pd(kDither ? _mm256_add_pd(dv, v) : v, one);
      count = _mm256_sub_epi64(count, _mm256_castpd_si256(_mm256_cmp_pd(sum, one, _CMP_LT_OQ)));
      count = _mm256_sub_epi64(count, _mm256_castpd_si256(_mm256_cmp_pd(sum, upper, _CMP_GE_OQ)));
      __m128i cell = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(sum, one), steps));
      __m256d t = _mm256_sub_pd(_mm256_cvtepi32_pd(cell), one);
      __m256d err = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(_mm256_sub_pd(t, v), half)));
      _mm256_storeu_pd(&s.history[next][c], err);
      _mm256_storeu_pd(&s.history[next + taps][c], err);
      last = err;
      __m128 out = _mm256_cvtpd_ps(_mm256_add_pd(
          _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_add_epi32(cell, level)), scaling), offset));
      alignas(16) float o[4];
      _mm_store_ps(o, out);
      for (int l = 0; l < 4; ++l) xs[l][i] = o[l];
      pos = next;
    }
  }
  *channel = c;
  std::int64_t lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), count);
  return static_cast<std::int64_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]) + slow;
}

}  // namespace

const ShapeRoutines kShapeAvx2 = {{ShapeAvx2<false>, ShapeAvx2<true>}};

}  // namespace quantcore
