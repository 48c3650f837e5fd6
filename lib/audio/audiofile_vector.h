// Inside the audio file layer: the vector routines of the conversion of
// written samples (audiofile_sse2.cpp, audiofile_avx2.cpp). Not part of the
// layer's interface.
#pragma once

#include <cstdint>

// A conversion routine converts src[0] onward into dst, a whole vector group
// at a time, as long as a whole group is left before n, by the rule of
// AudioConvertOne in audiofile.cpp: add 32768.5 in double, truncate, subtract
// 32768; results beyond 16 bits clip to -32768 or 32767 and NaN gives 0,
// both counted. Adds the values clipped to *clipped and returns the number of
// values converted; the caller converts the rest.
using AudioConvertRoutine = std::int64_t (*)(const float* src, short* dst, std::int64_t n,
                                             int* clipped);

#if defined(PCM_VECTOR)
std::int64_t AudioConvertSse2(const float* src, short* dst, std::int64_t n, int* clipped);
std::int64_t AudioConvertAvx2(const float* src, short* dst, std::int64_t n, int* clipped);
#endif
