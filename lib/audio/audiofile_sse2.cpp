// The audio file layer's conversion of written samples, eight values at a
// time, with SSE2 only. Every step is the same IEEE operation as in the plain
// loop of audiofile.cpp. Eight values that are all whole numbers of the
// 16-bit range (what a requantiser writes) are their own result, so they skip
// the double arithmetic.
#include <emmintrin.h>

#include "audiofile_vector.h"
#include "vectorlevel.h"

namespace {

// mask ? a : b, lane by lane, for masks of all ones or all zeros.
VECTOR_SSE2 inline __m128d AudioSelect(__m128d mask, __m128d a, __m128d b) {
  return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

// Two values: their 16-bit results (unsaturated, in the two low ints) and the
// number of them clipped.
VECTOR_SSE2 inline __m128i AudioConvertPair(__m128d value, int* clipped) {
  const __m128d half = _mm_set1_pd(32768.5);
  const __m128d top = _mm_set1_pd(65536.0);
  const __m128d maxValue = _mm_set1_pd(65535.0);
  const __m128d minusOne = _mm_set1_pd(-1.0);
  const __m128d middle = _mm_set1_pd(32768.0);
  __m128d d = _mm_add_pd(value, half);
  __m128d high = _mm_cmpge_pd(d, top);
  __m128d low = _mm_cmple_pd(d, minusOne);
  __m128d nan = _mm_cmpunord_pd(d, d);
  __m128d c = AudioSelect(high, maxValue, d);
  c = _mm_andnot_pd(low, c);  // 0.0 where low
  c = AudioSelect(nan, middle, c);
  int mask = _mm_movemask_pd(_mm_or_pd(_mm_or_pd(high, low), nan));
  *clipped += (mask & 1) + (mask >> 1);
  return _mm_sub_epi32(_mm_cvttpd_epi32(c), _mm_set1_epi32(32768));
}

// Four values: their results as four ints.
VECTOR_SSE2 inline __m128i AudioConvertQuad(__m128 v, int* clipped) {
  __m128i lo = AudioConvertPair(_mm_cvtps_pd(v), clipped);
  __m128i hi = AudioConvertPair(_mm_cvtps_pd(_mm_movehl_ps(v, v)), clipped);
  return _mm_unpacklo_epi64(lo, hi);
}

// All four values are whole numbers from -32768 to 32767: they convert to
// an int and back to the same value and lie inside the range.
VECTOR_SSE2 inline bool AudioAllWhole(__m128 v) {
  __m128 whole = _mm_cmpeq_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(v)), v);
  __m128 inRange =
      _mm_and_ps(_mm_cmpge_ps(v, _mm_set1_ps(-32768.0f)), _mm_cmple_ps(v, _mm_set1_ps(32767.0f)));
  return _mm_movemask_ps(_mm_and_ps(whole, inRange)) == 0xF;
}

}  // namespace

VECTOR_SSE2 std::int64_t AudioConvertSse2(const float* src, short* dst, std::int64_t n,
                                          int* clipped) {
  std::int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    __m128 a = _mm_loadu_ps(src + k);
    __m128 b = _mm_loadu_ps(src + k + 4);
    __m128i lo;
    __m128i hi;
    if (AudioAllWhole(a) && AudioAllWhole(b)) {
      lo = _mm_cvttps_epi32(a);
      hi = _mm_cvttps_epi32(b);
    } else {
      lo = AudioConvertQuad(a, clipped);
      hi = AudioConvertQuad(b, clipped);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_packs_epi32(lo, hi));
  }
  return k;
}
