// Histograms of the sample values and of the error per channel, as fixed
// tables of exact counts: 65536 bins of the 16-bit values, and 131071 bins
// of the error e = x - ref, which is a whole number of 16-bit steps from
// -65535 to 65535. Memory depends on the channel count only; the error's
// histogram in steps of a coarser quantiser is the same table with each
// value divided by the step.
#pragma once

#include <cstdint>
#include <vector>

constexpr int kHistogramTop = 5;  // most frequent values reported

struct Histogram {
  int numChannel;
  bool withError;
  std::vector<std::uint64_t> samples;  // numChannel x 65536, value + 32768
  std::vector<std::uint64_t> errors;   // numChannel x 131071, e + 65535
  // The lowest and highest bin counted so far per channel (lo > hi while
  // none is), so that a report reads only the occupied span.
  std::vector<long> sampleLo, sampleHi, errorLo, errorHi;
};

// Counts of the values and their moments, in units of `unit` 16-bit steps.
struct HistogramShape {
  std::uint64_t count;
  std::int64_t distinct;           // values that occur
  double mean;                     // in units
  double stdDev;                   // population standard deviation, in units
  double skew;                     // third standardised moment; NaN when stdDev is 0
  double kurtosis;                 // fourth standardised moment minus 3; NaN when stdDev is 0
  int top;                         // entries of the lists below
  double topValue[kHistogramTop];  // the most frequent values rounded to whole units
  double topShare[kHistogramTop];  // their share of all values, 0..1
};

void HistogramInit(Histogram* h, int numChannel, bool withError);
// Adds n whole-numbered 16-bit samples of channel c.
void HistogramAddSamples(Histogram* h, int c, const float* x, long n);
// Adds n whole-numbered errors (|e| <= 65535) of channel c.
void HistogramAddErrors(Histogram* h, int c, const float* e, long n);

// The shape of channel c's samples (error = false) or error; `unit` is the
// step in 16-bit steps (1 for LSB). The list of the most frequent values
// counts the values rounded to whole units (half away from zero), so that
// plain rounding, RPDF and TPDF error differ at a glance (all at 0; about
// 3/4 at 0; about 2/3 at 0 and 1/6 at each of -1 and 1); the most frequent
// come first, of equal counts the smaller value.
HistogramShape HistogramShapeOf(const Histogram* h, int c, bool error, double unit);

// Calls visit(value in 16-bit steps, count) for each value that occurs, in
// ascending order.
template <typename Visit>
void HistogramVisit(const Histogram* h, int c, bool error, Visit visit) {
  const long bins = error ? 131071 : 65536;
  const long offset = error ? 65535 : 32768;
  const std::uint64_t* t = (error ? h->errors.data() : h->samples.data()) + c * bins;
  const long hi = error ? h->errorHi[c] : h->sampleHi[c];
  for (long b = error ? h->errorLo[c] : h->sampleLo[c]; b <= hi; ++b) {
    if (t[b] != 0) visit(b - offset, t[b]);
  }
}
