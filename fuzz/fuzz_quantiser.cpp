// ditra's requantiser with fuzzed settings (step count, gain, scaling,
// dither, feedback factor) on blocks of arbitrary float samples (NaN,
// infinities and huge values included).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "quantiser.h"

namespace {

constexpr std::int64_t kMaxCount = 512;

float TakeFloat(fuzz::Reader& r) {
  std::uint32_t bits = r.U32();
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::Reader r{data, size};
  const unsigned flags = r.Byte();
  static Quantiser q;
  std::memset(&q, 0, sizeof q);
  q.quantSteps = static_cast<int>(r.U32());
  q.gain = TakeFloat(r);
  q.scalingGiven = flags & 1;
  q.scaling = q.scalingGiven ? TakeFloat(r) : 0.0f;
  q.ditherOn = (flags >> 1) & 1;
  q.nsFactor = (flags & 4) ? TakeFloat(r) : 0.0f;
  q.debugLevel = (flags >> 3) & 3;
  QuantSetVectorLevel(static_cast<int>((flags >> 5) % 3));  // plain, SSE2, AVX2
  const int numChan = 1 + static_cast<int>(r.Byte() % kQuantMaxChannel);

  // quantSteps < 2 ends in MsgExit and comes back here.
  if (setjmp(fuzz::ExitJump()) != 0) return 0;
  QuantInit(&q);
  if (q.qMin > 0 || q.qMax < q.qMin) std::abort();
  QuantReset(&q, numChan);

  static float store[kQuantMaxChannel][kMaxCount];
  float* channels[kQuantMaxChannel];
  for (int c = 0; c < kQuantMaxChannel; ++c) channels[c] = store[c];
  // The samples, channel by channel; a second block reuses them shifted.
  std::int64_t count = static_cast<std::int64_t>(r.size / 4 / static_cast<size_t>(numChan));
  if (count > kMaxCount) count = kMaxCount;
  for (int c = 0; c < numChan; ++c)
    for (std::int64_t k = 0; k < count; ++k) store[c][k] = TakeFloat(r);

  const double lo = static_cast<double>(q.qMin) * q.scaling + q.offset;
  const double hi = static_cast<double>(q.qMax) * q.scaling + q.offset;
  const bool bounded =
      std::isfinite(lo) && std::isfinite(hi) && std::fabs(lo) < 1e30 && std::fabs(hi) < 1e30;
  for (int pass = 0; pass < 2; ++pass) {
    QuantBlock(&q, channels, numChan, count - pass * (count / 3));
    if (bounded) {
      // Every output is one of the levels, so it lies between the lowest
      // and the highest (with float rounding at the ends).
      double a = std::fmin(lo, hi), b = std::fmax(lo, hi);
      double slack = 1e-6 * (std::fabs(a) + std::fabs(b)) + 1.0;
      for (int c = 0; c < numChan; ++c)
        for (std::int64_t k = 0; k < count - pass * (count / 3); ++k) {
          double y = store[c][k];
          if (!(y >= a - slack && y <= b + slack)) std::abort();
        }
    }
  }
  if (q.clipCount < 0) std::abort();
  QuantFinish(&q);
  return 0;
}
