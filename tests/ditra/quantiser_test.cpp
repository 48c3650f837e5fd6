// Requantiser core: levels, exact sample values worked out from the
// formulas, the dither sequence, noise shaping, clipping and its messages,
// and settings no real use would choose.
#include "quantiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "reference.h"
#include "shaping_reference.h"
#include "vectorlevel.h"

namespace {

using ditratest::RefQuantiser;
using ditratest::RefSettings;

Quantiser Make(const RefSettings& s) {
  Quantiser q{};
  q.quantSteps = s.steps;
  q.gain = s.gain;
  q.scalingGiven = s.scalingGiven ? 1 : 0;
  q.scaling = s.scaling;
  q.ditherOn = s.dither ? 1 : 0;
  q.nsFactor = s.ns;
  q.debugLevel = 0;
  QuantInit(&q);
  return q;
}

// Runs one file through the quantiser: interleaved frames in, interleaved
// frames out, in blocks of the given lengths (the last one repeats).
std::vector<float> Requantise(Quantiser* q, const std::vector<float>& frames, int channels,
                              const std::vector<long>& blocks) {
  long numSample = static_cast<long>(frames.size()) / channels;
  std::vector<std::vector<float>> chan(channels, std::vector<float>(numSample));
  for (long i = 0; i < numSample; ++i) {
    for (int c = 0; c < channels; ++c) chan[c][i] = frames[i * channels + c];
  }
  QuantReset(q, channels);
  long done = 0;
  size_t b = 0;
  while (done < numSample) {
    long n = blocks[b < blocks.size() ? b++ : blocks.size() - 1];
    if (n > numSample - done) n = numSample - done;
    float* ptr[kQuantMaxChannel];
    for (int c = 0; c < channels; ++c) ptr[c] = chan[c].data() + done;
    QuantBlock(q, ptr, channels, n);
    done += n;
  }
  std::vector<float> out(frames.size());
  for (long i = 0; i < numSample; ++i) {
    for (int c = 0; c < channels; ++c) out[i * channels + c] = chan[c][i];
  }
  return out;
}

std::vector<float> Requantise(Quantiser* q, const std::vector<float>& frames) {
  return Requantise(q, frames, 1, {static_cast<long>(frames.size())});
}

// Compares float bits, so -0.0 and 0.0 or NaN payloads would show.
void ExpectSameBits(const std::vector<float>& want, const std::vector<float>& got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(want[i]), std::bit_cast<std::uint32_t>(got[i]))
        << "value " << i << ": want " << want[i] << " got " << got[i];
  }
}

// A test signal: a loud sine with a slow ramp, the extremes and the values
// next to them, on every channel with a different phase.
std::vector<float> Signal(int channels, long numSample) {
  std::vector<float> f(channels * numSample);
  for (long i = 0; i < numSample; ++i) {
    for (int c = 0; c < channels; ++c) {
      double s = std::sin(0.013 * i + c) * (32767.0 - 7.0 * i / numSample);
      f[i * channels + c] = static_cast<float>(std::lround(s));
    }
  }
  const float edges[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
  for (int e = 0; e < 7 && e < numSample; ++e) f[e * channels] = edges[e];
  return f;
}

TEST(QuantInit, DerivesLevels) {
  struct Case {
    int steps;
    bool scalingGiven;
    float scaling;
    float wantScaling, wantOffset;
    int wantMin, wantMax;
  };
  const Case cases[] = {
      {65536, false, 0, 1, 0, -32768, 32767},
      {256, false, 0, 256, 128, -128, 127},
      {3, false, 0, 21845, 0, -1, 1},
      {2, false, 0, 32768, 16384, -1, 0},
      {100000, false, 0, 0, 0, -50000, 49999},
      {2147483647, false, 0, 0, 0, -1073741823, 1073741823},
      {256, true, 3, 3, 1, -128, 127},  // a given scaling enters the offset
      {255, true, 100, 100, 0, -127, 127},
      {256, true, -1, -1, 0, -128, 127},
      {256, true, 1e30f, 1e30f, 5e29f, -128, 127},
  };
  for (const Case& c : cases) {
    RefSettings s;
    s.steps = c.steps;
    s.scalingGiven = c.scalingGiven;
    s.scaling = c.scaling;
    Quantiser q = Make(s);
    SCOPED_TRACE(c.steps);
    EXPECT_EQ(q.scaling, c.wantScaling);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(q.offset), std::bit_cast<std::uint32_t>(c.wantOffset));
    EXPECT_EQ(q.qMin, c.wantMin);
    EXPECT_EQ(q.qMax, c.wantMax);
  }
}

