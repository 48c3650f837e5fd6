// aumeter's loops at every instruction-set level the machine has (the
// baseline at the plain and SSE2 levels, and AVX2 where the processor has
// it): exact statistics and
// error sums against sums computed here, the A-weighting cascade against a
// plain filter run here, the Welch spectrum against a direct DFT and the
// band bank's decimators against tones of known power, with
// edge values inside the loops, lengths that end inside a vector and
// chunks that cross the loops' internal pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "aweight.h"
#include "bank.h"
#include "stats.h"
#include "vectorlevel.h"
#include "welch.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<int> Levels() {
  std::vector<int> levels;
  for (int level = kVectorPlain; level <= VectorBestLevel(); ++level) levels.push_back(level);
  return levels;
}

// Whole-number samples in [lo, hi], with the extremes and zero among them.
std::vector<float> Samples(size_t n, int lo, int hi, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> pick(lo, hi);
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    switch (i % 11) {
      case 3:
        x[i] = static_cast<float>(lo);
        break;
      case 7:
        x[i] = static_cast<float>(hi);
        break;
      case 9:
        x[i] = 0.0f;
        break;
      default:
        x[i] = static_cast<float>(pick(gen));
    }
  }
  return x;
}

struct RefStats {
  std::int64_t sum = 0;
  WideUint sumSq;
  std::int32_t min = INT32_MAX;
  std::int32_t max = INT32_MIN;
  std::int64_t fullScale = 0;
  std::uint32_t orBits = 0;
};

TEST(AumeterKernels, StatisticsAndErrorSumsAreExactAtEveryLevel) {
  // 2^15 + 37 crosses the 32-bit chunk; the short lengths end inside a vector.
  for (size_t n : {size_t{1}, size_t{7}, size_t{33}, size_t{(1u << 15) + 37}, size_t{100003}}) {
    std::vector<float> x = Samples(n, -32768, 32767, 1);
    std::vector<float> ref = Samples(n, -32768, 32767, 2);
    // Largest errors: 32767 - (-32768) and the reverse.
    for (size_t i = 5; i + 1 < n; i += 13) {
      x[i] = 32767.0f;
      ref[i] = -32768.0f;
      x[i + 1] = -32768.0f;
      ref[i + 1] = 32767.0f;
    }
    RefStats want;
    std::int64_t eSum = 0;
    WideUint eSumSq;
    WideUint refSumSq;
    std::int32_t maxAbs = 0;
    for (size_t i = 0; i < n; ++i) {
      std::int64_t a = static_cast<std::int64_t>(x[i]);
      std::int64_t b = static_cast<std::int64_t>(ref[i]);
      want.sum += a;
      want.sumSq += static_cast<std::uint64_t>(a * a);
      want.min = std::min<std::int32_t>(want.min, static_cast<std::int32_t>(a));
      want.max = std::max<std::int32_t>(want.max, static_cast<std::int32_t>(a));
      want.fullScale += a == -32768 || a == 32767;
      want.orBits |= static_cast<std::uint32_t>(a);
      std::int64_t d = a - b;
      eSum += d;
      eSumSq += static_cast<std::uint64_t>(d * d);
      refSumSq += static_cast<std::uint64_t>(b * b);
      maxAbs = std::max<std::int32_t>(maxAbs, static_cast<std::int32_t>(d < 0 ? -d : d));
    }
    for (int level : Levels()) {
      SCOPED_TRACE(testing::Message()
                   << "n " << n << " level " << VectorLevelName(static_cast<VectorLevel>(level)));
      ASSERT_EQ(VectorSetLevel(level), level);
      StatsAcc alone;
      StatsReset(&alone);
      StatsAdd(&alone, x.data(), static_cast<long>(n));
      StatsAcc stats;
      StatsReset(&stats);
      ErrorAcc error;
      ErrorReset(&error);
      std::vector<float> e(n, 12345.0f);
      StatsErrorAdd(&stats, &error, x.data(), ref.data(), e.data(), static_cast<long>(n));
      for (const StatsAcc* acc : {&alone, &stats}) {
        EXPECT_EQ(acc->count, static_cast<std::int64_t>(n));
        EXPECT_EQ(acc->sum, want.sum);
        EXPECT_TRUE(acc->sumSq == want.sumSq);
        EXPECT_EQ(acc->min, want.min);
        EXPECT_EQ(acc->max, want.max);
        EXPECT_EQ(acc->fullScale, want.fullScale);
        EXPECT_EQ(acc->orBits, want.orBits);
      }
      EXPECT_EQ(error.count, static_cast<std::int64_t>(n));
      EXPECT_EQ(error.sum, eSum);
      EXPECT_TRUE(error.sumSq == eSumSq);
      EXPECT_TRUE(error.refSumSq == refSumSq);
      EXPECT_EQ(error.maxAbs, maxAbs);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(e[i], x[i] - ref[i]) << i;
    }
  }
  VectorSetLevel(VectorBestLevel());
}

