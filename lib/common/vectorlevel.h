// Instruction-set levels of the hand-written vector loops, and the one
// choice of level every module dispatches on (the audio file layer,
// ditra's quantiser, aumeter's measurements).
//
// A module keeps its rule and plain loop in its own file and its vector
// routines either in files of their own, one per level, or as the same C++
// compiled once more for a level (VECTOR_AVX2 below). It asks for
// VectorLevelInUse() once per block of work and runs that level's routines,
// or the nearest lower level it has; every level gives the same output bytes,
// so the choice changes only the speed.
//
// The level in use is process-wide state, on purpose: it describes the
// processor and the run, not an object, so every module and thread of a run
// takes the same code path, and a whole run can be compared level by level
// (PCM_VECTOR_LEVEL). It is chosen on the first call of VectorLevelInUse(),
// not during static initialisation, so no order of initialisation matters;
// the choice is thread-safe. Only tests, benchmarks and fuzz targets change
// it afterwards (VectorSetLevel).
#pragma once

#include <atomic>

enum VectorLevel {
  kVectorPlain = 0,  // portable C++ loops only
  kVectorSse2 = 1,   // 128-bit SSE2 loops
  kVectorAvx2 = 2,   // 256-bit AVX2 loops (never FMA)
};

// What the routines of a level are compiled for. VectorBestLevel() offers a
// level only where the processor has every feature its attribute names (and
// those they imply), so a routine of a level is never run on a processor
// without them. Without the vector code (PCM_VECTOR=OFF, non-x86) the
// attributes are empty and the level in use is always kVectorPlain.
#if defined(PCM_VECTOR)
#define VECTOR_SSE2 __attribute__((target("sse2")))
#define VECTOR_AVX2 __attribute__((target("avx2,popcnt")))
#else
#define VECTOR_SSE2
#define VECTOR_AVX2
#endif

// The body of a loop that several levels share: inlined into each level's
// function, so that it is compiled for that level.
#define VECTOR_INLINE inline __attribute__((always_inline))

// The best level this build and this processor support: kVectorPlain when
// the vector code is compiled out (PCM_VECTOR=OFF) or the processor is not
// x86. The processor is examined once. The environment variable
// PCM_VECTOR_LEVEL ("plain", "sse2"), read at each call, lowers it, so that
// whole runs of the programs can be compared level by level; it never raises
// it, and any other value leaves it alone.
VectorLevel VectorBestLevel();

namespace vectorlevel_detail {
// The level in use, or -1 before the first choice. Constant-initialised.
extern std::atomic<int> inUse;
VectorLevel Choose();
}  // namespace vectorlevel_detail

// The level every vector loop runs at: VectorBestLevel() as it is at the
// first call, unless VectorSetLevel set another. Cheap (one atomic load);
// safe from any thread.
inline VectorLevel VectorLevelInUse() {
  int level = vectorlevel_detail::inUse.load(std::memory_order_relaxed);
  return level >= 0 ? static_cast<VectorLevel>(level) : vectorlevel_detail::Choose();
}

// Tests, benchmarks and fuzz targets: makes every module use the loops of
// level, lowered to VectorBestLevel() (and raised to kVectorPlain), and
// returns the level now in use. The programs never call it. A block of
// work already begun finishes at the level it started with.
VectorLevel VectorSetLevel(int level);

// Name of a level for test and benchmark output: "plain", "sse2", "avx2".
const char* VectorLevelName(VectorLevel level);
