#include "meterlevel.h"

#include "vectorlevel.h"

namespace {

int avx2 = -1;  // undecided

bool CpuHasAvx2() {
#if METER_HAVE_AVX2
  // The processor's level, lowered by PCM_VECTOR_LEVEL as for the library.
  return VectorBestLevel() == kVectorAvx2;
#else
  return false;
#endif
}

}  // namespace

int MeterAvx2() {
  if (avx2 < 0) avx2 = CpuHasAvx2() ? 1 : 0;
  return avx2;
}

int MeterUseAvx2(int on) {
  avx2 = on != 0 && CpuHasAvx2() ? 1 : 0;
  return avx2;
}