// Parts of a run summed apart and merged give the sums of the whole, empty
// parts included, and the sum of squares carries between its two words.
TEST(AumeterKernels, StatisticsOfPartsMergeToTheWhole) {
  const size_t n = 100003;
  std::vector<float> x = Samples(n, -32768, 32767, 3);
  x[60000] = -32768.0f;
  StatsAcc whole;
  StatsReset(&whole);
  StatsAdd(&whole, x.data(), static_cast<long>(n));
  for (size_t split : {size_t{0}, size_t{1}, size_t{4096}, size_t{60001}, n}) {
    SCOPED_TRACE(testing::Message() << "split " << split);
    StatsAcc a;
    StatsAcc b;
    StatsReset(&a);
    StatsReset(&b);
    StatsAdd(&a, x.data(), static_cast<long>(split));
    StatsAdd(&b, x.data() + split, static_cast<long>(n - split));
    StatsMerge(&a, &b);
    EXPECT_EQ(a.count, whole.count);
    EXPECT_EQ(a.sum, whole.sum);
    EXPECT_TRUE(a.sumSq == whole.sumSq);
    EXPECT_EQ(a.min, whole.min);
    EXPECT_EQ(a.max, whole.max);
    EXPECT_EQ(a.fullScale, whole.fullScale);
    EXPECT_EQ(a.orBits, whole.orBits);
  }
  StatsAcc a;
  StatsAcc b;
  StatsReset(&a);
  StatsReset(&b);
  a.sumSq = WideUint{~std::uint64_t{0}, 1};
  b.sumSq = WideUint{2, 2};
  StatsMerge(&a, &b);
  EXPECT_TRUE(a.sumSq == (WideUint{1, 4}));
}

// The error of blocks summed apart and merged in order gives the sums of
// the whole, block by block as aumeter's threads give them, to the last bit
// of the compensated sum of e * ref: 200 blocks and a part, most values at
// the ends of the range, so that the sum passes 2^53, where adding the
// blocks' exact sums in double rounds (the carry is needed on the way).
TEST(AumeterKernels, ErrorOfBlocksMergesToTheWhole) {
  StatsAcc wholeStats, stats;
  ErrorAcc whole, merged;
  StatsReset(&wholeStats);
  StatsReset(&stats);
  ErrorReset(&whole);
  ErrorReset(&merged);
  bool carried = false;
  for (unsigned k = 0; k <= 200; ++k) {
    const long len = k < 200 ? kStatsChunk : 1234;
    std::vector<float> x = Samples(size_t(len), -32768, 32767, 2 * k + 5);
    std::vector<float> ref = Samples(size_t(len), -32768, 32767, 2 * k + 6);
    for (long i = 0; i < len; ++i) {
      if (i % 3 != 1) {
        x[size_t(i)] = 32767.0f;
        ref[size_t(i)] = i % 5 == 0 ? -32768.0f : -32767.0f;  // |e| up to 65535
      }
    }
    std::vector<float> e1(x.size()), e2(x.size());
    StatsErrorAdd(&wholeStats, &whole, x.data(), ref.data(), e1.data(), len);
    StatsAcc blockStats;
    ErrorAcc block;
    StatsReset(&blockStats);
    ErrorReset(&block);
    StatsErrorAdd(&blockStats, &block, x.data(), ref.data(), e2.data(), len);
    StatsMerge(&stats, &blockStats);
    ErrorMerge(&merged, &block);
    ASSERT_EQ(e1, e2);
    ASSERT_EQ(std::memcmp(&merged.errRefSum, &whole.errRefSum, sizeof(double)), 0) << k;
    ASSERT_EQ(std::memcmp(&merged.errRefCarry, &whole.errRefCarry, sizeof(double)), 0) << k;
    carried = carried || whole.errRefCarry != 0.0;
  }
  EXPECT_TRUE(carried);
  EXPECT_EQ(merged.count, whole.count);
  EXPECT_EQ(merged.sum, whole.sum);
  EXPECT_TRUE(merged.sumSq == whole.sumSq);
  EXPECT_TRUE(merged.refSumSq == whole.refSumSq);
  EXPECT_EQ(merged.maxAbs, 65535);
  EXPECT_EQ(stats.sum, wholeStats.sum);
  EXPECT_TRUE(stats.sumSq == wholeStats.sumSq);
}

