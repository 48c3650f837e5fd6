#include "vectorlevel.h"

VectorLevel VectorBestLevel() {
#if defined(PCM_VECTOR)
  // May run during static initialisation, before the runtime's own call.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return kVectorAvx2;
  if (__builtin_cpu_supports("sse2")) return kVectorSse2;
#endif
  return kVectorPlain;
}

VectorLevel VectorUsableLevel(int level) {
  VectorLevel best = VectorBestLevel();
  if (level <= kVectorPlain) return kVectorPlain;
  return level < best ? static_cast<VectorLevel>(level) : best;
}

const char* VectorLevelName(VectorLevel level) {
  switch (level) {
    case kVectorSse2:
      return "sse2";
    case kVectorAvx2:
      return "avx2";
    case kVectorPlain:
      break;
  }
  return "plain";
}
