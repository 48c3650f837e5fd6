// The audio file layer's conversion of written samples, eight values at a
// time, on processors with AVX2. Every step is the same IEEE operation as in
// the plain loop of audiofile.cpp. Eight values that are all whole numbers of
// the 16-bit range (what a requantiser writes) are their own result, so they
// skip the double arithmetic.
#include <immintrin.h>

#include "audiofile_vector.h"
#include "vectorlevel.h"

VECTOR_AVX2 std::int64_t AudioConvertAvx2(const float* src, short* dst, std::int64_t n,
                                          int* clipped) {
  std::int64_t k = 0;
  const __m256 lowest = _mm256_set1_ps(-32768.0f);
  const __m256 highest = _mm256_set1_ps(32767.0f);
  const __m256d half = _mm256_set1_pd(32768.5);
  const __m256d top = _mm256_set1_pd(65536.0);
  const __m256d maxValue = _mm256_set1_pd(65535.0);
  const __m256d minusOne = _mm256_set1_pd(-1.0);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d middle = _mm256_set1_pd(32768.0);
  const __m128i offset = _mm_set1_epi32(32768);
  for (; k + 8 <= n; k += 8) {
    __m256 v = _mm256_loadu_ps(src + k);
    __m256 whole =
        _mm256_cmp_ps(_mm256_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), v, _CMP_EQ_OQ);
    __m256 inRange =
        _mm256_and_ps(_mm256_cmp_ps(v, lowest, _CMP_GE_OQ), _mm256_cmp_ps(v, highest, _CMP_LE_OQ));
    if (_mm256_movemask_ps(_mm256_and_ps(whole, inRange)) == 0xFF) {
      __m256i t = _mm256_cvttps_epi32(v);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k),
                       _mm_packs_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1)));
      continue;
    }
    __m128i parts[2];
    for (std::int64_t h = 0; h < 2; ++h) {
      __m256d d = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(src + k + 4 * h)), half);
      __m256d high = _mm256_cmp_pd(d, top, _CMP_GE_OQ);
      __m256d low = _mm256_cmp_pd(d, minusOne, _CMP_LE_OQ);
      __m256d nan = _mm256_cmp_pd(d, d, _CMP_UNORD_Q);
      __m256d c = _mm256_blendv_pd(d, maxValue, high);
      c = _mm256_blendv_pd(c, zero, low);
      c = _mm256_blendv_pd(c, middle, nan);
      *clipped += __builtin_popcount(
          static_cast<unsigned>(_mm256_movemask_pd(_mm256_or_pd(_mm256_or_pd(high, low), nan))));
      parts[h] = _mm_sub_epi32(_mm256_cvttpd_epi32(c), offset);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_packs_epi32(parts[0], parts[1]));
  }
  return k;
}
