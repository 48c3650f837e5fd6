#include "vectorlevel.h"

#include <cstdlib>
#include <cstring>

namespace {

VectorLevel ProcessorLevel() {
#if defined(PCM_VECTOR)
  // May run during static initialisation, before the runtime's own call.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return kVectorAvx2;
  if (__builtin_cpu_supports("sse2")) return kVectorSse2;
#endif
  return kVectorPlain;
}

}  // namespace

VectorLevel VectorBestLevel() {
  VectorLevel best = ProcessorLevel();
  const char* cap = std::getenv("PCM_VECTOR_LEVEL");
  if (cap == nullptr) return best;
  if (std::strcmp(cap, "plain") == 0) return kVectorPlain;
  if (std::strcmp(cap, "sse2") == 0 && best > kVectorSse2) return kVectorSse2;
  return best;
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
