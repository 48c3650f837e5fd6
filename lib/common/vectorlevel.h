// Instruction-set levels of the hand-written vector loops. Each module with
// such loops keeps its rule and plain loop in its own file and the vector
// routines in files of their own, one per level; it picks the routine of the
// best level once, at start-up, and offers a switch to any lower level so
// that tests can run every level the machine has. Every level gives the same
// output bytes.
#pragma once

enum VectorLevel {
  kVectorPlain = 0,  // portable C++ loops only
  kVectorSse2 = 1,   // 128-bit SSE2 loops
  kVectorAvx2 = 2,   // 256-bit AVX2 loops (never FMA)
};

// The best level this build and this processor support: kVectorPlain when
// the vector code is compiled out (PCM_VECTOR=OFF) or the processor is not
// x86. The environment variable PCM_VECTOR_LEVEL ("plain", "sse2") lowers
// it, so that whole runs of the programs can be compared level by level; it
// never raises it.
VectorLevel VectorBestLevel();

// level, lowered to what VectorBestLevel() allows.
VectorLevel VectorUsableLevel(int level);

// Name of a level for test and benchmark output: "plain", "sse2", "avx2".
const char* VectorLevelName(VectorLevel level);