TEST(QuantInit, NormalisesDitherSwitch) {
  Quantiser q{};
  q.quantSteps = 256;
  q.gain = 1;
  q.ditherOn = -7;
  QuantInit(&q);
  EXPECT_EQ(q.ditherOn, 1);
  q.ditherOn = 0;
  QuantInit(&q);
  EXPECT_EQ(q.ditherOn, 0);
}

TEST(QuantInit, PrintsLevelSummaryAtDebugLevelTwo) {
  Quantiser q{};
  q.quantSteps = 256;
  q.gain = 1;
  q.debugLevel = 1;
  testing::internal::CaptureStderr();
  QuantInit(&q);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  q.debugLevel = 2;
  q.scalingGiven = 0;
  testing::internal::CaptureStderr();
  QuantInit(&q);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quantised values in [-128 .. 127]\n"
            "scaled to [-32640.0 .. 32640.0]\n"
            "(scaling=256.000000 offset=128.000000)\n");
}

TEST(QuantInit, WarnsAboutFactorsOutsideUnitRange) {
  const float warned[] = {1.5f, -1.5f, 1.0000001f, NAN, INFINITY};
  const float quiet[] = {1.0f, -1.0f, 0.0f, 0.9f};
  for (float f : warned) {
    RefSettings s;
    s.ns = f;
    testing::internal::CaptureStderr();
    Make(s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "<progname>: WARNING: noiseshaper not minimal phase ...\n")
        << f;
  }
  for (float f : quiet) {
    RefSettings s;
    s.ns = f;
    testing::internal::CaptureStderr();
    Make(s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << f;
  }
}

TEST(QuantInitDeathTest, RefusesFewerThanTwoSteps) {
  for (int steps : {1, 0, -5, std::numeric_limits<int>::min()}) {
    Quantiser q{};
    q.quantSteps = steps;
    EXPECT_EXIT(QuantInit(&q), testing::ExitedWithCode(1),
                "^<progname>: ERROR\\[1\\]: quantSteps < 2\n$");
  }
}

// Every QuantBlock test runs at every level: the plain loop, and the SSE2
// and AVX2 loops where the processor has them.
class QuantBlockTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { ASSERT_EQ(VectorSetLevel(GetParam()), GetParam()); }
  void TearDown() override { VectorSetLevel(VectorBestLevel()); }
};

INSTANTIATE_TEST_SUITE_P(Levels, QuantBlockTest, testing::Range(0, VectorBestLevel() + 1),
                         [](const testing::TestParamInfo<int>& level) {
                           return std::string(
                               VectorLevelName(static_cast<VectorLevel>(level.param)));
                         });

// A run of fill values with the values of a case at offset at and tail fill
// values behind them. With tail 16, over the offsets 0 to 8 every value of
// the case meets every lane of the four- and eight-wide groups, always
// inside the vector loops; with tail 0 the last values of the case also meet
// the four-wide loop that finishes behind the eight-wide one.
std::vector<float> Spread(const std::vector<float>& values, float fill, int at, int tail) {
  std::vector<float> run(static_cast<size_t>(at), fill);
  run.insert(run.end(), values.begin(), values.end());
  run.insert(run.end(), static_cast<size_t>(tail), fill);
  return run;
}

TEST_P(QuantBlockTest, DefaultsLeaveEveryIntegralSampleUnchanged) {
  std::vector<float> all;
  for (int x = -32768; x <= 32767; ++x) all.push_back(static_cast<float>(x));
  Quantiser q = Make({});
  std::vector<float> out = Requantise(&q, all, 1, {9600});
  ExpectSameBits(all, out);
  EXPECT_EQ(q.clipCount, 0);
}