// The A weighting as a plain filter: the numerator (1 - z^-1)^4, the three
// all-pole sections and the zero-phase FIR (delayed by m, zeros before
// the first input), then the mean square of the outputs from the end of
// the start-up.
double ReferencePower(const AWeightCoeffs& k, const std::vector<float>& x) {
  const size_t n = x.size();
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) {
    auto at = [&](size_t back) { return i >= back ? double(x[i - back]) : 0.0; };
    v[i] = at(0) - 4 * at(1) + 6 * at(2) - 4 * at(3) + at(4);
  }
  for (int s = 0; s < 3; ++s) {
    double y1 = 0, y2 = 0;
    for (double& t : v) {
      double y = t - k.a[s][0] * y1 - k.a[s][1] * y2;
      y2 = y1;
      y1 = y;
      t = y;
    }
  }
  double sum = 0.0;
  const size_t from = static_cast<size_t>(k.start);
  for (size_t i = from; i < n; ++i) {
    double z = 0.0;
    for (int j = -k.half; j <= k.half; ++j) {
      const long at = long(i) - k.half + j;
      if (at >= 0) z += k.c[j < 0 ? -j : j] * v[static_cast<size_t>(at)];
    }
    sum += z * z;
  }
  return sum / double(n - from);
}

TEST(AumeterKernels, AWeightingAgreesWithAPlainFilterAtEveryLevel) {
  AWeightCoeffs coeffs;
  ASSERT_EQ(AWeightDesign(48000.0, &coeffs), 0);
  ASSERT_EQ(coeffs.start, 7200);
  // Longer than twice the start-up, so that the start-up is left out.
  const size_t n = 4 * 4096 + 11;
  // Errors of both signs up to the largest, 65535.
  std::vector<std::vector<float>> x;
  for (unsigned c = 0; c < 3; ++c) x.push_back(Samples(n, -65535, 65535, 10 + c));
  std::vector<double> want;
  for (const auto& ch : x) want.push_back(ReferencePower(coeffs, ch));
  std::vector<std::vector<double>> byLevel;
  for (int level : Levels()) {
    ASSERT_EQ(VectorSetLevel(level), level);
    // One, two (a pair) and three streams (a pair and one alone), in blocks
    // that end inside a piece and inside a vector, and of one sample.
    for (int numStream = 1; numStream <= 3; ++numStream) {
      SCOPED_TRACE(testing::Message() << numStream << " streams, level "
                                      << VectorLevelName(static_cast<VectorLevel>(level)));
      std::vector<AWeightState> states(3);
      AWeightState* st[3] = {&states[0], &states[1], &states[2]};
      for (auto& s : states) AWeightReset(&s);
      size_t done = 0;
      for (size_t block : {size_t{1}, size_t{4099}, size_t{2}, size_t{5000}}) {
        const float* p[3] = {x[0].data() + done, x[1].data() + done, x[2].data() + done};
        AWeightBlocks(&coeffs, st, p, numStream, static_cast<long>(block));
        done += block;
      }
      const float* p[3] = {x[0].data() + done, x[1].data() + done, x[2].data() + done};
      AWeightBlocks(&coeffs, st, p, numStream, static_cast<long>(n - done));
      std::vector<double> got;
      for (int c = 0; c < numStream; ++c) {
        got.push_back(AWeightPower(&coeffs, &states[c]));
        EXPECT_NEAR(got.back() / want[c], 1.0, 1e-9) << c;
      }
      if (numStream == 3) byLevel.push_back(got);
    }
  }
  // The levels agree bit for bit.
  for (const auto& sums : byLevel) EXPECT_EQ(sums, byLevel[0]);
  VectorSetLevel(VectorBestLevel());
}

