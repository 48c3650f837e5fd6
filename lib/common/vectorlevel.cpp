#include "vectorlevel.h"

#include <cstdlib>
#include <cstring>

namespace vectorlevel_detail {

std::atomic<int> inUse{-1};

VectorLevel Choose() {
  // Two threads choosing at once store the same level.
  int expected = -1;
  inUse.compare_exchange_strong(expected, VectorBestLevel(), std::memory_order_relaxed);
  return static_cast<VectorLevel>(inUse.load(std::memory_order_relaxed));
}

}  // namespace vectorlevel_detail

namespace {

// The best level the processor offers for the attributes of vectorlevel.h:
// every feature that target("avx2,popcnt") and target("sse2") let the
// compiler use. AVX2 brings AVX, SSE4.2, SSE4.1, SSSE3 and SSE3 with it;
// GCC's avx2 target also enables POPCNT by itself. The library's feature
// bits of AVX and AVX2 include the operating system's support of the YMM
// registers.
VectorLevel ExamineProcessor() {
#if defined(PCM_VECTOR)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx") &&
      __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.2") &&
      __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3") &&
      __builtin_cpu_supports("sse3") && __builtin_cpu_supports("sse2")) {
    return kVectorAvx2;
  }
  if (__builtin_cpu_supports("sse2")) return kVectorSse2;
#endif
  return kVectorPlain;
}

// ExamineProcessor's answer once given, else -1. An atomic rather than a
// function-local static: the static's guard would be the only call of the
// C programs into the C++ runtime, and loading it costs about 1 MiB of
// resident memory per process. Two threads examining at once store the
// same level.
std::atomic<int> processorLevel{-1};

VectorLevel ProcessorLevel() {
  int level = processorLevel.load(std::memory_order_relaxed);
  if (level < 0) {
    level = ExamineProcessor();
    processorLevel.store(level, std::memory_order_relaxed);
  }
  return static_cast<VectorLevel>(level);
}

}  // namespace

VectorLevel VectorBestLevel() {
  const VectorLevel processor = ProcessorLevel();
  const char* cap = std::getenv("PCM_VECTOR_LEVEL");
  if (cap == nullptr) return processor;
  if (std::strcmp(cap, "plain") == 0) return kVectorPlain;
  if (std::strcmp(cap, "sse2") == 0 && processor > kVectorSse2) return kVectorSse2;
  return processor;
}

VectorLevel VectorSetLevel(int level) {
  const VectorLevel best = VectorBestLevel();
  const VectorLevel usable = level <= kVectorPlain ? kVectorPlain
                             : level < best        ? static_cast<VectorLevel>(level)
                                                   : best;
  vectorlevel_detail::inUse.store(usable, std::memory_order_relaxed);
  return usable;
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
