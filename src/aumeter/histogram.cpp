// Exact value counts and the moments taken from them.
#include "histogram.h"

#include <cmath>
#include <limits>

namespace {

constexpr long kSampleBins = 65536;
constexpr long kErrorBins = 131071;

}  // namespace

void HistogramInit(Histogram* h, int numChannel, bool withError) {
  h->numChannel = numChannel;
  h->withError = withError;
  h->samples.assign(static_cast<size_t>(numChannel) * kSampleBins, 0);
  h->errors.assign(withError ? static_cast<size_t>(numChannel) * kErrorBins : 0, 0);
  h->sampleLo.assign(static_cast<size_t>(numChannel), kSampleBins);
  h->sampleHi.assign(static_cast<size_t>(numChannel), -1);
  h->errorLo.assign(withError ? static_cast<size_t>(numChannel) : 0, kErrorBins);
  h->errorHi.assign(withError ? static_cast<size_t>(numChannel) : 0, -1);
}

namespace {

// Counts n whole numbers v into t[v + offset] and widens [*lo, *hi] to
// the bins counted.
void Count(std::uint64_t* t, long offset, const float* v, long n, long* lo, long* hi) {
  long low = *lo, high = *hi;
  for (long i = 0; i < n; ++i) {
    const long b = static_cast<long>(v[i]) + offset;
    ++t[b];
    low = b < low ? b : low;
    high = b > high ? b : high;
  }
  *lo = low;
  *hi = high;
}

}  // namespace

void HistogramAddSamples(Histogram* h, int c, const float* x, long n) {
  Count(h->samples.data() + c * kSampleBins, 32768, x, n, &h->sampleLo[c], &h->sampleHi[c]);
}

void HistogramAddErrors(Histogram* h, int c, const float* e, long n) {
  Count(h->errors.data() + c * kErrorBins, 65535, e, n, &h->errorLo[c], &h->errorHi[c]);
}

HistogramShape HistogramShapeOf(const Histogram* h, int c, bool error, double unit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  HistogramShape s{};
  s.mean = s.stdDev = s.skew = s.kurtosis = nan;
  // Mean first, then the central moments about it.
  // Values rounded to whole units come in ascending order: each run of
  // one rounded value is offered to the list when it ends.
  double sum = 0.0;
  long key = 0;
  std::uint64_t run = 0;
  auto offer = [&s](long value, std::uint64_t n) {
    int at = s.top;
    while (at > 0 && static_cast<double>(n) > s.topShare[at - 1]) --at;
    if (at >= kHistogramTop) return;
    int last = s.top < kHistogramTop ? s.top : kHistogramTop - 1;
    for (int k = last; k > at; --k) {
      s.topValue[k] = s.topValue[k - 1];
      s.topShare[k] = s.topShare[k - 1];
    }
    s.topValue[at] = static_cast<double>(value);
    s.topShare[at] = static_cast<double>(n);
    if (s.top < kHistogramTop) ++s.top;
  };
  HistogramVisit(h, c, error, [&](long v, std::uint64_t n) {
    s.count += n;
    ++s.distinct;
    sum += static_cast<double>(v) * static_cast<double>(n);
    long k = std::lround(static_cast<double>(v) / unit);
    if (run > 0 && k != key) {
      offer(key, run);
      run = 0;
    }
    key = k;
    run += n;
  });
  if (run > 0) offer(key, run);
  if (s.count == 0) return s;
  const double count = static_cast<double>(s.count);
  const double mean = sum / count;
  double m2 = 0.0;
  double m3 = 0.0;
  double m4 = 0.0;
  HistogramVisit(h, c, error, [&](long v, std::uint64_t n) {
    double d = static_cast<double>(v) - mean;
    double d2 = d * d;
    m2 += d2 * static_cast<double>(n);
    m3 += d2 * d * static_cast<double>(n);
    m4 += d2 * d2 * static_cast<double>(n);
  });
  m2 /= count;
  m3 /= count;
  m4 /= count;
  s.mean = mean / unit;
  s.stdDev = std::sqrt(m2) / unit;
  if (m2 > 0.0) {
    s.skew = m3 / (m2 * std::sqrt(m2));
    s.kurtosis = m4 / (m2 * m2) - 3.0;
  }
  for (int k = 0; k < s.top; ++k) s.topShare[k] /= count;
  return s;
}