// One stream through AWeightBlocks in blocks of the given length; the
// figures it ends with (the sums and their carries, and the power).
std::vector<double> WeighInBlocks(const AWeightCoeffs& coeffs, const std::vector<float>& x,
                                  size_t block) {
  auto st = std::make_unique<AWeightState>();
  AWeightReset(st.get());
  AWeightState* states[1] = {st.get()};
  for (size_t done = 0; done < x.size(); done += block) {
    const float* p[1] = {x.data() + done};
    AWeightBlocks(&coeffs, states, p, 1, static_cast<long>(std::min(block, x.size() - done)));
  }
  return {st->sumEarly, st->carryEarly, st->sumLate, st->carryLate,
          AWeightPower(&coeffs, st.get())};
}

// The passes over the pieces of each block one at a time as threads may
// take them (here in reverse order within each pass), blocks of any
// multiple of the piece and the serial AWeightBlocks, which takes the
// pieces in twos side by side: the same bytes, at every level. Lengths
// shorter than a piece, of one piece (no second), ending inside a piece
// (a shorter second), inside a vector and just past a block, with the
// largest values of both signs.
TEST(AumeterKernels, AWeightingPassesGiveTheSameBytesInAnyOrder) {
  AWeightCoeffs coeffs{};
  ASSERT_EQ(AWeightDesignFor(44100.0, &coeffs), 0);
  std::vector<std::vector<double>> byLevel;
  for (int level : Levels()) {
    ASSERT_EQ(VectorSetLevel(level), level);
    std::vector<double> all;
    for (size_t n :
         {size_t{1}, size_t{3}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{kAWeightBlock},
          size_t{kAWeightBlock + 1}, size_t{36865}, size_t{3 * kAWeightBlock + 13}}) {
      SCOPED_TRACE(testing::Message() << n << " samples, AVX2 " << level);
      const std::vector<float> x = Samples(n, -65535, 65535, static_cast<unsigned>(n));
      const std::vector<double> want = WeighInBlocks(coeffs, x, x.size());
      for (size_t block :
           {size_t{kAWeightPiece}, size_t{3 * kAWeightPiece}, size_t{kAWeightBlock}}) {
        EXPECT_EQ(WeighInBlocks(coeffs, x, block), want) << block;
      }
      auto st = std::make_unique<AWeightState>();
      AWeightReset(st.get());
      for (size_t done = 0; done < n; done += kAWeightBlock) {
        const long len = static_cast<long>(std::min(size_t{kAWeightBlock}, n - done));
        AWeightBegin(&coeffs, st.get(), x.data() + done, len);
        for (int pass = 0; pass < kAWeightPasses; ++pass) {
          for (int p = AWeightPieces(len) - 1; p >= 0; --p) AWeightPass(&coeffs, st.get(), pass, p);
        }
        AWeightEnd(&coeffs, st.get());
      }
      EXPECT_EQ((std::vector<double>{st->sumEarly, st->carryEarly, st->sumLate, st->carryLate,
                                     AWeightPower(&coeffs, st.get())}),
                want);
      all.insert(all.end(), want.begin(), want.end());
    }
    byLevel.push_back(all);
  }
  for (const auto& sums : byLevel) EXPECT_EQ(sums, byLevel[0]);
  VectorSetLevel(VectorBestLevel());
}