// Values worked out by hand: u = ((gain * x) * 2^-16 + 0.5) * steps,
// t = floor(u) clipped to 0 .. steps - 1, out = (t + qMin) * scaling + offset.
// Each case holds the exact edges of its cells and of clipping: u = 0 (the
// sum (d + v) + 1.0 is exactly 1.0, not clipped) and u = steps (exactly
// quantSteps + 1, clipped). Each runs alone (the plain tail), spread among
// fill values at offsets 0 to 8, and value by value in every lane of a run
// of twelve (one eight-wide group and a four-wide one behind it).
TEST_P(QuantBlockTest, ExactValuesWithoutDither) {
  struct Case {
    const char* what;
    RefSettings s;
    std::vector<float> in, want;
    const char* clipped;   // per value: 'c' clipped, '.' not
    float fill, fillWant;  // a value that does not clip, and its output
  };
  RefSettings q256;
  q256.steps = 256;
  RefSettings q3;
  q3.steps = 3;
  RefSettings q2;
  q2.steps = 2;
  RefSettings gain2;
  gain2.gain = 2.0f;
  RefSettings given;
  given.steps = 256;
  given.scalingGiven = true;
  given.scaling = 100;
  RefSettings many;
  many.steps = 100000;
  const Case cases[] = {
      // The defaults pass whole values of the 16-bit range through as they
      // are; -0.0, fractions and values outside take the arithmetic.
      {"defaults",
       {},
       {-32768, 32767, 32768, -32769, -0.0f, 0.5f, -0.5f, 32767.5f, -32768.5f, -32767.75f},
       {-32768, 32767, 32767, -32768, 0, 0, -1, 32767, -32768, -32768},
       "..cc....c.",
       7,
       7},
      // -32768 is u = 0; 255 / 256 the two sides of a cell edge; 32768 is
      // u = 256 = steps, the first value that clips high
      {"256 steps",
       q256,
       {0, -1, 255, 256, -32768, 32767, 32768, -32768.5f},
       {128, -128, 128, 384, -32640, 32640, 32640, -32640},
       "......cc",
       1000,
       896},
      // -10923 lies just below the cell edge at -10922.67, -10922 above it
      {"3 steps",
       q3,
       {0, -32768, 32767, -10923, -10922, 10922, 10923, 32768},
       {0, -21845, 21845, -21845, 0, 0, 21845, 21845},
       ".......c",
       5,
       0},
      {"2 steps",
       q2,
       {-1, 0, -32768, 32767, 32768, -32769},
       {-16384, 16384, -16384, 16384, 16384, -16384},
       "....cc",
       9,
       16384},
      // 16384 and -16384 are u = steps and u = 0 exactly
      {"gain 2",
       gain2,
       {100, 20000, -20000, 16383, -16384, 16384, -16385, 16383.75f},
       {200, 32767, -32768, 32766, -32768, 32767, -32768, 32767},
       ".cc..cc.",
       3,
       6},
      {"-s 100",
       given,
       {0, -1, 32767, -32768, 32768},
       {50, -50, 12750, -12750, 12750},
       "....c",
       0,
       50},
      {"100000 steps", many, {0, 12345, -32768, 32767}, {0, 0, 0, 0}, "....", 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(std::string(c.clipped).size(), c.in.size()) << c.what;
    long clips = static_cast<long>(std::count(c.clipped, c.clipped + c.in.size(), 'c'));
    struct Run {
      std::vector<float> in, want;
      long clips;
      std::string where;
    };
    std::vector<Run> runs = {{c.in, c.want, clips, "alone"}};
    for (int tail : {16, 0}) {
      for (int at = 0; at <= 8; ++at) {
        runs.push_back({Spread(c.in, c.fill, at, tail), Spread(c.want, c.fillWant, at, tail), clips,
                        "offset " + std::to_string(at) + ", tail " + std::to_string(tail)});
      }
    }
    for (size_t k = 0; k < c.in.size(); ++k) {
      for (int at = 0; at < 12; ++at) {
        runs.push_back({Spread({c.in[k]}, c.fill, at, 11 - at),
                        Spread({c.want[k]}, c.fillWant, at, 11 - at), c.clipped[k] == 'c' ? 1 : 0,
                        "value " + std::to_string(k) + " in lane " + std::to_string(at)});
      }
    }
    for (const Run& r : runs) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << r.where);
      Quantiser q = Make(c.s);
      testing::internal::CaptureStderr();
      ExpectSameBits(r.want, Requantise(&q, r.in));
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                r.clips ? "<progname>: WARNING: clipping ...\n" : "");
      EXPECT_EQ(q.clipCount, r.clips);
    }
  }
}

TEST_P(QuantBlockTest, FullFeedbackAlternatesTheLowestBit) {
  RefSettings s;
  s.ns = 1.0f;
  for (float x : {-32767.0f, -1.0f, 0.0f, 1.0f, 12345.0f, 32767.0f}) {
    SCOPED_TRACE(x);
    Quantiser q = Make(s);
    QuantReset(&q, 1);
    float want = x;
    for (int i = 0; i < 6; ++i) {
      float v = x;
      float* p = &v;
      QuantBlock(&q, &p, 1, 1);
      EXPECT_EQ(v, want);
      EXPECT_EQ(q.nsError[0], i % 2 == 0 ? 0.5f : 0.0f);
      want = want == x ? x - 1 : x;
    }
    EXPECT_EQ(q.clipCount, 0);
  }
}

