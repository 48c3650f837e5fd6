// The analyses' modules called directly: K weighting against the published
// 48 kHz coefficients, the interpolation filter and the window against
// their definitions, and the streamed results against block lengths and
// direct computation.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "histogram.h"
#include "loudness.h"
#include "sine.h"
#include "timeline.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// |H(e^jw)| in dB of a biquad b0 b1 b2 / a1 a2.
double BiquadDb(const double* c, double hz, double rate) {
  std::complex<double> z = std::polar(1.0, -2 * kPi * hz / rate);
  std::complex<double> h = (c[0] + c[1] * z + c[2] * z * z) / (1.0 + c[3] * z + c[4] * z * z);
  return 20 * std::log10(std::abs(h));
}

TEST(KWeighting, ReproducesThePublishedCoefficientsAndResponse) {
  const double shelf[5] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                           0.73248077421585};
  const double highPass[5] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
  KWeighting k;
  KWeightingDesign(48000, &k);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(k.shelf[i], shelf[i], 1e-13) << i;
    EXPECT_NEAR(k.highPass[i], highPass[i], 1e-13) << i;
  }
  // Other rates follow the same response where the bilinear transform's
  // warping is small.
  for (double rate : {44100.0, 96000.0, 192000.0}) {
    KWeightingDesign(rate, &k);
    for (double hz : {20.0, 100.0, 1000.0, 4000.0, 8000.0}) {
      double got = BiquadDb(k.shelf, hz, rate) + BiquadDb(k.highPass, hz, rate);
      double want = BiquadDb(shelf, hz, 48000) + BiquadDb(highPass, hz, 48000);
      EXPECT_NEAR(got, want, hz <= 4000 ? 0.01 : 0.05) << rate << " Hz, at " << hz;
    }
  }
}