// The passes in rooms of the caller's, as the threads run them with blocks
// overlapping: the first pass of each block before the later passes of the
// block before, three rooms in turn, what each block leaves the next in a
// ring of four, the pieces' intermediate samples in a room per two pieces,
// the third pass in reverse: the same bytes as the passes in the stream's
// own room, at every level. Lengths of one block, of several ending on a
// block, inside a piece, inside a vector and one past a block.
TEST(AumeterKernels, AWeightingLinkedBlocksGiveTheSameBytes) {
  AWeightCoeffs coeffs{};
  ASSERT_EQ(AWeightDesignFor(48000.0, &coeffs), 0);
  constexpr int kRooms = 3;
  constexpr int kRing = 4;
  constexpr int kPairs = kAWeightBlockPieces / 2;
  auto rooms = std::make_unique<AWeightWork[]>(kRooms);
  std::vector<AWeightLink> ring(kRing);
  struct alignas(64) Scratch {
    double v[kAWeightScratch];
  };
  auto scratch = std::make_unique<Scratch[]>(kRooms * kPairs);
  const AWeightLink none{};
  for (int level : Levels()) {
    ASSERT_EQ(VectorSetLevel(level), level);
    for (size_t n :
         {size_t{kAWeightBlock}, size_t{4 * kAWeightBlock}, size_t{3 * kAWeightBlock + 4097},
          size_t{2 * kAWeightBlock + 13}, size_t{2 * kAWeightBlock + 1}}) {
      SCOPED_TRACE(testing::Message() << n << " samples, level " << level);
      const std::vector<float> x = Samples(n, -65535, 65535, static_cast<unsigned>(n) + 7);
      const std::vector<double> want = WeighInBlocks(coeffs, x, kAWeightBlock);
      auto sums = std::make_unique<AWeightState>();
      AWeightReset(sums.get());
      const int blocks = static_cast<int>((n + kAWeightBlock - 1) / kAWeightBlock);
      auto later = [&](int k) {  // the second and third passes of block k, and its end
        AWeightWork* w = &rooms[static_cast<size_t>(k % kRooms)];
        const int pieces = AWeightPieces(w->n);
        for (int pass = 1; pass < kAWeightPasses; ++pass) {
          for (int p = pass == 1 ? 0 : (pieces - 1) / 2 * 2; p >= 0 && p < pieces;
               p += pass == 1 ? 2 : -2) {
            double* room = scratch[static_cast<size_t>(k % kRooms * kPairs + p / 2)].v;
            AWeightPassPairLinked(&coeffs, w, pass, p, room);
          }
          if (pass == 1) AWeightLinkOut(&coeffs, w, &ring[static_cast<size_t>(k % kRing)]);
        }
        AWeightEndLinked(&coeffs, sums.get(), w);
      };
      for (int k = 0; k < blocks; ++k) {
        const size_t from = static_cast<size_t>(k) * kAWeightBlock;
        const long len = static_cast<long>(std::min(size_t{kAWeightBlock}, n - from));
        float head[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int j = 0; j < 4 && k > 0; ++j) head[j] = x[from - 4 + static_cast<size_t>(j)];
        AWeightWork* w = &rooms[static_cast<size_t>(k % kRooms)];
        AWeightBeginLinked(w, x.data() + from, len, head, static_cast<std::int64_t>(from),
                           k == 0 ? &none : &ring[static_cast<size_t>((k - 1) % kRing)]);
        for (int p = 0; p < AWeightPieces(len); p += 2) {
          AWeightPassPairLinked(&coeffs, w, 0, p,
                                scratch[static_cast<size_t>(k % kRooms * kPairs + p / 2)].v);
        }
        if (k > 0) later(k - 1);
      }
      later(blocks - 1);
      EXPECT_EQ((std::vector<double>{sums->sumEarly, sums->carryEarly, sums->sumLate,
                                     sums->carryLate, AWeightPower(&coeffs, sums.get())}),
                want);
    }
  }
  VectorSetLevel(VectorBestLevel());
}

// A design is kept for its rate and made anew for another, as the fit
// makes it.
TEST(AumeterKernels, AWeightingDesignKeptPerRate) {
  AWeightCoeffs fresh{}, kept{};
  for (double rate : {48000.0, 44100.0, 48000.0, 8000.0}) {
    ASSERT_EQ(AWeightDesign(rate, &fresh), 0);
    ASSERT_EQ(AWeightDesignFor(rate, &kept), 0);
    EXPECT_EQ(std::memcmp(fresh.a, kept.a, sizeof fresh.a), 0) << rate;
    EXPECT_EQ(std::memcmp(fresh.c, kept.c, sizeof fresh.c), 0) << rate;
    EXPECT_EQ(std::memcmp(fresh.carry, kept.carry, sizeof fresh.carry), 0) << rate;
    EXPECT_EQ(fresh.half, kept.half);
    EXPECT_EQ(fresh.start, kept.start);
    EXPECT_EQ(kept.rate, rate);
  }
  EXPECT_EQ(AWeightDesignFor(0.0, &kept), 1);
  EXPECT_TRUE(std::isnan(kept.a[0][0]));
}