TEST_P(QuantBlockTest, FeedbackRunsOnAcrossBlocksAndStopsAtReset) {
  RefSettings s;
  s.ns = 1.0f;
  Quantiser q = Make(s);
  std::vector<float> in(5, 100.0f);
  EXPECT_EQ(Requantise(&q, in, 1, {1, 2, 2}), (std::vector<float>{100, 99, 100, 99, 100}));
  // Requantise() resets: the next file starts with x again.
  EXPECT_EQ(Requantise(&q, in, 1, {3}), (std::vector<float>{100, 99, 100, 99, 100}));
}

// Settings x channel counts x block splits against the reference, so the
// order of the draws over channels, the feedback per channel and the chunk
// boundaries all show.
TEST_P(QuantBlockTest, MatchesReferenceSampleForSample) {
  std::vector<RefSettings> settings;
  for (int steps : {65536, 256, 3, 2, 1000, 2147483647}) {
    for (bool dither : {false, true}) {
      for (float ns : {0.0f, 0.9f, 1.0f, -0.5f}) {
        RefSettings s;
        s.steps = steps;
        s.dither = dither;
        s.ns = ns;
        s.gain = steps == 1000 ? 1.7f : 1.0f;
        settings.push_back(s);
      }
    }
  }
  RefSettings scaled;
  scaled.steps = 512;
  scaled.scalingGiven = true;
  scaled.scaling = 37.5f;
  scaled.dither = true;
  settings.push_back(scaled);
  RefSettings loud;
  loud.gain = 3.0f;
  loud.dither = true;
  loud.ns = 0.5f;
  settings.push_back(loud);

  const std::vector<long> splits[] = {{2000}, {1, 7, 513, 3}, {511, 2}};
  for (const RefSettings& s : settings) {
    for (int channels : {1, 2, 3, 10}) {
      std::vector<float> in = Signal(channels, 2000);
      for (const std::vector<long>& split : splits) {
        SCOPED_TRACE(testing::Message()
                     << "steps " << s.steps << " dither " << s.dither << " ns " << s.ns
                     << " channels " << channels << " first block " << split[0]);
        Quantiser q = Make(s);
        std::uint32_t state = QuantRandState();
        RefQuantiser ref(s, &state);
        std::vector<float> want = ref.File(in, channels);
        testing::internal::CaptureStderr();
        std::vector<float> got = Requantise(&q, in, channels, split);
        testing::internal::GetCapturedStderr();
        ExpectSameBits(want, got);
        EXPECT_EQ(q.clipCount, ref.clips);
        EXPECT_EQ(QuantRandState(), state);
        for (int c = 0; c < channels; ++c) {
          EXPECT_EQ(std::bit_cast<std::uint32_t>(q.nsError[c]),
                    std::bit_cast<std::uint32_t>(ref.err[c]))
              << "channel " << c;
        }
      }
    }
  }
}

// Values the audio layer never delivers, mixed into ordinary ones: the
// vector loops hand them to the general rule, and the pass-through of the
// default settings keeps only integral values from -32768 to 32767.
TEST_P(QuantBlockTest, UnusualSampleValuesFollowTheGeneralRule) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> odd = {0.5f,  -0.0f,  40000, -32769, 1e30f,  -1e30f, inf, -inf,     nan,
                            32767, -32768, 3.25f, -0.75f, 1e-40f, 7,      -7,  32767.5f, 0};
  std::vector<float> in;
  for (int r = 0; r < 40; ++r) {
    for (size_t j = 0; j < odd.size(); ++j) {
      // mostly ordinary values, so whole vectors pass or fail by one lane
      in.push_back((r + j) % 5 == 0 ? odd[(r * 7 + j) % odd.size()]
                                    : static_cast<float>(r * 100 - 2000));
    }
  }
  RefSettings plain;
  RefSettings q256;
  q256.steps = 256;
  RefSettings dither;
  dither.dither = true;
  dither.steps = 1024;
  {
    for (const RefSettings& s : {plain, q256, dither}) {
      for (int channels : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "steps " << s.steps << " channels " << channels);
        Quantiser q = Make(s);
        std::uint32_t state = QuantRandState();
        RefQuantiser ref(s, &state);
        std::vector<float> want = ref.File(in, channels);
        testing::internal::CaptureStderr();
        std::vector<float> got = Requantise(&q, in, channels, {100, 260, 7});
        testing::internal::GetCapturedStderr();
        ExpectSameBits(want, got);
        EXPECT_EQ(q.clipCount, ref.clips);
      }
    }
  }
}

