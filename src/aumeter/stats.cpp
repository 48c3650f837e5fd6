// Exact per-channel sums: a chunk of at most kChunk samples sums in 32 and
// 64 bits, then adds to 64-bit and two-word 128-bit totals.
#include "stats.h"

#include <cmath>
#include <limits>

#include "vectorlevel.h"

namespace {

constexpr long kChunk = kStatsChunk;
constexpr double kFullScale = 32768.0;

}  // namespace

double PowerDbfs(double power) { return 10.0 * std::log10(power / (kFullScale * kFullScale)); }

void StatsReset(StatsAcc* acc) {
  *acc = StatsAcc{};
  acc->min = std::numeric_limits<std::int32_t>::max();
  acc->max = std::numeric_limits<std::int32_t>::min();
}

namespace {

// Sums of the file over one chunk, written so that the compiler vectorises
// the loops that add to them: 32-bit sums (a chunk of 2^15 values of at
// most 2^15 stays below 2^31), squares of at most 2^30 in unsigned 32 bits
// summed in 64 bits.
struct FileChunk {
  std::int32_t sum;
  std::uint64_t sumSq;
  std::int32_t fullScale;
  std::int32_t lo;
  std::int32_t hi;
  std::uint32_t bits;
};

VECTOR_INLINE FileChunk StartChunk(const StatsAcc* acc) {
  return FileChunk{0, 0, 0, acc->min, acc->max, 0};
}

VECTOR_INLINE void AddValue(FileChunk* k, std::int32_t v) {
  k->sum += v;
  k->sumSq += static_cast<std::uint32_t>(v * v);
  k->lo = v < k->lo ? v : k->lo;
  k->hi = v > k->hi ? v : k->hi;
  k->bits |= static_cast<std::uint32_t>(v);
  k->fullScale += (v == -32768) | (v == 32767);
}

VECTOR_INLINE void EndChunk(StatsAcc* acc, const FileChunk& k, long count) {
  acc->count += count;
  acc->sum += k.sum;
  acc->sumSq += k.sumSq;
  acc->fullScale += k.fullScale;
  acc->min = k.lo;
  acc->max = k.hi;
  acc->orBits |= k.bits;
}

VECTOR_INLINE void StatsLoop(StatsAcc* acc, const float* x, long n) {
  for (long start = 0; start < n; start += kChunk) {
    long end = n - start < kChunk ? n : start + kChunk;
    FileChunk k = StartChunk(acc);
    for (long i = start; i < end; ++i) AddValue(&k, static_cast<std::int32_t>(x[i]));
    EndChunk(acc, k, end - start);
  }
}

// Neumaier's compensated sum of the exact chunk sums of e * ref.
VECTOR_INLINE void AddErrRef(ErrorAcc* error, double v) {
  const double t = error->errRefSum + v;
  if (std::fabs(error->errRefSum) >= std::fabs(v)) {
    error->errRefCarry += (error->errRefSum - t) + v;
  } else {
    error->errRefCarry += (v - t) + error->errRefSum;
  }
  error->errRefSum = t;
}

VECTOR_INLINE void StatsErrorLoop(StatsAcc* stats, ErrorAcc* error, const float* x,
                                  const float* ref, float* e, long n) {
  for (long start = 0; start < n; start += kChunk) {
    long end = n - start < kChunk ? n : start + kChunk;
    // |e| <= 65535, so e^2 fits unsigned 32 bits (computed modulo 2^32,
    // which is exact here); the sum of e stays below 2^31 in a chunk.
    FileChunk k = StartChunk(stats);
    std::int32_t eSum = 0;
    std::uint64_t eSumSq = 0;
    std::uint64_t refSumSq = 0;
    std::int64_t errRef = 0;  // |e ref| < 2^32, a chunk's sum < 2^47
    std::int32_t maxAbs = error->maxAbs;
    for (long i = start; i < end; ++i) {
      std::int32_t a = static_cast<std::int32_t>(x[i]);
      std::int32_t b = static_cast<std::int32_t>(ref[i]);
      AddValue(&k, a);
      std::int32_t d = a - b;
      e[i] = static_cast<float>(d);
      eSum += d;
      // d * d < 2^32, so the product modulo 2^32 is exact.
      std::uint32_t ud = static_cast<std::uint32_t>(d);
      eSumSq += static_cast<std::uint64_t>(ud * ud);
      refSumSq += static_cast<std::uint32_t>(b * b);
      errRef += static_cast<std::int64_t>(d) * b;
      std::int32_t m = d < 0 ? -d : d;
      maxAbs = m > maxAbs ? m : maxAbs;
    }
    EndChunk(stats, k, end - start);
    error->count += end - start;
    error->sum += eSum;
    error->sumSq += eSumSq;
    error->refSumSq += refSumSq;
    error->maxAbs = maxAbs;
    AddErrRef(error, static_cast<double>(errRef));
  }
}

void StatsAddBase(StatsAcc* acc, const float* x, long n) { StatsLoop(acc, x, n); }

VECTOR_AVX2 void StatsAddAvx2(StatsAcc* acc, const float* x, long n) { StatsLoop(acc, x, n); }

void StatsErrorAddBase(StatsAcc* stats, ErrorAcc* error, const float* x, const float* ref, float* e,
                       long n) {
  StatsErrorLoop(stats, error, x, ref, e, n);
}

VECTOR_AVX2 void StatsErrorAddAvx2(StatsAcc* stats, ErrorAcc* error, const float* x,
                                   const float* ref, float* e, long n) {
  StatsErrorLoop(stats, error, x, ref, e, n);
}

}  // namespace