// The designed response against the analogue curve from 10 Hz to half the
// rate, at the rates of use and at odd ones: within 0.01 dB up to 0.9 of
// half the rate, 0.3 dB above, 0 dB at 1 kHz.
TEST(AumeterKernels, AWeightingFollowsTheAnalogueCurveToHalfTheRate) {
  for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 2222.0, 11025.0}) {
    SCOPED_TRACE(rate);
    AWeightCoeffs coeffs;
    ASSERT_EQ(AWeightDesign(rate, &coeffs), 0);
    for (double f = 10.0; f < rate / 2; f *= 1.01) {
      EXPECT_NEAR(AWeightResponseDb(&coeffs, rate, f), AWeightAnalogueDb(f),
                  f < 0.45 * rate ? 0.01 : 0.3)
          << f;
    }
    EXPECT_NEAR(AWeightResponseDb(&coeffs, rate, rate / 2), AWeightAnalogueDb(rate / 2), 0.3);
    if (rate > 2222) {
      EXPECT_NEAR(AWeightResponseDb(&coeffs, rate, 1000), 0.0, 1e-12);
    }
  }
}

TEST(AumeterKernels, WelchFramesMatchADirectDftAtEveryLevel) {
  const int n = 256;
  const int numChannel = 3;
  // Five frames: they start at 0 and n/2 in the ring by turns; the last
  // 100 samples make no frame.
  const size_t total = 3 * n + 100;
  std::vector<std::vector<float>> x;
  for (unsigned c = 0; c < numChannel; ++c) x.push_back(Samples(total, -32768, 32767, 20 + c));
  const int frames = static_cast<int>((total - n) / (n / 2) + 1);
  std::vector<std::vector<double>> want(numChannel, std::vector<double>(n / 2 + 1, 0.0));
  double windowPower = 0.0;
  for (int i = 0; i < n; ++i) {
    double w = 0.5 - 0.5 * std::cos(2.0 * kPi * i / n);
    windowPower += w * w;
  }
  for (int c = 0; c < numChannel; ++c) {
    for (int f = 0; f < frames; ++f) {
      for (int k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0.0;
        for (int i = 0; i < n; ++i) {
          double w = 0.5 - 0.5 * std::cos(2.0 * kPi * i / n);
          sum += w * x[c][f * n / 2 + i] * std::polar(1.0, -2.0 * kPi * k * i / n);
        }
        want[c][k] += std::norm(sum);
      }
    }
    for (int k = 0; k <= n / 2; ++k) {
      want[c][k] *= (k == 0 || k == n / 2 ? 1.0 : 2.0) / n / (windowPower * frames);
    }
  }
  std::vector<std::vector<double>> byLevel;
  for (int level : Levels()) {
    ASSERT_EQ(VectorSetLevel(level), level);
    // Whole, and in pieces that cross the frames at odd places.
    for (size_t piece : {total, size_t{1}, size_t{77}}) {
      SCOPED_TRACE(testing::Message() << "pieces of " << piece << ", level "
                                      << VectorLevelName(static_cast<VectorLevel>(level)));
      Welch w{};
      WelchInit(&w, n, numChannel);
      for (size_t done = 0; done < total; done += piece) {
        size_t len = std::min(piece, total - done);
        const float* p[numChannel] = {x[0].data() + done, x[1].data() + done, x[2].data() + done};
        WelchAdd(&w, p, static_cast<long>(len));
      }
      ASSERT_EQ(w.frames, frames);
      std::vector<double> got;
      for (int c = 0; c < numChannel; ++c) {
        for (int k = 0; k <= n / 2; ++k) {
          double p = WelchBinPower(&w, c, k);
          got.push_back(p);
          // Double-precision FFT: within 1e-9 of the bin, or of the
          // frame's mean power for bins far below it.
          EXPECT_NEAR(p, want[c][k], 1e-9 * want[c][k] + 1e-6) << c << " " << k;
        }
      }
      byLevel.push_back(got);
      WelchFree(&w);
    }
  }
  for (const auto& got : byLevel) EXPECT_EQ(got, byLevel[0]);
  VectorSetLevel(VectorBestLevel());
}