TEST_P(QuantBlockTest, DitherIsDrawnSampleBySampleChannelZeroFirst) {
  // Silent stereo at 65536 steps: every output is -1 or 0 by the sign of its
  // dither value, so the pattern shows which draws went to which channel.
  RefSettings s;
  s.dither = true;
  Quantiser q = Make(s);
  std::uint32_t state = QuantRandState();
  std::vector<float> in(2 * 64, 0.0f);
  std::vector<float> got = Requantise(&q, in, 2, {64});
  for (size_t i = 0; i < got.size(); ++i) {
    double d = ditratest::RefDither(state);
    EXPECT_EQ(got[i], d < 0 ? -1.0f : 0.0f) << i;
  }
}

TEST_P(QuantBlockTest, WarnsAtFirstClippingBlockAndCountsAtFinish) {
  RefSettings s;
  s.gain = 2.0f;
  Quantiser q = Make(s);
  QuantReset(&q, 1);
  float a[] = {0, 20000, 30000};  // two clip
  float b[] = {-20000, 5};        // one more
  float* p = a;
  testing::internal::CaptureStderr();
  QuantBlock(&q, &p, 1, 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "<progname>: WARNING: clipping ...\n");
  p = b;
  testing::internal::CaptureStderr();
  QuantBlock(&q, &p, 1, 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(a[1], 32767.0f);
  EXPECT_EQ(b[0], -32768.0f);
  testing::internal::CaptureStderr();
  QuantFinish(&q);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "<progname>: WARNING: 3 samples clipped\n");

  // A new file starts counting afresh and warns again.
  QuantReset(&q, 1);
  testing::internal::CaptureStderr();
  QuantFinish(&q);
  float c[] = {1, 2};
  p = c;
  QuantBlock(&q, &p, 1, 2);
  c[0] = 30000;
  QuantBlock(&q, &p, 1, 1);
  QuantFinish(&q);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "<progname>: WARNING: clipping ...\n"
            "<progname>: WARNING: 1 samples clipped\n");
}

// Gains and step counts far beyond any real use: every value lands on one of
// the quantiser's levels, out-of-range and not-a-number values count as
// clipped, NaN takes the level of silence.
TEST_P(QuantBlockTest, HostileSettingsStayOnTheLevels) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float gain;
    int steps;
    float ns;
    bool dither;
  };
  std::vector<Case> cases;
  for (float gain : {nan, inf, -inf, 1e30f, -1e30f, 40000.0f, 1.0f}) {
    for (int steps : {65536, 3, 2147483647}) {
      for (float ns : {0.0f, 0.9f, nan, 1e30f}) {
        for (bool dither : {false, true}) cases.push_back({gain, steps, ns, dither});
      }
    }
  }
  std::vector<float> in = {0, 1, -1, 32767, -32768, 1000, -1000, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gain " << c.gain << " steps " << c.steps << " ns " << c.ns
                                    << " dither " << c.dither);
    RefSettings s;
    s.gain = c.gain;
    s.steps = c.steps;
    s.ns = c.ns;
    s.dither = c.dither;
    s.scalingGiven = true;
    s.scaling = 1.0f;  // output = quantised value, to see the level
    testing::internal::CaptureStderr();
    Quantiser q = Make(s);
    std::uint32_t state = QuantRandState();
    RefQuantiser ref(s, &state);
    std::vector<float> want = ref.File(in, 1);
    std::vector<float> got = Requantise(&q, in, 1, {3, 5});
    testing::internal::GetCapturedStderr();
    ExpectSameBits(want, got);
    EXPECT_EQ(q.clipCount, ref.clips);
    for (float v : got) {
      EXPECT_GE(v, static_cast<float>(q.qMin));
      EXPECT_LE(v, static_cast<float>(q.qMax));
    }
  }
  // The rules spelled out for the plain cases.
  RefSettings s;
  s.gain = nan;
  Quantiser q = Make(s);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Requantise(&q, {5, -5, 0}), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(q.clipCount, 3);
  s.gain = inf;
  q = Make(s);
  EXPECT_EQ(Requantise(&q, {5, -5, 0}), (std::vector<float>{32767, -32768, 0}));
  EXPECT_EQ(q.clipCount, 3);  // inf * 0 is NaN
  s.gain = 1e30f;
  q = Make(s);
  EXPECT_EQ(Requantise(&q, {5, -5, 0}), (std::vector<float>{32767, -32768, 0}));
  EXPECT_EQ(q.clipCount, 2);
  testing::internal::GetCapturedStderr();
}