void StatsAdd(StatsAcc* acc, const float* x, long n) {
  if (VectorLevelInUse() == kVectorAvx2) {
    StatsAddAvx2(acc, x, n);
  } else {
    StatsAddBase(acc, x, n);
  }
}

void StatsErrorAdd(StatsAcc* stats, ErrorAcc* error, const float* x, const float* ref, float* e,
                   long n) {
  if (VectorLevelInUse() == kVectorAvx2) {
    StatsErrorAddAvx2(stats, error, x, ref, e, n);
  } else {
    StatsErrorAddBase(stats, error, x, ref, e, n);
  }
}

void StatsMerge(StatsAcc* acc, const StatsAcc* from) {
  acc->count += from->count;
  acc->sum += from->sum;
  acc->sumSq += from->sumSq.lo;
  acc->sumSq.hi += from->sumSq.hi;
  acc->min = from->min < acc->min ? from->min : acc->min;
  acc->max = from->max > acc->max ? from->max : acc->max;
  acc->fullScale += from->fullScale;
  acc->orBits |= from->orBits;
}

void ErrorMerge(ErrorAcc* acc, const ErrorAcc* from) {
  acc->count += from->count;
  acc->sum += from->sum;
  acc->sumSq += from->sumSq.lo;
  acc->sumSq.hi += from->sumSq.hi;
  acc->refSumSq += from->refSumSq.lo;
  acc->refSumSq.hi += from->refSumSq.hi;
  acc->maxAbs = from->maxAbs > acc->maxAbs ? from->maxAbs : acc->maxAbs;
  // One chunk from rest leaves its exact sum and no carry.
  if (from->errRefSum != 0.0) AddErrRef(acc, from->errRefSum);
  if (from->errRefCarry != 0.0) AddErrRef(acc, from->errRefCarry);
}

StatsResult StatsFinish(const StatsAcc* acc) {
  StatsResult r{};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  r.count = acc->count;
  r.fullScale = acc->fullScale;
  if (acc->count == 0) {
    r.peakDbfs = -std::numeric_limits<double>::infinity();
    r.rmsDbfs = r.peakDbfs;
    r.dc = nan;
    r.crestDb = nan;
    return r;
  }
  r.min = acc->min;
  r.max = acc->max;
  std::int32_t negPeak = -acc->min;
  r.peak = negPeak > acc->max ? negPeak : acc->max;
  if (r.peak < 0) r.peak = 0;
  r.peakDbfs = 20.0 * std::log10(r.peak / kFullScale);
  double meanSq = WideToDouble(acc->sumSq) / static_cast<double>(acc->count);
  r.rmsDbfs = PowerDbfs(meanSq);
  r.dc = static_cast<double>(acc->sum) / static_cast<double>(acc->count);
  r.crestDb = r.peak == 0 ? nan : r.peakDbfs - r.rmsDbfs;
  std::uint32_t bits = acc->orBits & 0xFFFFu;
  if (bits == 0) {
    r.bits = 0;
  } else {
    int zeros = 0;
    while ((bits & 1u) == 0) {
      bits >>= 1;
      ++zeros;
    }
    r.bits = 16 - zeros;
  }
  return r;
}

void ErrorReset(ErrorAcc* acc) { *acc = ErrorAcc{}; }

ErrorResult ErrorFinish(const ErrorAcc* acc) {
  ErrorResult r{};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  r.maxAbs = acc->maxAbs;
  if (acc->count == 0) {
    r.rmsDbfs = r.rmsSteps = r.mean = r.snrDb = r.power = nan;
    r.gainDb = r.residualPower = nan;
    return r;
  }
  const double count = static_cast<double>(acc->count);
  r.power = WideToDouble(acc->sumSq) / count;
  r.rmsDbfs = PowerDbfs(r.power);
  r.rmsSteps = std::sqrt(r.power);
  r.mean = static_cast<double>(acc->sum) / count;
  // Both sums are exact, so identical files give +inf and a silent
  // reference -inf; both silent give NaN.
  double refPower = WideToDouble(acc->refSumSq) / count;
  r.snrDb = 10.0 * std::log10(refPower / r.power);
  if (acc->sumSq == 0 && acc->refSumSq == 0) r.snrDb = nan;
  // With x = ref + e: g = 1 + sum(e ref) / sum(ref^2), and the residual
  // sum(e^2) - sum(e ref)^2 / sum(ref^2), which rounding may take below 0.
  const double errSq = WideToDouble(acc->sumSq);
  const double refSq = WideToDouble(acc->refSumSq);
  const double errRef = acc->errRefSum + acc->errRefCarry;
  if (refSq > 0.0) {
    const double gain = 1.0 + errRef / refSq;
    r.gainDb = gain > 0.0 ? 20.0 * std::log10(gain) : nan;
    const double residual = errSq - errRef * (errRef / refSq);
    r.residualPower = (residual > 0.0 ? residual : 0.0) / count;
  } else {
    r.gainDb = nan;
    r.residualPower = r.power;
  }
  return r;
}
