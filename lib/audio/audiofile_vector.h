// Inside the audio file layer: the vector routines of the conversion of
// written samples (audiofile_sse2.cpp, audiofile_avx2.cpp). Not part of the
// layer's interface.
#pragma once

// A conversion routine converts src[0] onward into dst, a whole vector group
// at a time, as long as a whole group is left before n, by the rule of
// AudioConvertOne in audiofile.cpp: add 32768.5 in double, truncate, subtract
// 32768; results beyond 16 bits clip to -32768 or 32767 and NaN gives 0,
// both counted. Adds the values clipped to *clipped and returns the number of
// values converted; the caller converts the rest.
using AudioConvertRoutine = long (*)(const float* src, short* dst, long n, int* clipped);

#if defined(PCM_VECTOR)
long AudioConvertSse2(const float* src, short* dst, long n, int* clipped);
long AudioConvertAvx2(const float* src, short* dst, long n, int* clipped);
#endif