TEST(TruePeak, InterpolationFilter) {
  double taps[4][kTruePeakTaps];
  TruePeakTaps(taps);
  for (int p = 0; p < 4; ++p) {
    double sum = 0;
    for (double t : taps[p]) sum += t;
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
  // Phase 0 passes the samples through (delayed by 6).
  for (int j = 0; j < kTruePeakTaps; ++j) EXPECT_NEAR(taps[0][j], j == 6 ? 1.0 : 0.0, 1e-15);
  // Each phase is a fractional delay of p/4 with a flat response up to
  // 0.35 of the rate: within 0.1 dB, and the delay within 0.02 samples.
  for (int p = 1; p < 4; ++p) {
    for (double f = 0.01; f <= 0.35; f += 0.01) {
      std::complex<double> h = 0;
      for (int j = 0; j < kTruePeakTaps; ++j) h += taps[p][j] * std::polar(1.0, -2 * kPi * f * j);
      EXPECT_NEAR(20 * std::log10(std::abs(h)), 0.0, 0.1) << p << " " << f;
      // The phase left after the nominal delay, in samples.
      double residue = std::arg(h * std::polar(1.0, 2 * kPi * f * (6 - p / 4.0))) / (2 * kPi * f);
      EXPECT_NEAR(residue, 0.0, 0.02) << p << " " << f;
    }
  }
}

// Loudness and true peak of a signal fed in pieces of the given length.
LoudnessResult Measure(const std::vector<float>& a, const std::vector<float>& b, long piece) {
  static Loudness l;
  LoudnessInit(&l, 44100, 2);
  for (size_t i = 0; i < a.size(); i += piece) {
    long n = std::min<long>(piece, static_cast<long>(a.size() - i));
    const float* x[2] = {a.data() + i, b.data() + i};
    LoudnessAdd(&l, x, n);
  }
  return LoudnessFinish(&l);
}

TEST(Loudness, IndependentOfTheReadLengthAndGated) {
  // 5 s of noise at two levels with a silent second between, stereo.
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> noise(-20000, 20000);
  std::vector<float> a(5 * 44100), b(5 * 44100);
  for (size_t i = 0; i < a.size(); ++i) {
    double scale = i < 2 * 44100 ? 1.0 : i < 3 * 44100 ? 0.0 : 0.01;
    a[i] = std::round(noise(gen) * scale);
    b[i] = std::round(noise(gen) * scale * 0.5);
  }
  LoudnessResult whole = Measure(a, b, 1 << 20);
  for (long piece : {1L, 7L, 4410L, 4096L}) {
    LoudnessResult r = Measure(a, b, piece);
    EXPECT_EQ(r.integrated, whole.integrated) << piece;
    EXPECT_EQ(r.range, whole.range) << piece;
    EXPECT_EQ(r.maxMomentary, whole.maxMomentary) << piece;
    EXPECT_EQ(r.maxShortTerm, whole.maxShortTerm) << piece;
    EXPECT_EQ(r.truePeakDbtp[0], whole.truePeakDbtp[0]) << piece;
    EXPECT_EQ(r.truePeakDbtp[1], whole.truePeakDbtp[1]) << piece;
  }
  // The quiet part lies 40 dB down, below the relative gate: the
  // integrated loudness is that of the loud part's 17 blocks and of the 3
  // that reach 3/4, 1/2 and 1/4 into the silence.
  std::vector<float> la(a.begin(), a.begin() + 2 * 44100), lb(b.begin(), b.begin() + 2 * 44100);
  LoudnessResult loud = Measure(la, lb, 4096);
  EXPECT_NEAR(whole.integrated, loud.integrated + 10 * std::log10(18.5 / 20), 0.05);
  // The silent second's blocks fall below the absolute gate.
  EXPECT_GT(whole.maxMomentary, whole.integrated - 1);
  // The true peak is at least the sample peak.
  float peak = 0;
  for (float v : a) peak = std::max(peak, std::fabs(v));
  EXPECT_GE(whole.truePeakDbtp[0], 20 * std::log10(peak / 32768.0) - 1e-9);
}

TEST(Sine, WindowSideLobesAndFit) {
  // The window's side lobes beyond 8 bins lie 180 dB down.
  double sum = 0;
  for (int i = 0; i < 7; ++i) sum += SineWindowTerm(i);
  EXPECT_NEAR(sum, 1.0, 1e-10);
  // The spectrum of the window centred on 0, sum_i a_i cos(2 pi i t / n),
  // from the transform of a long rectangle, sin(pi d) / (pi d) at d bins.
  auto spectrum = [](double bins) {
    double v = 0;
    for (int i = 0; i < 7; ++i) {
      for (int s : {-1, 1}) {
        double d = bins - s * i;
        double k = std::fabs(d) < 1e-12 ? 1.0 : std::sin(kPi * d) / (kPi * d);
        v += 0.5 * SineWindowTerm(i) * k;
      }
    }
    return std::fabs(v);
  };
  double worst = 0;
  for (double d = 8.0; d < 200; d += 0.05) worst = std::max(worst, spectrum(d));
  EXPECT_LT(20 * std::log10(worst / spectrum(0)), -170.0);

  // A sine between two bins with a 3rd harmonic at -80 dB in whole-number
  // samples: frequency, level and THD.
  const double rate = 48000;
  static SineAnalyser s;
  SineInit(&s, 4096, 1);
  std::vector<float> x(48000);
  for (size_t i = 0; i < x.size(); ++i) {
    double t = i / rate;
    x[i] = static_cast<float>(std::round(16000 * std::sin(2 * kPi * 1234.567 * t) +
                                         1.6 * std::sin(2 * kPi * 3 * 1234.567 * t + 1)));
  }
  for (size_t i = 0; i < x.size(); i += 1000) {
    const float* p = x.data() + i;
    SineAdd(&s, &p, std::min<long>(1000, static_cast<long>(x.size() - i)));
  }
  SineResult r = SineFinish(&s, 0, rate, 0);
  SineFree(&s);
  ASSERT_TRUE(r.found);
  EXPECT_NEAR(r.hz, 1234.567, 0.001);
  EXPECT_NEAR(r.levelDbfs, 20 * std::log10(16000 / 32768.0), 0.001);
  EXPECT_NEAR(r.thdDb, -80.0, 0.3);           // the rounding noise in the lobes adds a little
  EXPECT_NEAR(r.spurHz, 3 * 1234.567, 0.05);  // the noise in its lobe moves it
  // Rounding noise of 1/12 over the whole band: SINAD from theory.
  double sinad = 10 * std::log10(16000.0 * 16000 / 2 / (1.0 / 12 + 1.6 * 1.6 / 2));
  EXPECT_NEAR(r.sinadDb, sinad, 0.2);
}

TEST(Histogram, MomentsAndMostFrequent) {
  static Histogram h;
  HistogramInit(&h, 1, true);
  // Errors in LSB, with a step of 4: values -6, -2, 0, 0, 1, 2, 2, 9.
  const std::vector<float> e = {-6, -2, 0, 0, 1, 2, 2, 9};
  HistogramAddErrors(&h, 0, e.data(), static_cast<long>(e.size()));
  HistogramShape s = HistogramShapeOf(&h, 0, true, 4.0);
  double mean = 0.75, m2 = 0, m3 = 0, m4 = 0;
  for (float v : e) {
    double d = v - mean;
    m2 += d * d / 8;
    m3 += d * d * d / 8;
    m4 += d * d * d * d / 8;
  }
  EXPECT_EQ(s.count, 8u);
  EXPECT_EQ(s.distinct, 6);
  EXPECT_NEAR(s.mean, mean / 4, 1e-12);
  EXPECT_NEAR(s.stdDev, std::sqrt(m2) / 4, 1e-12);
  EXPECT_NEAR(s.skew, m3 / std::pow(m2, 1.5), 1e-12);
  EXPECT_NEAR(s.kurtosis, m4 / (m2 * m2) - 3, 1e-12);
  // Rounded to whole steps of 4: -6 -> -2 (half away from zero), -2 -> -1,
  // 0 0 1 -> 0, 2 2 -> 1, 9 -> 2.
  ASSERT_EQ(s.top, 5);
  const double values[] = {0, 1, -2, -1, 2};
  const double counts[] = {3, 2, 1, 1, 1};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(s.topValue[k], values[k]) << k;
    EXPECT_EQ(s.topShare[k], counts[k] / 8) << k;
  }
  // The extremes of both tables.
  const std::vector<float> ends = {-65535, 65535};
  HistogramAddErrors(&h, 0, ends.data(), 2);
  const std::vector<float> samples = {-32768, 32767, 32767};
  HistogramAddSamples(&h, 0, samples.data(), 3);
  std::vector<std::pair<long, std::uint64_t>> seen;
  HistogramVisit(&h, 0, false, [&](long v, std::uint64_t n) { seen.emplace_back(v, n); });
  EXPECT_EQ(seen, (std::vector<std::pair<long, std::uint64_t>>{{-32768, 1}, {32767, 2}}));
  seen.clear();
  HistogramVisit(&h, 0, true, [&](long v, std::uint64_t n) { seen.emplace_back(v, n); });
  EXPECT_EQ(seen.front(), (std::pair<long, std::uint64_t>{-65535, 1}));
  EXPECT_EQ(seen.back(), (std::pair<long, std::uint64_t>{65535, 1}));
}

