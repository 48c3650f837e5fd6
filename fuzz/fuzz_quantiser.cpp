// ditra's requantiser with fuzzed settings (step count, gain, scaling,
// dither on, type and seed, feedback factor, feedback filters of 0 to 32
// taps, published ones included) on blocks of arbitrary float samples (NaN,
// infinities and huge values included, in samples and taps alike). Each
// input runs at every vector level (plain, SSE2, AVX2) from the same
// generator state, and the levels must agree bit for bit.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "fuzz_support.h"
#include "noisefilter.h"
#include "quantiser.h"
#include "vectorlevel.h"

namespace {

constexpr std::int64_t kMaxCount = 512;
constexpr int kLevels = 3;  // plain, SSE2, AVX2 (lowered to what the machine has)
const char* const kFilterNames[] = {"e5", "ie9", "me9", "f3", "f9", "f24"};

float TakeFloat(fuzz::Reader& r) {
  std::uint32_t bits = r.U32();
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Taps as raw floats (any bit pattern), as small values (a 16-bit integer
// / 8192, -4 .. 4, where stable filters live), or a published filter.
void TakeFilter(fuzz::Reader& r, unsigned mode, Quantiser* q) {
  if (mode == 3) {
    NoiseFilter filter;
    if (!NoiseFilterParse(kFilterNames[r.Byte() % 6], &filter)) std::abort();
    q->nfTaps = filter.taps;
    std::memcpy(q->nfCoef, filter.coef, sizeof filter.coef);
    return;
  }
  q->nfTaps = static_cast<int>(r.Byte() % (kQuantMaxTaps + 1));
  for (int j = 0; j < q->nfTaps; ++j) {
    if (mode == 1) {
      q->nfCoef[j] = TakeFloat(r);
    } else {
      unsigned low = r.Byte();
      auto v = static_cast<std::int16_t>(low | r.Byte() << 8);
      q->nfCoef[j] = static_cast<float>(v) / 8192.0f;
    }
  }
}

// Two outputs agree when their bits do, or when both are NaN: the payload of
// a NaN (from a scaling that is not finite) is not part of any value.
template <typename T>
bool Same(T a, T b) {
  return std::bit_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(a) ==
             std::bit_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// The target's own checks and copies run without coverage counters: they
// are the same code for every input and would only slow each execution.
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))

// Copies the first count samples of numChan rows.
FUZZ_NO_COVERAGE void CopyRows(float (*to)[kMaxCount], const float (*from)[kMaxCount], int numChan,
                               std::int64_t count) {
  for (int c = 0; c < numChan; ++c)
    std::memcpy(to[c], from[c], static_cast<size_t>(count) * sizeof(float));
}

// Every output is one of the levels, so it lies between the lowest and the
// highest (with float rounding at the ends).
FUZZ_NO_COVERAGE void CheckBounds(const float (*y)[kMaxCount], int numChan, std::int64_t count,
                                  double lo, double hi) {
  double a = std::fmin(lo, hi), b = std::fmax(lo, hi);
  double slack = 1e-6 * (std::fabs(a) + std::fabs(b)) + 1.0;
  for (int c = 0; c < numChan; ++c)
    for (std::int64_t k = 0; k < count; ++k) {
      double v = y[c][k];
      if (!(v >= a - slack && v <= b + slack)) std::abort();
    }
}

struct Run {
  float out[2][kQuantMaxChannel][kMaxCount];  // after each of the two blocks
  Quantiser q;
  unsigned state;  // the generator's state at the end
};

FUZZ_NO_COVERAGE void CheckSameRuns(const Run& a, const Run& b, int numChan,
                                    const std::int64_t* counts) {
  for (int pass = 0; pass < 2; ++pass)
    for (int c = 0; c < numChan; ++c)
      for (std::int64_t k = 0; k < counts[pass]; ++k)
        if (!Same(a.out[pass][c][k], b.out[pass][c][k])) __builtin_trap();
  if (a.q.clipCount != b.q.clipCount || a.state != b.state || a.q.nfPos != b.q.nfPos)
    __builtin_trap();
  for (int c = 0; c < numChan; ++c) {
    if (!Same(a.q.nsError[c], b.q.nsError[c]) || a.q.hpLast[c] != b.q.hpLast[c]) __builtin_trap();
    for (int row = 0; row < 2 * kQuantMaxTaps; ++row)
      if (!Same(a.q.nfHistory[row][c], b.q.nfHistory[row][c])) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::Reader r{data, size};
  const unsigned flags = r.Byte();
  static Quantiser settings;
  std::memset(&settings, 0, sizeof settings);
  settings.quantSteps = static_cast<int>(r.U32());
  settings.gain = TakeFloat(r);
  settings.scalingGiven = flags & 1;
  settings.scaling = settings.scalingGiven ? TakeFloat(r) : 0.0f;
  settings.ditherOn = (flags >> 1) & 1;
  settings.nsFactor = (flags & 4) ? TakeFloat(r) : 0.0f;
  settings.debugLevel = (flags >> 3) & 3;
  const int numChan = 1 + static_cast<int>(r.Byte() % kQuantMaxChannel);
  const unsigned more = r.Byte();
  settings.ditherType = static_cast<int>((more & 3) % 3);  // tpdf, rpdf, hp
  if (more & 4) settings.ditherSeed = static_cast<int>(r.U32());
  if ((more >> 3) & 3) TakeFilter(r, (more >> 3) & 3, &settings);
  // The generator's state at the start comes from the input, so that a
  // finding is reproduced by its input alone.
  const unsigned state = (more & 0x20) ? r.U32() : 1u;

  static float in[kQuantMaxChannel][kMaxCount];
  // The samples, channel by channel; a second block reuses them shifted.
  std::int64_t count = static_cast<std::int64_t>(r.size / 4 / static_cast<size_t>(numChan));
  if (count > kMaxCount) count = kMaxCount;
  for (int c = 0; c < numChan; ++c)
    for (std::int64_t k = 0; k < count; ++k) in[c][k] = TakeFloat(r);
  const std::int64_t counts[2] = {count, count - count / 3};

  static Run runs[kLevels];
  static float store[kQuantMaxChannel][kMaxCount];
  float* channels[kQuantMaxChannel];
  for (int c = 0; c < kQuantMaxChannel; ++c) channels[c] = store[c];

  for (int level = 0; level < kLevels; ++level) {
    VectorSetLevel(level);
    Quantiser* q = &runs[level].q;
    *q = settings;
    QuantSetRandState(state);
    // quantSteps < 2 is refused, the same at every level.
    if (QuantTryInit(q).Failed()) {
      if (settings.quantSteps >= 2) std::abort();
      return 0;
    }
    if (q->qMin > 0 || q->qMax < q->qMin) std::abort();
    QuantReset(q, numChan);
    CopyRows(store, in, numChan, count);

    const double lo = static_cast<double>(q->qMin) * q->scaling + q->offset;
    const double hi = static_cast<double>(q->qMax) * q->scaling + q->offset;
    const bool bounded =
        std::isfinite(lo) && std::isfinite(hi) && std::fabs(lo) < 1e30 && std::fabs(hi) < 1e30;
    for (int pass = 0; pass < 2; ++pass) {
      QuantBlock(q, channels, numChan, counts[pass]);
      if (bounded) CheckBounds(store, numChan, counts[pass], lo, hi);
      CopyRows(runs[level].out[pass], store, numChan, counts[pass]);
    }
    if (q->clipCount < 0) std::abort();
    runs[level].state = QuantRandState();
    QuantFinish(q);
  }

  // Every level: the same outputs, clip counts, errors carried to the next
  // block and draws.
  for (int level = 1; level < kLevels; ++level)
    CheckSameRuns(runs[0], runs[level], numChan, counts);
  return 0;
}