// The band bank's decimators at every level: tones at the centres of a
// band read from a level decimated three times (31.5 Hz at 48 kHz) and of
// one read at the sampling rate (1 kHz) give their power within 0.01 dB,
// each in its own channel, whatever the pieces the input comes in; a
// third channel of full-scale values, runs of the extremes among them,
// gives the same bits at every level and in every piece size.
TEST(AumeterKernels, BandBankReadsTonesAndAgreesAtEveryLevel) {
  const double rate = 48000.0;
  Band bands[kMaxBands];
  const int numBands = BandsFor(rate, bands);
  int low = -1, high = -1;
  for (int k = 0; k < numBands; ++k) {
    if (bands[k].nominal == 31.5) low = k;
    if (bands[k].nominal == 1000.0) high = k;
  }
  ASSERT_GE(low, 0);
  ASSERT_GE(high, 0);
  const size_t total = 4 * 48000 + 333;
  const double amplitude[2] = {10000.0, 5000.0};
  const double centre[2] = {bands[low].centre, bands[high].centre};
  std::vector<std::vector<float>> x(3, std::vector<float>(total));
  for (size_t i = 0; i < total; ++i) {
    for (int c = 0; c < 2; ++c) {
      x[c][i] = static_cast<float>(std::round(
          amplitude[c] * std::sin(2.0 * kPi * centre[c] * static_cast<double>(i) / rate)));
    }
  }
  x[2] = Samples(total, -32768, 32767, 30);
  for (size_t i = 1000; i < total; i += 5000) {
    for (size_t j = 0; j < 40 && i + j < total; ++j)
      x[2][i + j] = j % 16 < 8 ? 32767.0f : -32768.0f;
  }
  std::vector<std::vector<double>> byRun;
  for (int level : Levels()) {
    ASSERT_EQ(VectorSetLevel(level), level);
    for (size_t piece : {total, size_t{1}, size_t{4097}}) {
      SCOPED_TRACE(testing::Message() << "pieces of " << piece << ", level "
                                      << VectorLevelName(static_cast<VectorLevel>(level)));
      std::vector<BandBank> storage(1);
      BandBank* bank = storage.data();
      Band held[kMaxBands];
      std::memcpy(held, bands, sizeof held);
      BankInit(bank, rate, 3, held, numBands);
      ASSERT_GE(bank->levels, 4);
      for (size_t done = 0; done < total; done += piece) {
        const size_t len = std::min(piece, total - done);
        const float* p[3] = {x[0].data() + done, x[1].data() + done, x[2].data() + done};
        BankAdd(bank, p, static_cast<long>(len));
      }
      const int tone[2] = {low, high};
      for (int c = 0; c < 2; ++c) {
        const double want = amplitude[c] * amplitude[c] / 2.0;
        EXPECT_NEAR(10.0 * std::log10(BankBandPower(bank, c, held, tone[c]) / want), 0.0, 0.01)
            << "channel " << c;
        // The other channel's tone is far outside this band.
        EXPECT_LT(BankBandPower(bank, c, held, tone[1 - c]), want * 1e-6) << "channel " << c;
      }
      std::vector<double> got;
      for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < numBands; ++k) got.push_back(BankBandPower(bank, c, held, k));
      }
      byRun.push_back(got);
      BankFree(bank);
    }
  }
  for (const auto& got : byRun) {
    ASSERT_EQ(got.size(), byRun[0].size());
    for (size_t i = 0; i < got.size(); ++i) {
      // Bit for bit, NaN (a band no level holds) included.
      EXPECT_EQ(std::memcmp(&got[i], &byRun[0][i], sizeof(double)), 0) << i;
    }
  }
  VectorSetLevel(VectorBestLevel());
}

}  // namespace