TEST(Timeline, BlocksAndTheReferenceEnd) {
  EXPECT_EQ(TimelineBlockFrames(1.0, 48000), 48000);
  EXPECT_EQ(TimelineBlockFrames(0.00001, 8000), 1);
  EXPECT_EQ(TimelineBlockFrames(0.7, 44100), 30870);
  // 10 frames in blocks of 4, the reference ending after 6: in pieces of
  // 3, the rows of 0..3, 4..7 (error over 4 and 5 only) and 8..9.
  static Timeline t;
  TimelineInit(&t, 4.0, 1.0, 1);
  std::vector<float> x = {100, -200, 0, 0, 50, 50, 50, 50, 0, 0};
  std::vector<float> ref = {100, -200, 0, 0, 52, 48, 0, 0, 0, 0};
  for (long i = 0; i < 10; i += 3) {
    const float* px = x.data() + i;
    const float* pr = ref.data() + i;
    long n = std::min<long>(3, 10 - i);
    long withError = std::max<long>(0, std::min<long>(n, 6 - i));
    TimelineAdd(&t, &px, &pr, n, withError);
  }
  TimelineFinish(&t);
  TimelineRow row;
  ASSERT_TRUE(TimelineNext(&t, &row));
  EXPECT_EQ(row.tStart, 0);
  EXPECT_NEAR(row.rmsDbfs, 10 * std::log10((100.0 * 100 + 200 * 200) / 4 / (32768.0 * 32768)),
              1e-12);
  EXPECT_NEAR(row.peakDbfs, 20 * std::log10(200 / 32768.0), 1e-12);
  EXPECT_TRUE(std::isinf(row.errorRmsDbfs));  // no error: -inf
  ASSERT_TRUE(TimelineNext(&t, &row));
  EXPECT_EQ(row.tStart, 4);
  EXPECT_NEAR(row.errorRmsDbfs, 10 * std::log10(4.0 / (32768.0 * 32768)), 1e-12);
  ASSERT_TRUE(TimelineNext(&t, &row));
  EXPECT_EQ(row.tStart, 8);
  EXPECT_TRUE(std::isnan(row.errorRmsDbfs));
  EXPECT_TRUE(std::isinf(row.rmsDbfs));
  EXPECT_FALSE(TimelineNext(&t, &row));
  TimelineFree(&t);
}

}  // namespace
