// The instruction set of aumeter's vector loops. Each loop is compiled for
// the baseline of the build and, on x86-64 with the vector code built in
// (PCM_VECTOR), once more for AVX2 by the compiler; the two
// give the same results bit for bit (integer sums, and the same float
// operations in the same order), so the choice changes only the speed.
#pragma once

#if defined(PCM_VECTOR) && defined(__x86_64__) && defined(__GNUC__)
#define METER_HAVE_AVX2 1
#define METER_AVX2 __attribute__((target("avx2")))
#else
#define METER_HAVE_AVX2 0
#define METER_AVX2
#endif

// The body of a loop that both levels share: inlined into each level's
// function, so that it is compiled for that level.
#define METER_INLINE inline __attribute__((always_inline))

// 1 when the AVX2 loops run, else 0; decided from the processor on the
// first call unless MeterUseAvx2 decided it.
int MeterAvx2();

// Runs the AVX2 loops (on != 0) where the processor has AVX2, else the
// baseline loops; returns MeterAvx2(). For the tests, to run each level.
int MeterUseAvx2(int on);