// Checks for a fresh process: each ends it with status 0 when it holds.
[[noreturn]] void ExitIfKnownDraws() {
  const int want[] = {41, 18467, 6334, 26500, 19169, 15724};
  int bad = QuantRandState() != 1;
  for (int w : want) bad |= QuantRand() != w;
  std::exit(bad);
}

[[noreturn]] void ExitIfKnownFirstDither() {
  double d = QuantDither();
  std::exit(std::fabs(d - -0.435163427144289) < 1e-15 ? 0 : 1);
}

[[noreturn]] void ExitIfKnownFirstOutputs() {
  RefSettings s;
  s.dither = true;
  Quantiser q = Make(s);
  std::vector<float> out = Requantise(&q, std::vector<float>(4, 0.0f));
  // draws 41/18467 give -0.435, the next pairs 0.0020, 0.0649, 0.246
  std::exit(out == std::vector<float>{-1, 0, 0, 0} ? 0 : 1);
}

// The generator's absolute start needs a process of its own: the child of a
// "threadsafe" death test runs this test afresh, before anything was drawn.
TEST(QuantRandDeathTest, FreshProcessStartsTheKnownSequence) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitIfKnownDraws(), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExitIfKnownFirstDither(), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExitIfKnownFirstOutputs(), testing::ExitedWithCode(0), "");
}

TEST(QuantDither, StaysWithinOneStep) {
  double lo = 1, hi = -1;
  for (int i = 0; i < 200000; ++i) {
    double d = QuantDither();
    lo = std::fmin(lo, d);
    hi = std::fmax(hi, d);
  }
  EXPECT_GE(lo, -1.0);
  EXPECT_LT(hi, 1.0);
  EXPECT_LT(lo, -0.99);
  EXPECT_GT(hi, 0.99);
}

// ---- Error-feedback filters, dither types and seeds ----------------------

using ditratest::RefGenerator;
using ditratest::RefShaper;
using ditratest::ShapeSettings;

Quantiser MakeShaped(const ShapeSettings& s) {
  Quantiser q{};
  q.quantSteps = s.steps;
  q.gain = s.gain;
  q.ditherOn = s.dither != ditratest::kRefNone ? 1 : 0;
  q.ditherType = s.dither == ditratest::kRefRpdf       ? kQuantRpdf
                 : s.dither == ditratest::kRefHighPass ? kQuantHighPass
                                                       : kQuantTpdf;
  q.ditherSeed = s.seed;
  q.nfTaps = static_cast<int>(s.coef.size());
  for (size_t j = 0; j < s.coef.size(); ++j) q.nfCoef[j] = s.coef[j];
  QuantInit(&q);
  return q;
}

// Coefficient sets of every length class: one tap, the lengths of the
// published filters, the longest, and ones that make the error grow.
std::vector<std::vector<float>> CoefficientSets() {
  std::vector<std::vector<float>> sets = {
      {0.9f},
      {-0.5f},
      {1.623f, -0.982f, 0.109f},
      {2.033f, -2.165f, 1.959f, -1.590f, 0.6149f},
      {2.412f, -3.370f, 3.937f, -4.174f, 3.353f, -2.205f, 1.281f, -0.569f, 0.0847f},
      {2.5f, 1.0f},  // not minimum phase: the error grows until it clips
  };
  std::vector<float> longest;
  for (int j = 0; j < kQuantMaxTaps; ++j) longest.push_back(0.4f * std::pow(-0.8f, j));
  sets.push_back(longest);
  std::vector<float> f24 = {2.391510f,  -3.284444f, 3.679506f,  -3.635044f, 2.524185f,  -1.146701f,
                            0.115354f,  0.513745f,  -0.749277f, 0.512386f,  -0.188997f, -0.043705f,
                            0.149843f,  -0.151186f, 0.076302f,  -0.012070f, -0.021127f, 0.025232f,
                            -0.016121f, 0.004453f,  0.000876f,  -0.001799f, 0.000774f,  -0.000128f};
  sets.push_back(f24);
  return sets;
}

// Filters x dither types x seeds x channel counts (every grouping of the
// vector lanes) x block splits against the reference: outputs, clip counts,
// the generator's state afterwards and the last error of every channel.
TEST_P(QuantBlockTest, ShapingMatchesReferenceSampleForSample) {
  const std::vector<long> splits[] = {{1500}, {1, 7, 513, 3}, {511, 2}};
  const ditratest::RefDitherType types[] = {ditratest::kRefNone, ditratest::kRefTpdf,
                                            ditratest::kRefRpdf, ditratest::kRefHighPass};
  int round = 0;
  for (const std::vector<float>& coef : CoefficientSets()) {
    for (auto type : types) {
      for (int seed : {0, 1, 987654}) {
        if (type == ditratest::kRefNone && seed != 0) continue;
        for (int channels : {1, 2, 3, 4, 5, 6, 10}) {
          ++round;
          ShapeSettings s;
          s.coef = coef;
          s.dither = type;
          s.seed = seed;
          s.steps = round % 3 == 0 ? 65536 : round % 3 == 1 ? 256 : 3;
          s.gain = round % 5 == 0 ? 3.0f : 1.0f;  // loud enough to clip
          const std::vector<long>& split = splits[round % 3];
          SCOPED_TRACE(testing::Message()
                       << "taps " << coef.size() << " type " << type << " seed " << seed
                       << " channels " << channels << " steps " << s.steps << " gain " << s.gain);
          std::vector<float> in = Signal(channels, 1500);
          testing::internal::CaptureStderr();
          Quantiser q = MakeShaped(s);
          RefGenerator gen;
          gen.state = QuantRandState();
          gen.seed = static_cast<std::uint64_t>(seed);
          RefShaper ref(s, &gen);
          std::vector<float> want = ref.File(in, channels);
          std::vector<float> got = Requantise(&q, in, channels, split);
          testing::internal::GetCapturedStderr();
          ExpectSameBits(want, got);
          EXPECT_EQ(q.clipCount, ref.clips);
          EXPECT_EQ(QuantRandState(), gen.state);
          for (int c = 0; c < channels; ++c) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(q.nsError[c]),
                      std::bit_cast<std::uint32_t>(ref.past[c].back()))
                << "channel " << c;
          }
        }
      }
    }
  }
}

// Values the audio layer never delivers, and coefficients no filter has,
// in every lane of the vector groups: a lane whose value is not finite
// takes the general rule for that sample, the others go on in the lanes.
TEST_P(QuantBlockTest, ShapingUnusualValuesFollowTheGeneralRule) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> odd = {nan, inf, -inf, 1e30f, -1e30f, 40000, -0.0f, 1e-40f};
  const std::vector<std::vector<float>> sets = {
      {0.9f}, {1.5f, -0.6f, 0.2f}, {nan, 0.5f}, {1e30f}, {0.5f, inf, 0.1f}};
  for (const std::vector<float>& coef : sets) {
    for (int channels : {2, 4, 5, 10}) {
      std::vector<float> in = Signal(channels, 300);
      for (size_t j = 0; j < in.size(); j += 37) in[j] = odd[(j / 37) % odd.size()];
      for (auto type : {ditratest::kRefNone, ditratest::kRefTpdf}) {
        SCOPED_TRACE(testing::Message() << "coefficients " << coef.size() << " first " << coef[0]
                                        << " channels " << channels << " dither " << type);
        ShapeSettings s;
        s.coef = coef;
        s.dither = type;
        s.steps = 1024;
        testing::internal::CaptureStderr();
        Quantiser q = MakeShaped(s);
        RefGenerator gen;
        gen.state = QuantRandState();
        RefShaper ref(s, &gen);
        std::vector<float> want = ref.File(in, channels);
        std::vector<float> got = Requantise(&q, in, channels, {100, 200});
        testing::internal::GetCapturedStderr();
        ExpectSameBits(want, got);
        EXPECT_EQ(q.clipCount, ref.clips);
        for (float v : got) {
          EXPECT_GE(v, -512.0f * 64 - 32);
          EXPECT_LE(v, 511.0f * 64 + 32);
        }
      }
    }
  }
}

// One tap is the first-order rule: the bits of the feedback factor's
// reference, dither and clipping included.
TEST_P(QuantBlockTest, OneTapGivesTheFeedbackFactorsBits) {
  for (float f : {0.9f, 1.0f, -0.5f, 0.333f}) {
    for (bool dither : {false, true}) {
      SCOPED_TRACE(testing::Message() << "factor " << f << " dither " << dither);
      RefSettings ns;
      ns.steps = 256;
      ns.gain = 1.5f;
      ns.ns = f;
      ns.dither = dither;
      std::vector<float> in = Signal(3, 3000);
      Quantiser q{};
      q.quantSteps = 256;
      q.gain = 1.5f;
      q.ditherOn = dither ? 1 : 0;
      q.nfTaps = 1;
      q.nfCoef[0] = f;
      testing::internal::CaptureStderr();
      QuantInit(&q);
      std::uint32_t state = QuantRandState();
      RefQuantiser ref(ns, &state);
      std::vector<float> want = ref.File(in, 3);
      std::vector<float> got = Requantise(&q, in, 3, {700});
      testing::internal::GetCapturedStderr();
      ExpectSameBits(want, got);
      EXPECT_EQ(q.clipCount, ref.clips);
    }
  }
}

TEST(QuantInit, WarnsAboutFiltersNotMinimumPhase) {
  struct Case {
    std::vector<float> coef;
    bool warned;
  };
  const Case cases[] = {
      {{2.5f}, true},           // zero at 2.5
      {{0.9f}, false},          // zero at 0.9
      {{1.0f}, true},           // zero on the unit circle
      {{-1.0f}, true},          // at -1
      {{2.0f, -1.0f}, true},    // double zero at 1
      {{1.8f, -0.81f}, false},  // double zero at 0.9
      {{0.0f, -1.0f}, true},    // zeros at +-j
      {{0.0f, 0.0f, 0.999f}, false},
      {{0.0f, 0.0f, 1.001f}, true},
      {{1.0f, -0.5f}, false},  // zeros 0.5 +- 0.5j
      {{NAN}, true},
      {{0.5f, INFINITY}, true},
      {{1.623f, -0.982f, 0.109f}, false},
  };
  for (const Case& c : cases) {
    ShapeSettings s;
    s.coef = c.coef;
    testing::internal::CaptureStderr();
    MakeShaped(s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.warned ? "<progname>: WARNING: noiseshaper not minimal phase ...\n" : "")
        << c.coef.size() << " taps, c1 " << c.coef[0];
    EXPECT_EQ(QuantMinimumPhase(c.coef.data(), static_cast<int>(c.coef.size())), !c.warned);
  }
}

// The high-pass dither draws one value per channel when a file starts, and
// the values are the differences of successive draws of a channel.
TEST(QuantReset, HighPassDitherDrawsTheValueBeforeTheFirstSample) {
  ShapeSettings s;
  s.dither = ditratest::kRefHighPass;
  s.steps = 65536;
  Quantiser q = MakeShaped(s);
  RefGenerator gen;
  gen.state = QuantRandState();
  QuantReset(&q, 3);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(q.hpLast[c], gen.Draw());
  EXPECT_EQ(QuantRandState(), gen.state);
  // Without dither nothing is drawn.
  q.ditherOn = 0;
  QuantReset(&q, 3);
  EXPECT_EQ(QuantRandState(), gen.state);
}

// A seed changes every draw's bits by its own stream and leaves the
// generator's state as it is; seed 0 is the plain sequence.
TEST(QuantRand, SeedsMixTheirOwnStream) {
  for (int seed : {0, 1, 2, 2147483647}) {
    Quantiser q{};
    q.quantSteps = 256;
    q.ditherSeed = seed;
    QuantInit(&q);
    RefGenerator gen;
    gen.state = QuantRandState();
    gen.seed = static_cast<std::uint64_t>(seed);
    std::uint32_t plain = gen.state;
    int differ = 0;
    for (int i = 0; i < 1000; ++i) {
      plain = plain * 214013u + 2531011u;
      int r = QuantRand();
      EXPECT_EQ(r, gen.Draw()) << "seed " << seed << " draw " << i;
      differ += r != static_cast<int>((plain >> 16) & 0x7FFF);
    }
    EXPECT_EQ(QuantRandState(), gen.state);
    if (seed == 0) {
      EXPECT_EQ(differ, 0);
    } else {
      EXPECT_GT(differ, 990);
    }
  }
  Quantiser q{};
  q.quantSteps = 256;
  QuantInit(&q);  // back to the plain sequence for the other tests
}

}  // namespace
