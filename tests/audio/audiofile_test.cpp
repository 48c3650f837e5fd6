// Audio file layer: rounding and clipping, positions before the start,
// seeking, layouts, format suffixes, and interoperability with SoX.
#include "audiofile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio_test_util.h"
#include "austream.h"
#include "bytes.h"
#include "peer.h"
#include "process.h"
#include "tempdir.h"
#include "vectorlevel.h"

using audiotest::Warning;
using pcmtest::AuHeader;
using pcmtest::SamplesBE;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Per-channel buffers of one size, with the pointer array the layer takes.
struct Channels {
  std::vector<std::vector<float>> data;
  std::vector<float*> ptr;
  Channels(int numChannel, size_t n, float fill = 0.0f)
      : data(static_cast<size_t>(numChannel), std::vector<float>(n, fill)) {
    for (auto& c : data) ptr.push_back(c.data());
  }
};

AudioFile* OpenIn(const std::string& path, int* numChannel = nullptr,
                  std::int64_t* numSample = nullptr) {
  int nc;
  float fs;
  std::int64_t ns;
  AudioFile* f = AudioOpenRead(path.c_str(), &nc, &fs, &ns);
  if (numChannel) *numChannel = nc;
  if (numSample) *numSample = ns;
  return f;
}

std::vector<std::int16_t> DataOf(const std::string& path) {
  return pcmtest::ParseBE(pcmtest::ParseAu(pcmtest::ReadFile(path)).data);
}

// Every conversion test runs at every level: the plain loop, and the SSE2
// and AVX2 loops where the processor has them.
class AudioConvert : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { ASSERT_EQ(VectorSetLevel(GetParam()), GetParam()); }
  void TearDown() override { VectorSetLevel(VectorBestLevel()); }
};

INSTANTIATE_TEST_SUITE_P(Levels, AudioConvert, testing::Range(0, VectorBestLevel() + 1),
                         [](const testing::TestParamInfo<int>& level) {
                           return std::string(
                               VectorLevelName(static_cast<VectorLevel>(level.param)));
                         });

TEST_P(AudioConvert, RoundingAndClipping) {
  const float inf = std::numeric_limits<float>::infinity();
  // Expected values from the rule "add 32768.5, truncate toward zero,
  // subtract 32768, clip to 16 bits".
  struct Case {
    float value;
    std::int16_t written;
    bool clipped;
  } cases[] = {
      {1.5f, 2, false},           {2.5f, 3, false},           {-0.5f, 0, false},
      {-1.5f, -1, false},         {-2.5f, -2, false},         {0.49f, 0, false},
      {32767.4f, 32767, false},   {32767.5f, 32767, true},    {-32768.5f, -32768, false},
      {-32769.0f, -32768, false}, {-32769.4f, -32768, false}, {-32769.5f, -32768, true},
      {-32770.0f, -32768, true},  {40000.0f, 32767, true},    {-40000.0f, -32768, true},
      {1e12f, 32767, true},       {-1e12f, -32768, true},     {3e38f, 32767, true},
      {inf, 32767, true},         {-inf, -32768, true},       {std::nanf(""), 0, true},
      {0.0f, 0, false},           {-32768.0f, -32768, false}, {32767.0f, 32767, false},
      {32768.0f, 32767, true},    {-0.0f, 0, false},          {-32771.0f, -32768, true},
  };
  pcmtest::TempDir dir;
  std::string path = dir / "round.au";
  std::vector<float> table;
  std::int64_t clipped = 0;
  for (const Case& c : cases) {
    table.push_back(c.value);
    clipped += c.clipped;
  }
  // The table in one call, behind 0 to 8 values 100.0 and before 16 more:
  // every value meets every lane of the eight-wide groups, always inside
  // the vector loops.
  for (size_t at = 0; at <= 8; ++at) {
    SCOPED_TRACE(testing::Message() << "offset " << at);
    std::vector<float> values(at, 100.0f);
    values.insert(values.end(), table.begin(), table.end());
    values.insert(values.end(), 16, 100.0f);
    CaptureStderr();
    AudioFile* f = AudioOpenWrite(path.c_str(), "au", 1, 8000.0f);
    ASSERT_NE(f, nullptr);
    const float* buf[1] = {values.data()};
    std::int64_t n = static_cast<std::int64_t>(values.size());
    EXPECT_EQ(AudioWriteChannels(f, buf, n), n);
    EXPECT_EQ(AudioGetNumClipped(f), clipped);
    AudioClose(f);
    EXPECT_EQ(GetCapturedStderr(),
              Warning("AudioWriteData: output samples clipped") +
                  Warning("AudioClose: " + std::to_string(clipped) + " samples clipped"));
    std::vector<std::int16_t> got = DataOf(path);
    ASSERT_EQ(got.size(), values.size());
    for (size_t k = 0; k < got.size(); ++k) {
      std::int16_t want = k >= at && k < at + table.size() ? cases[k - at].written : 100;
      EXPECT_EQ(got[k], want) << "value " << values[k] << " at " << k;
    }
  }

  // Each value alone among whole values 100.0 (which alone take the
  // shortcut of the vector loops), in every lane of a run of twelve: an
  // eight-wide group and the plain tail behind it. It is counted exactly
  // when the table says so.
  for (const Case& c : cases) {
    for (size_t at = 0; at < 12; ++at) {
      std::vector<float> values(12, 100.0f);
      values[at] = c.value;
      CaptureStderr();
      AudioFile* f = AudioOpenWrite(path.c_str(), "au", 1, 8000.0f);
      ASSERT_NE(f, nullptr);
      const float* buf[1] = {values.data()};
      AudioWriteChannels(f, buf, 12);
      EXPECT_EQ(AudioGetNumClipped(f), c.clipped ? 1 : 0) << "value " << c.value << " at " << at;
      AudioClose(f);
      GetCapturedStderr();
      std::vector<std::int16_t> got = DataOf(path);
      ASSERT_EQ(got.size(), 12u);
      for (size_t k = 0; k < 12; ++k)
        EXPECT_EQ(got[k], k == at ? c.written : 100) << "value " << c.value << " at " << at;
    }
  }
}

TEST_P(AudioConvert, RoundingSweepAcrossTheWholeRange) {
  // Every quarter step from -33000 to 33000 and the float neighbours of the
  // clipping edges, in one long call and at an odd offset.
  std::vector<float> values;
  for (double v = -33000.0; v <= 33000.0; v += 0.25) values.push_back(static_cast<float>(v));
  for (float edge : {32767.5f, -32768.5f, -32769.5f, 0.5f, -0.5f, 0.49999997f}) {
    values.push_back(std::nextafter(edge, -1e9f));
    values.push_back(edge);
    values.push_back(std::nextafter(edge, 1e9f));
  }
  std::int64_t expectedClipped = 0;
  std::vector<std::int16_t> expected;
  for (float v : values) {
    // Round half up in exact arithmetic; values between -32769.5 and
    // -32768.5 truncate to -32768 without counting.
    double r = std::floor(static_cast<double>(v) + 0.5);
    bool clip = r > 32767.0 || static_cast<double>(v) <= -32769.5;
    expectedClipped += clip;
    expected.push_back(static_cast<std::int16_t>(std::min(32767.0, std::max(-32768.0, r))));
  }
  pcmtest::TempDir dir;
  std::string path = dir / "sweep.au";
  CaptureStderr();
  AudioFile* f = AudioOpenWrite(path.c_str(), "au", 1, 8000.0f);
  const float* first[1] = {values.data()};
  AudioWriteChannels(f, first, 3);
  const float* rest[1] = {values.data() + 3};
  AudioWriteChannels(f, rest, static_cast<std::int64_t>(values.size()) - 3);
  EXPECT_EQ(AudioGetNumClipped(f), expectedClipped);
  AudioClose(f);
  GetCapturedStderr();
  std::vector<std::int16_t> got = DataOf(path);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], expected[k]) << "value " << values[k];
}

// Float from its bit pattern.
float FloatOfBits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

TEST_P(AudioConvert, EveryKindOfValueFollowsTheRule) {
  // Quarter steps over the range, the float neighbours of every rounding and
  // clipping edge, infinities, NaNs of both signs (quiet and signalling),
  // subnormals, the float extremes, and every 65521st bit pattern of all
  // 2^32. Runs of every length modulo eight occur, so the vector loop also
  // leaves remainders.
  std::vector<float> values;
  for (double v = -33000.0; v <= 33000.0; v += 0.25) values.push_back(static_cast<float>(v));
  for (float edge :
       {32767.5f, 32766.5f, -32768.5f, -32769.5f, -32767.5f, 0.5f, -0.5f, -1.0f, 0.0f}) {
    values.push_back(std::nextafter(edge, -1e9f));
    values.push_back(edge);
    values.push_back(std::nextafter(edge, 1e9f));
  }
  for (std::uint32_t bits : {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7F800001u,
                             0xFFBFFFFFu, 0x00000001u, 0x80000001u, 0x7F7FFFFFu, 0xFF7FFFFFu,
                             0x80000000u, 0x4F000000u, 0xCF000000u, 0x4F800000u, 0xCF800000u})
    values.push_back(FloatOfBits(bits));
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521)
    values.push_back(FloatOfBits(static_cast<std::uint32_t>(bits)));
  // Long runs of whole numbers (what a requantiser writes), across both ends
  // of the range, with -0.0 and single outsiders among them.
  for (int v = -32800; v <= 32800; ++v) values.push_back(static_cast<float>(v));
  for (int k = 0; k < 64; ++k) values.push_back(k % 9 == 0 ? -0.0f : static_cast<float>(k - 32));
  for (float outsider : {0.5f, 32768.0f, -32769.0f, FloatOfBits(0x7FC00000u), 1e10f}) {
    for (int k = 0; k < 7; ++k) values.push_back(static_cast<float>(100 * k));
    values.push_back(outsider);
  }
  while (values.size() % 8 != 4) values.push_back(FloatOfBits(0x7FC00001u));

  // The reference: round half up, clip to 16 bits; values from -32769.5
  // (exclusive) to -32768.5 truncate to -32768 without counting; NaN writes 0
  // and counts.
  std::vector<std::int16_t> expected;
  std::vector<int> expectedClip;
  for (float v : values) {
    double d = static_cast<double>(v);
    if (std::isnan(d)) {
      expected.push_back(0);
      expectedClip.push_back(1);
      continue;
    }
    double r = std::floor(d + 0.5);
    expectedClip.push_back(r > 32767.0 || d <= -32769.5 ? 1 : 0);
    expected.push_back(static_cast<std::int16_t>(std::min(32767.0, std::max(-32768.0, r))));
  }

  pcmtest::TempDir dir;
  {
    // One channel, and three channels from per-channel arrays (the same
    // values in file order); a first call of one frame puts every later
    // run at an odd offset.
    for (int nc : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "channels " << nc);
      std::int64_t frames = static_cast<std::int64_t>(values.size()) / nc;
      Channels ch(nc, static_cast<size_t>(frames));
      for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < nc; ++c)
          ch.data[static_cast<size_t>(c)][static_cast<size_t>(i)] =
              values[static_cast<size_t>(i * nc + c)];
      std::string path = dir / "conv.au";
      CaptureStderr();
      AudioFile* f = AudioOpenWrite(path.c_str(), "au", nc, 8000.0f);
      ASSERT_NE(f, nullptr);
      std::vector<const float*> first(ch.ptr.begin(), ch.ptr.end());
      AudioWriteChannels(f, first.data(), 1);
      std::vector<const float*> rest;
      for (float* q : ch.ptr) rest.push_back(q + 1);
      AudioWriteChannels(f, rest.data(), frames - 1);
      std::int64_t clipped = AudioGetNumClipped(f);
      AudioClose(f);
      GetCapturedStderr();
      size_t used = static_cast<size_t>(frames * nc);
      std::int64_t wantClipped = 0;
      for (size_t k = 0; k < used; ++k) wantClipped += expectedClip[k];
      EXPECT_EQ(clipped, wantClipped);
      std::vector<std::int16_t> got = DataOf(path);
      ASSERT_EQ(got.size(), used);
      for (size_t k = 0; k < used; ++k)
        ASSERT_EQ(got[k], expected[k]) << "value " << values[k] << " at " << k;
    }
  }
}

// Reading converts byte pairs to values and values to floats in loops built
// for every level: all 65536 values, in an order that puts each of them
// (-32768, 32767, 0, -1, 0x00FF, 0xFF00 among them) in ever other lanes,
// must come back exactly, per channel for one to three channels and
// interleaved, in reads of sizes that leave the pieces unaligned; and the
// same from a headerless stream with or without the bytes exchanged.
TEST_P(AudioConvert, ReadingGivesEveryValueExactly) {
  std::vector<std::int16_t> values(65536 + 7);
  for (size_t k = 0; k < values.size(); ++k)
    values[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(k * 40503u));
  pcmtest::TempDir dir;
  const std::string bytes = SamplesBE(values);
  for (int nc = 1; nc <= 3; ++nc) {
    SCOPED_TRACE(std::to_string(nc) + " channels");
    const std::string path = dir / "all.au";
    pcmtest::WriteFile(path,
                       AuHeader(8000, std::uint32_t(nc), std::uint32_t(bytes.size())) + bytes);
    const size_t frames = values.size() / size_t(nc);
    AudioFile* f = OpenIn(path);
    ASSERT_NE(f, nullptr);
    Channels ch(nc, frames);
    for (size_t at = 0, step = 1; at < frames; at += step, step = step * 3 + 1) {
      const size_t n = std::min(step, frames - at);
      std::vector<float*> ptr;
      for (int c = 0; c < nc; ++c) ptr.push_back(ch.data[size_t(c)].data() + at);
      ASSERT_EQ(AudioReadChannels(f, ptr.data(), std::int64_t(n)), std::int64_t(n));
    }
    AudioClose(f);
    for (size_t i = 0; i < frames; ++i) {
      for (int c = 0; c < nc; ++c)
        ASSERT_EQ(ch.data[size_t(c)][i], values[i * size_t(nc) + size_t(c)]) << i << " " << c;
    }
    f = OpenIn(path);
    ASSERT_NE(f, nullptr);
    std::vector<float> inter(frames * size_t(nc));
    ASSERT_EQ(AudioReadInterleaved(f, inter.data(), std::int64_t(inter.size())),
              std::int64_t(inter.size()));
    AudioClose(f);
    for (size_t k = 0; k < inter.size(); ++k) ASSERT_EQ(inter[k], values[k]) << k;
  }
  const std::string raw = dir / "all.pcm";
  pcmtest::WriteFile(raw, bytes);
  for (int mode = 0; mode < 4; ++mode) {
    const int nonBlocking = mode / 2, rawMode = 1 + mode % 2;
    SCOPED_TRACE("rawMode " + std::to_string(rawMode) + (nonBlocking ? " descriptor" : " stream"));
    int nc;
    float fs;
    std::int64_t ns;
    CaptureStderr();  // descriptor mode warns that other systems lack it
    AuStream* s = AuOpenReadNB(raw.c_str(), nonBlocking, rawMode, 0, &nc, &fs, &ns, nullptr);
    GetCapturedStderr();
    ASSERT_NE(s, nullptr);
    std::vector<short> got(values.size());
    ASSERT_EQ(AuReadData(s, got.data(), std::int64_t(got.size())), std::int64_t(got.size()));
    AuClose(s);
    for (size_t k = 0; k < got.size(); ++k) {
      const auto v = static_cast<std::uint16_t>(values[k]);
      const auto want = rawMode == 2 ? static_cast<std::uint16_t>(v << 8 | v >> 8) : v;
      ASSERT_EQ(static_cast<std::uint16_t>(got[k]), want) << k;
    }
  }
}

// Positioned reads give the values a read of the whole gives, in any order
// and from any frame, at every level (the bytes are put in order in place,
// every 16-bit value among them); passing on over them leaves the file where
// reading them would have: the next read gets the rest, a frame the file
// ends in and the warning of a file shorter than its header says. The same
// at the stream layer without a header, in both byte orders.
TEST_P(AudioConvert, PositionedReadsGiveWhatAWholeReadGives) {
  std::vector<std::int16_t> values(65536 + 7);
  for (size_t k = 0; k < values.size(); ++k)
    values[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(k * 40503u));
  pcmtest::TempDir dir;
  const std::string bytes = SamplesBE(values);
  const std::string path = dir / "all.au";
  for (int nc = 1; nc <= 3; ++nc) {
    SCOPED_TRACE(std::to_string(nc) + " channels");
    // Declared 4 bytes more than there are; 65543 values leave a frame the
    // file ends in for 2 and 3 channels.
    pcmtest::WriteFile(
        path, AuHeader(8000, std::uint32_t(nc), std::uint32_t(bytes.size() + 4), 40) + bytes);
    const std::int64_t frames = std::int64_t(values.size()) / nc;
    AudioFile* f = OpenIn(path);
    ASSERT_NE(f, nullptr);
    std::vector<short> first(size_t(5 * nc));
    ASSERT_EQ(AudioReadValues(f, first.data(), 5), 5);
    const std::int64_t ahead = AudioPositionedFrames(f);
    ASSERT_EQ(ahead, frames - 5);
    // Pieces from the back to the front, of lengths around the vector
    // loops' steps.
    std::vector<short> got(size_t((ahead + 9) * nc), 7);
    const std::int64_t lengths[] = {1, 7, 16, 33, 4096, 20001};
    std::int64_t end = ahead;
    for (size_t k = 0; end > 0; ++k) {
      const std::int64_t n = std::min(lengths[k % 6], end);
      int error = -1;
      ASSERT_EQ(AudioReadValuesAt(f, end - n, got.data() + (end - n) * nc, n, &error), n);
      EXPECT_EQ(error, 0);
      end -= n;
    }
    for (std::int64_t k = 0; k < ahead * nc; ++k) {
      ASSERT_EQ(got[size_t(k)], values[size_t(5 * nc + k)]) << k;
    }
    // Past the end: the whole frames there are, a last part frame's values
    // kept, zeros behind.
    int error = -1;
    ASSERT_EQ(AudioReadValuesAt(f, ahead - 2, got.data(), 6, &error), 2);
    EXPECT_EQ(error, 0);
    const std::int64_t part = std::int64_t(values.size()) % nc;
    for (std::int64_t k = 0; k < 6 * nc; ++k) {
      const std::int64_t v = (frames - 2) * nc + k;
      EXPECT_EQ(got[size_t(k)], v < std::int64_t(values.size()) ? values[size_t(v)] : 0) << k;
    }
    EXPECT_EQ(part > 0, nc > 1);  // the cases hold a part frame
    // On behind the frames read but three: the read gets those three, the
    // part frame stays in the buffer, the warning counts every value.
    AudioPassFrames(f, ahead - 3);
    EXPECT_EQ(AudioGetCurrentSample(f), frames - 3);
    EXPECT_EQ(AudioReadValuesAt(f, 0, got.data(), 1, &error), 0);  // ended with the pass
    std::vector<short> rest(size_t(10 * nc), 9);
    CaptureStderr();
    EXPECT_EQ(AudioReadValues(f, rest.data(), 10), 3);
    EXPECT_EQ(GetCapturedStderr(), Warning("AuReadData: \"" + path + "\" ends after " +
                                           std::to_string(2 * values.size()) + " of " +
                                           std::to_string(bytes.size() + 4) + " data bytes"));
    for (std::int64_t k = 0; k < 3 * nc + part; ++k) {
      EXPECT_EQ(rest[size_t(k)], values[size_t((frames - 3) * nc + k)]) << k;
    }
    EXPECT_EQ(AudioGetCurrentSample(f), frames);
    // Once the input has ended there is nothing to read positioned.
    EXPECT_EQ(AudioPositionedFrames(f), -1);
    AudioClose(f);
  }
  const std::string raw = dir / "all.pcm";
  pcmtest::WriteFile(raw, bytes + "x");  // an odd last byte, dropped
  for (int rawMode : {1, 2}) {
    SCOPED_TRACE("rawMode " + std::to_string(rawMode));
    int nc;
    float fs;
    std::int64_t ns;
    AuStream* s = AuOpenReadNB(raw.c_str(), 0, rawMode, 0, &nc, &fs, &ns, nullptr);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(AuPositionedValues(s), std::int64_t(values.size()));
    std::vector<short> got(values.size() + 5);
    int error = -1;
    ASSERT_EQ(AuReadValuesAt(s, 0, got.data(), std::int64_t(got.size()), &error),
              std::int64_t(values.size()));
    EXPECT_EQ(error, 0);
    AuClose(s);
    for (size_t k = 0; k < values.size(); ++k) {
      const auto v = static_cast<std::uint16_t>(values[k]);
      const auto want = rawMode == 2 ? static_cast<std::uint16_t>(v << 8 | v >> 8) : v;
      ASSERT_EQ(static_cast<std::uint16_t>(got[k]), want) << k;
    }
  }
}

TEST(AudioWrite, ClippingWarnsOnceAndCountsAtClose) {
  pcmtest::TempDir dir;
  std::string path = dir / "clip.au";
  CaptureStderr();
  AudioFile* f = AudioOpenWrite(path.c_str(), "x.snd", 2, 8000.0f);
  ASSERT_NE(f, nullptr);
  Channels ok(2, 100, 5.0f);
  EXPECT_EQ(AudioWriteChannels(f, ok.ptr.data(), 100), 100);
  EXPECT_EQ(GetCapturedStderr(), "");
  CaptureStderr();
  Channels loud(2, 3, 1.0f);
  loud.data[1][2] = 40000.0f;
  AudioWriteChannels(f, loud.ptr.data(), 3);
  std::string first = GetCapturedStderr();
  CaptureStderr();
  loud.data[0][0] = -50000.0f;
  AudioWriteChannels(f, loud.ptr.data(), 3);
  std::string second = GetCapturedStderr();
  CaptureStderr();
  AudioClose(f);
  std::string atClose = GetCapturedStderr();
  EXPECT_EQ(first, Warning("AudioWriteData: output samples clipped"));
  EXPECT_EQ(second, "");
  EXPECT_EQ(atClose, Warning("AudioClose: 3 samples clipped"));
  std::vector<std::int16_t> got = DataOf(path);
  ASSERT_EQ(got.size(), 212u);
  EXPECT_EQ(got[200 + 5], 32767);
  EXPECT_EQ(got[206], -32768);
  EXPECT_EQ(got[211], 32767);
}

// The status-returning layer: the stream layer's lines and the file
// layer's in the order the named operations print them, nothing printed.
TEST(AudioStatus, WarningsOfBothLayersGoToTheReport) {
  pcmtest::TempDir dir;
  std::string bad = dir / "bad.au";
  pcmtest::WriteFile(bad, AuHeader(8000, 1, 0xFFFFFFFF, 28, 2));
  std::string path = dir / "clip.au";
  audiotest::Collected got;
  int nc;
  float fs;
  std::int64_t ns;
  CaptureStderr();
  EXPECT_EQ(AudioOpenReadStatus(bad.c_str(), &nc, &fs, &ns, &got.report), nullptr);
  EXPECT_EQ(AudioOpenWriteStatus(path.c_str(), "x.wav", 2, 8000.0f, &got.report), nullptr);
  AudioFile* f = AudioOpenWriteStatus(path.c_str(), "x.snd", 2, 8000.0f, &got.report);
  ASSERT_NE(f, nullptr);
  Channels loud(2, 3, 1.0f);
  loud.data[1][2] = 40000.0f;
  loud.data[0][0] = -50000.0f;
  EXPECT_EQ(AudioWriteDataStatus(f, 0, loud.ptr.data(), 3, &got.report), 3);
  EXPECT_EQ(AudioWriteDataStatus(f, 0, loud.ptr.data(), 3, &got.report), 3);
  AudioCloseStatus(f, &got.report);
  f = AudioOpenReadStatus(path.c_str(), &nc, &fs, &ns, &got.report);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(AudioReadDataStatus(f, 0, loud.ptr.data(), 2, &got.report), 2);
  AudioSeekStatus(f, 1, &got.report);
  EXPECT_EQ(AudioGetCurrentSample(f), 2);
  AudioCloseStatus(f, &got.report);
  EXPECT_EQ(GetCapturedStderr(), "");
  const std::vector<std::string> lines = {
      "AuOpenReadNB: Unsupported audio format or header error in \"" + bad + "\"|0",
      "AudioOpenRead: error opening audio file " + bad + "|0",
      "AudioOpenWrite: unkown audio file format \"x.wav\"|0",
      "AudioWriteData: output samples clipped|0",
      "AudioClose: 4 samples clipped|0",
      "AudioSeek: can not seek backward in input stream|0",
  };
  EXPECT_EQ(got.lines, lines);
  EXPECT_EQ(got.report.status, kAuOk);
  std::vector<std::int16_t> data = DataOf(path);
  EXPECT_EQ(data,
            (std::vector<std::int16_t>{-32768, 1, 1, 1, 1, 32767, -32768, 1, 1, 1, 1, 32767}));
}

TEST(AudioRead, CountsValuesAndSilenceAfterTheEnd) {
  pcmtest::TempDir dir;
  std::string path = dir / "in.au";
  std::vector<std::int16_t> values = audiotest::Ramp(2001);
  // Data size 4002 bytes, two channels.
  pcmtest::WriteFile(path, AuHeader(22050, 2, 4002) + SamplesBE(values));
  int nc;
  std::int64_t ns;
  AudioFile* f = OpenIn(path, &nc, &ns);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(nc, 2);
  EXPECT_EQ(ns, 1000);
  EXPECT_EQ(AudioGetNumSample(f), 1000);
  Channels ch(2, 1500, 9.0f);
  // The file holds 1000 frames and half of one more.
  EXPECT_EQ(AudioReadChannels(f, ch.ptr.data(), 1500), 1000);
  for (size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(ch.data[0][i], values[2 * i]) << i;
    ASSERT_EQ(ch.data[1][i], values[2 * i + 1]) << i;
  }
  // The incomplete last frame stays as read; the rest is silence.
  EXPECT_EQ(ch.data[0][1000], values[2000]);
  EXPECT_EQ(ch.data[1][1000], 0.0f);
  for (size_t i = 1001; i < 1500; ++i)
    ASSERT_TRUE(ch.data[0][i] == 0.0f && ch.data[1][i] == 0.0f) << i;
  EXPECT_EQ(AudioGetCurrentSample(f), 1000);
  Channels again(2, 10, 9.0f);
  EXPECT_EQ(AudioReadChannels(f, again.ptr.data(), 10), 0);
  EXPECT_EQ(again.data[0], std::vector<float>(10, 0.0f));
  AudioClose(f);

  // The same through the interleaved form, which counts values.
  f = OpenIn(path);
  std::vector<float> inter(3001, 9.0f);
  EXPECT_EQ(AudioReadInterleaved(f, inter.data(), 3001), 2000);
  for (size_t k = 0; k < 2001; ++k) ASSERT_EQ(inter[k], values[k]) << k;
  for (size_t k = 2001; k < 3000; ++k) ASSERT_EQ(inter[k], 0.0f) << k;
  EXPECT_EQ(inter[3000], 9.0f) << "beyond the whole frames asked for";
  AudioClose(f);
}

TEST(AudioRead, UnknownLengthOnAPipe) {
  std::vector<std::int16_t> values = audiotest::Ramp(3 * 7000);
  audiotest::FedPipe pipe(AuHeader(8000, 3) + SamplesBE(values), {4001, 7}, 0);
  std::int64_t ns;
  AudioFile* f = OpenIn(pipe.path(), nullptr, &ns);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ns, -1);
  Channels ch(3, 6000);
  std::vector<std::int16_t> got;
  std::int64_t n;
  while ((n = AudioReadChannels(f, ch.ptr.data(), 6000)) > 0)
    for (std::int64_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c)
        got.push_back(
            static_cast<std::int16_t>(ch.data[static_cast<size_t>(c)][static_cast<size_t>(i)]));
  EXPECT_EQ(got, values);
  AudioClose(f);
}

// Positioned reads only of an input that is a regular file, read from a
// position at or after its start; a file that has become shorter since
// gives what it still holds, with no error code.
TEST(AudioRead, PositionedReadsWhereTheyCanBe) {
  std::vector<std::int16_t> values = audiotest::Ramp(2 * 3000);
  const std::string image = AuHeader(8000, 2) + SamplesBE(values);
  pcmtest::TempDir dir;
  const std::string path = dir / "in.au";
  pcmtest::WriteFile(path, image);
  short buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  int error = -1;
  {
    audiotest::FedPipe pipe(image, {}, 0);
    AudioFile* f = OpenIn(pipe.path());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(AudioPositionedFrames(f), -1);
    EXPECT_EQ(AudioReadValuesAt(f, 0, buf, 4, &error), 0);
    EXPECT_EQ(error, 0);
    AudioClose(f);
  }
  AudioFile* out = AudioOpenWrite((dir / "out.au").c_str(), "au", 2, 8000.0f);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(AudioPositionedFrames(out), -1);
  AudioClose(out);
  AudioFile* f = OpenIn(path);
  ASSERT_NE(f, nullptr);
  AudioSeek(f, -3);
  EXPECT_EQ(AudioPositionedFrames(f), -1);
  AudioSeek(f, 0);
  ASSERT_EQ(AudioPositionedFrames(f), 3000);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(image.size() - 2 * 2 * 2998 - 2)), 0);
  EXPECT_EQ(AudioReadValuesAt(f, 0, buf, 4, &error), 1);
  EXPECT_EQ(error, 0);
  const short want[8] = {values[0], values[1], values[2], 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(buf, buf + 8, want));
  EXPECT_EQ(AudioReadValuesAt(f, 5, buf, 4, &error), 0);
  // Frames no file can hold fail, without overflowing the offsets.
  EXPECT_EQ(AudioReadValuesAt(f, INT64_MAX / 2, buf, 4, &error), 0);
  EXPECT_EQ(error, EINVAL);
  AudioClose(f);
}

// A read without a buffer skips: the same result, position and input
// consumed as a read into a buffer, on a pipe as on a file, with the leading
// silence before the start taken without input.
TEST(AudioRead, WithoutABufferSkips) {
  std::vector<std::int16_t> values = audiotest::Ramp(3 * 20000 + 2);
  const std::string image = AuHeader(8000, 3) + SamplesBE(values);
  pcmtest::TempDir dir;
  const std::string path = dir / "in.au";
  pcmtest::WriteFile(path, image);
  for (bool usePipe : {false, true}) {
    SCOPED_TRACE(usePipe ? "pipe" : "file");
    audiotest::FedPipe pipe(image, {4001, 7}, 0);
    AudioFile* f = OpenIn(usePipe ? pipe.path() : path);
    ASSERT_NE(f, nullptr);
    AudioSeek(f, -5);
    // Steps across the 16384-value pieces, and past the end.
    const std::int64_t steps[] = {3, 5, 6000, 7000, 1, 7000, 0, 10};
    const std::int64_t covered[] = {3, 5, 6000, 7000, 1, 6995, 0, 0};
    std::int64_t position = -5;
    for (size_t k = 0; k < sizeof steps / sizeof steps[0]; ++k) {
      EXPECT_EQ(AudioReadChannels(f, nullptr, steps[k]), covered[k]) << k;
      position += covered[k];
      EXPECT_EQ(AudioGetCurrentSample(f), position) << k;
      if (k == 2) {
        // What follows the skipped part is what a read finds there.
        Channels ch(3, 1);
        EXPECT_EQ(AudioReadChannels(f, ch.ptr.data(), 1), 1);
        ++position;
        for (int c = 0; c < 3; ++c)
          EXPECT_EQ(ch.data[static_cast<size_t>(c)][0], values[3 * 6003 + static_cast<size_t>(c)]);
      }
    }
    EXPECT_EQ(position, 20000);
    AudioClose(f);
  }
}

// The 16-bit values as read give what the interleaved float read gives,
// value for value, with the same results, positions and warning, from a
// file whose data end inside a frame and short of their declared size and
// from a pipe in uneven pieces: leading silence before the start, requests
// across the stream layer's blocks, the partial last frame kept, silence
// behind it, nothing after the end.
TEST(AudioRead, ValuesAsTheInterleavedReadGivesThem) {
  std::vector<std::int16_t> values = audiotest::Ramp(3 * 30000 + 2);
  values[5] = -32768;
  values[6] = 32767;
  // Declared 2 bytes more than there are.
  const std::string image =
      AuHeader(8000, 3, static_cast<std::uint32_t>(2 * values.size() + 2)) + SamplesBE(values);
  pcmtest::TempDir dir;
  const std::string path = dir / "in.au";
  pcmtest::WriteFile(path, image);
  const std::int64_t steps[] = {4, 1, 20000, 3, 12000, 5};
  // Each read's result, position, warning text and values (as floats; the
  // value after the request's end must stay untouched).
  struct Read {
    std::int64_t values, position;
    std::string text;
    std::vector<float> data;
    bool operator==(const Read&) const = default;
  };
  auto readAll = [&](const std::string& name, bool asValues) {
    std::vector<Read> reads;
    AudioFile* f = OpenIn(name);
    if (f == nullptr) return reads;
    AudioSeek(f, -5);
    for (std::int64_t step : steps) {
      Read r;
      r.data.assign(static_cast<size_t>(3 * step + 1), 9.0f);
      std::vector<short> v(r.data.size(), 9);
      CaptureStderr();
      r.values = asValues ? 3 * AudioReadValues(f, v.data(), step)
                          : AudioReadInterleaved(f, r.data.data(), 3 * step);
      r.text = GetCapturedStderr();
      r.position = AudioGetCurrentSample(f);
      if (asValues) std::copy(v.begin(), v.end(), r.data.begin());
      reads.push_back(r);
    }
    AudioClose(f);
    return reads;
  };
  for (bool usePipe : {false, true}) {
    SCOPED_TRACE(usePipe ? "pipe" : "file");
    std::vector<Read> want, got;
    {
      audiotest::FedPipe pipe(image, {4001, 7}, 0);
      want = readAll(usePipe ? pipe.path() : path, false);
    }
    {
      audiotest::FedPipe pipe(image, {333, 65536}, 0);
      got = readAll(usePipe ? pipe.path() : path, true);
    }
    ASSERT_EQ(want.size(), sizeof steps / sizeof steps[0]);
    EXPECT_EQ(want.back().position, 30000);
    EXPECT_NE(want[4].text, "");
    EXPECT_TRUE(got == want);
  }
}

TEST(AudioPositions, BeforeTheStartOnInput) {
  pcmtest::TempDir dir;
  std::string path = dir / "in.au";
  std::vector<std::int16_t> values = audiotest::Ramp(200);
  pcmtest::WriteFile(path, AuHeader(8000, 2) + SamplesBE(values));
  AudioFile* f = OpenIn(path);
  AudioSeek(f, -10);
  EXPECT_EQ(AudioGetCurrentSample(f), -10);
  Channels ch(2, 20, 9.0f);
  EXPECT_EQ(AudioReadChannels(f, ch.ptr.data(), 4), 4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ch.data[0][i] == 0.0f && ch.data[1][i] == 0.0f);
  EXPECT_EQ(AudioGetCurrentSample(f), -6);
  EXPECT_EQ(AudioReadChannels(f, ch.ptr.data(), 20), 20);
  for (size_t i = 0; i < 20; ++i) {
    float left = i < 6 ? 0.0f : values[2 * (i - 6)];
    float right = i < 6 ? 0.0f : values[2 * (i - 6) + 1];
    EXPECT_EQ(ch.data[0][i], left) << i;
    EXPECT_EQ(ch.data[1][i], right) << i;
  }
  EXPECT_EQ(AudioGetCurrentSample(f), 14);
  // Forward skips input; backward is refused and changes nothing.
  AudioSeek(f, 50);
  CaptureStderr();
  AudioSeek(f, 20);
  EXPECT_EQ(GetCapturedStderr(), Warning("AudioSeek: can not seek backward in input stream"));
  EXPECT_EQ(AudioGetCurrentSample(f), 50);
  EXPECT_EQ(AudioReadChannels(f, ch.ptr.data(), 1), 1);
  EXPECT_EQ(ch.data[0][0], values[100]);
  // A skip past the end still sets the position.
  AudioSeek(f, 5000);
  EXPECT_EQ(AudioGetCurrentSample(f), 5000);
  EXPECT_EQ(AudioReadChannels(f, ch.ptr.data(), 3), 0);
  AudioClose(f);

  // While nothing was transferred, a seek forward starts from the file start.
  f = OpenIn(path);
  AudioSeek(f, -30);
  AudioSeek(f, 3);
  EXPECT_EQ(AudioGetCurrentSample(f), 3);
  EXPECT_EQ(AudioReadChannels(f, ch.ptr.data(), 1), 1);
  EXPECT_EQ(ch.data[1][0], values[7]);
  AudioClose(f);
}

TEST(AudioPositions, BeforeTheStartAndSeekOnOutput) {
  pcmtest::TempDir dir;
  std::string path = dir / "out.au";
  AudioFile* f = AudioOpenWrite(path.c_str(), ".AU", 2, 8000.0f);
  ASSERT_NE(f, nullptr);
  AudioSeek(f, -10);
  Channels ch(2, 20);
  for (size_t i = 0; i < 20; ++i) {
    ch.data[0][i] = static_cast<float>(100 + i);
    ch.data[1][i] = -static_cast<float>(100 + i);
  }
  EXPECT_EQ(AudioWriteChannels(f, ch.ptr.data(), 4), 4);
  EXPECT_EQ(AudioGetCurrentSample(f), -6);
  EXPECT_EQ(AudioWriteChannels(f, ch.ptr.data(), 20), 20);
  EXPECT_EQ(AudioGetCurrentSample(f), 14);
  AudioSeek(f, 14);
  AudioSeek(f, 16);
  AudioClose(f);
  std::vector<std::int16_t> expected;
  for (int i = 6; i < 20; ++i) {
    expected.push_back(static_cast<std::int16_t>(100 + i));
    expected.push_back(static_cast<std::int16_t>(-(100 + i)));
  }
  for (int k = 0; k < 4; ++k) expected.push_back(0);
  EXPECT_EQ(DataOf(path), expected);
  EXPECT_EQ(pcmtest::GetBE32(pcmtest::ReadFile(path), 8), 32u * 2);

  f = AudioOpenWrite(path.c_str(), "au", 1, 8000.0f);
  AudioSeek(f, 100);
  AudioClose(f);
  EXPECT_EQ(DataOf(path), std::vector<std::int16_t>(100, 0));
}

TEST(AudioLayouts, InterleavedAndPerChannelWriteTheSameFile) {
  pcmtest::TempDir dir;
  // Three channels, more than one internal piece; and a count of channels
  // larger than a piece, where frames straddle the pieces.
  for (int nc : {3, 20000}) {
    SCOPED_TRACE(nc);
    std::int64_t frames = nc == 3 ? 9000 : 3;
    std::vector<float> inter(static_cast<size_t>(nc * frames));
    Channels ch(nc, static_cast<size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i)
      for (int c = 0; c < nc; ++c) {
        float v = static_cast<float>((i * 131 + c * 17) % 60001 - 30000);
        inter[static_cast<size_t>(i * nc + c)] = v;
        ch.data[static_cast<size_t>(c)][static_cast<size_t>(i)] = v;
      }
    std::string a = dir / "a.au", b = dir / "b.au";
    AudioFile* fa = AudioOpenWrite(a.c_str(), "au", nc, 48000.0f);
    EXPECT_EQ(
        AudioWriteInterleaved(fa, inter.data(), static_cast<std::int64_t>(inter.size()) + nc - 1),
        frames);
    AudioClose(fa);
    AudioFile* fb = AudioOpenWrite(b.c_str(), "au", nc, 48000.0f);
    EXPECT_EQ(AudioWriteChannels(fb, ch.ptr.data(), frames), frames);
    AudioClose(fb);
    std::vector<std::int16_t> want(inter.begin(), inter.end());
    EXPECT_TRUE(DataOf(a) == want);
    EXPECT_TRUE(DataOf(b) == want);
    // Read back both ways.
    AudioFile* in = OpenIn(a);
    Channels back(nc, static_cast<size_t>(frames), 9.0f);
    EXPECT_EQ(AudioReadChannels(in, back.ptr.data(), frames), frames);
    EXPECT_TRUE(back.data == ch.data);
    AudioClose(in);
    in = OpenIn(b);
    std::vector<float> backInter(inter.size(), 9.0f);
    EXPECT_EQ(
        AudioReadInterleaved(in, backInter.data(), static_cast<std::int64_t>(backInter.size())),
        static_cast<std::int64_t>(inter.size()));
    EXPECT_TRUE(backInter == inter);
    AudioClose(in);
  }
}

// Lines of text that start with prefix.
std::string LinesStarting(const std::string& text, const std::string& prefix) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(at, prefix.size(), prefix) == 0) out += text.substr(at, end - at);
    at = end;
  }
  return out;
}

TEST(AudioLayouts, PiecesOf16384ValuesWhateverTheChannelCount) {
  // Three channels and a position one frame before the start: the request's
  // values are moved in pieces of 16384 from the first one inside the file,
  // so pieces begin in the middle of a frame. The stream layer's traces show
  // each piece.
  pcmtest::TempDir dir;
  std::string path = dir / "pieces.au";
  const int nc = 3;
  const std::int64_t frames = 6000;
  Channels ch(nc, static_cast<size_t>(frames));
  for (std::int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < nc; ++c)
      ch.data[static_cast<size_t>(c)][static_cast<size_t>(i)] =
          static_cast<float>((i * 131 + c * 17) % 60001 - 30000);
  CaptureStderr();
  AuInit(2);
  AudioFile* f = AudioOpenWrite(path.c_str(), "au", nc, 8000.0f);
  ASSERT_NE(f, nullptr);
  AudioSeek(f, -1);
  EXPECT_EQ(AudioWriteChannels(f, ch.ptr.data(), frames), frames);
  AudioClose(f);
  f = OpenIn(path);
  ASSERT_NE(f, nullptr);
  AudioSeek(f, -1);
  Channels back(nc, static_cast<size_t>(frames), 9.0f);
  EXPECT_EQ(AudioReadChannels(f, back.ptr.data(), frames), frames);
  AudioClose(f);
  AuInit(0);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(LinesStarting(err, "AuWriteData:"),
            "AuWriteData: numSample=16384\nAuWriteData: numSample=1613\n");
  EXPECT_EQ(LinesStarting(err, "AuReadData:"),
            "AuReadData: numSample=16384\nAuReadData: numSample=1613\n");

  // The file holds frames 1 to 5999; read back from position -1 they return
  // to their places behind one frame of silence.
  std::vector<std::int16_t> want;
  for (std::int64_t i = 1; i < frames; ++i)
    for (int c = 0; c < nc; ++c)
      want.push_back(
          static_cast<std::int16_t>(ch.data[static_cast<size_t>(c)][static_cast<size_t>(i)]));
  EXPECT_TRUE(DataOf(path) == want);
  for (int c = 0; c < nc; ++c) {
    ch.data[static_cast<size_t>(c)][0] = 0.0f;
    EXPECT_TRUE(back.data[static_cast<size_t>(c)] == ch.data[static_cast<size_t>(c)])
        << "channel " << c;
  }
}

TEST(AudioOpenWrite, FormatSuffixes) {
  pcmtest::TempDir dir;
  std::string path = dir / "f";
  for (const char* format : {".AU", "x.snd", "mau", "au", "A.SnD"}) {
    AudioFile* f = AudioOpenWrite(path.c_str(), format, 1, 8000.0f);
    EXPECT_NE(f, nullptr) << format;
    if (f) AudioClose(f);
  }
  for (const char* format : {".wav", "sound", "", "a.u"}) {
    CaptureStderr();
    EXPECT_EQ(AudioOpenWrite(path.c_str(), format, 1, 8000.0f), nullptr) << format;
    EXPECT_EQ(GetCapturedStderr(),
              Warning(std::string("AudioOpenWrite: unkown audio file format \"") + format + "\""));
  }
  EXPECT_EQ(AudioHasSuffix("x.AU", "au"), 1);
  EXPECT_EQ(AudioHasSuffix("x.au", "AU"), 0);
  EXPECT_EQ(AudioHasSuffix("u", "au"), 0);
  // Standard output takes any format, even an empty one.
  auto r = pcmtest::Run(pcmtest::BinPath("audio_driver"), {"format", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 28u);
  EXPECT_EQ(r.err, "");

  CaptureStderr();
  EXPECT_EQ(AudioOpenWrite("/nonexistent/o.au", "au", 1, 8000.0f), nullptr);
  EXPECT_EQ(GetCapturedStderr(),
            Warning("AuOpenWriteNB: Can not open \"/nonexistent/o.au\"") +
                Warning("AudioOpenWrite: error opening audio file /nonexistent/o.au"));
  CaptureStderr();
  EXPECT_EQ(OpenIn("/nonexistent/i.au"), nullptr);
  EXPECT_EQ(GetCapturedStderr(),
            Warning("AuOpenReadNB: Can not open \"/nonexistent/i.au\"") +
                Warning("AudioOpenRead: error opening audio file /nonexistent/i.au"));
}

TEST(AudioOpenWrite, NoChannelsWritesNothingAfterTheHeader) {
  pcmtest::TempDir dir;
  std::string path = dir / "zero.au";
  AudioFile* f = AudioOpenWrite(path.c_str(), "au", 0, 8000.0f);
  ASSERT_NE(f, nullptr);
  Channels ch(1, 10, 1.0f);
  EXPECT_EQ(AudioWriteChannels(f, ch.ptr.data(), 10), 10);
  EXPECT_EQ(AudioWriteInterleaved(f, ch.data[0].data(), 10), 0);
  AudioSeek(f, 100);
  AudioClose(f);
  std::string image = pcmtest::ReadFile(path);
  EXPECT_EQ(image.size(), 28u);
  EXPECT_EQ(pcmtest::GetBE32(image, 8), 0u);
  EXPECT_EQ(pcmtest::GetBE32(image, 20), 0u);
}

TEST(AudioInit, TracesOnStandardOutput) {
  testing::internal::CaptureStdout();
  AudioInit("16bit", 0, 1);
  AudioInit(nullptr, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "AudioInit: formatString=\"16bit\"\n"
            "AudioInit: debugLevel=1\n"
            "AudioInit: only 16 bit .au format supported\n");
}

// Samples k of channel c: a pattern that reaches both ends of the range.
float Pattern(std::int64_t k, int c) {
  return static_cast<float>((k * 2459 + c * 7001) % 65536 - 32768);
}

TEST(AudioSox, FilesWrittenHereAreReadBySox) {
  PCM_REQUIRE_TOOL("sox");
  PCM_REQUIRE_TOOL("soxi");
  pcmtest::TempDir dir;
  struct Case {
    int numChannel;
    int rate;
  } cases[] = {{1, 8000}, {2, 44100}, {3, 11025}, {6, 48000}, {8, 22050}, {10, 96000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.numChannel) + " channels at " + std::to_string(c.rate));
    std::string path = dir / "out.au";
    std::int64_t frames = 5000 + c.numChannel;
    Channels ch(c.numChannel, static_cast<size_t>(frames));
    std::string expected;
    for (std::int64_t k = 0; k < frames; ++k)
      for (int n = 0; n < c.numChannel; ++n) {
        ch.data[static_cast<size_t>(n)][static_cast<size_t>(k)] = Pattern(k, n);
        pcmtest::PutBE16(
            expected,
            static_cast<std::uint32_t>(static_cast<std::int32_t>(Pattern(k, n))) & 0xFFFF);
      }
    AudioFile* f = AudioOpenWrite(path.c_str(), "au", c.numChannel, static_cast<float>(c.rate));
    // Two calls, to cross a block boundary at an odd place.
    AudioWriteChannels(f, ch.ptr.data(), 777);
    std::vector<const float*> rest;
    for (auto& d : ch.data) rest.push_back(d.data() + 777);
    AudioWriteChannels(f, rest.data(), frames - 777);
    AudioClose(f);
    auto soxi = [&](const char* flag) {
      auto r = pcmtest::Run(pcmtest::FindTool("soxi"), {flag, path});
      EXPECT_EQ(r.status, 0) << r.err;
      return r.out;
    };
    EXPECT_EQ(soxi("-r"), std::to_string(c.rate) + "\n");
    EXPECT_EQ(soxi("-c"), std::to_string(c.numChannel) + "\n");
    EXPECT_EQ(soxi("-b"), "16\n");
    EXPECT_EQ(soxi("-e"), "Signed Integer PCM\n");
    EXPECT_EQ(soxi("-s"), std::to_string(frames) + "\n");
    auto raw = pcmtest::Run(pcmtest::FindTool("sox"),
                            {path, "-t", "raw", "-e", "signed", "-b", "16", "-B", "-"});
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_TRUE(raw.out == expected) << "samples differ";
  }
}

TEST(AudioSox, FilesWrittenBySoxAreReadHere) {
  PCM_REQUIRE_TOOL("sox");
  pcmtest::TempDir dir;
  const int nc = 2;
  const std::int64_t frames = 12345;
  std::string raw;
  for (std::int64_t k = 0; k < frames; ++k)
    for (int c = 0; c < nc; ++c)
      pcmtest::PutBE16(
          raw, static_cast<std::uint32_t>(static_cast<std::int32_t>(Pattern(k, c))) & 0xFFFF);
  pcmtest::WriteFile(dir / "in.raw", raw);
  const std::vector<std::string> rawIn = {"-t", "raw",    "-r", "32000", "-c", "2",
                                          "-e", "signed", "-b", "16",    "-B"};
  // A file SoX can size, and a stream SoX writes without knowing its size.
  std::vector<std::string> toFile = rawIn;
  toFile.insert(toFile.end(), {dir / "in.raw", dir / "sox.au"});
  auto r = pcmtest::Run(pcmtest::FindTool("sox"), toFile);
  ASSERT_EQ(r.status, 0) << r.err;
  pcmtest::RunOptions piped;
  piped.stdinData = raw;
  std::vector<std::string> toPipe = rawIn;
  toPipe.insert(toPipe.end(), {"-", "-t", "au", "-"});
  r = pcmtest::Run(pcmtest::FindTool("sox"), toPipe, piped);
  ASSERT_EQ(r.status, 0) << r.err;
  pcmtest::WriteFile(dir / "soxpipe.au", r.out);
  pcmtest::AuInfo fileInfo = pcmtest::ParseAu(pcmtest::ReadFile(dir / "sox.au"));
  EXPECT_GT(fileInfo.headerSize, 28u) << "SoX writes an info field";
  EXPECT_EQ(pcmtest::ParseAu(r.out).dataSize, 0xFFFFFFFFu)
      << "SoX on a pipe leaves the size unknown";

  struct Source {
    std::string name;
    std::int64_t numSample;
    std::string image;
  } sources[] = {
      {"sox.au", frames, pcmtest::ReadFile(dir / "sox.au")},
      {"soxpipe.au", frames, r.out},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    for (bool throughPipe : {false, true}) {
      audiotest::FedPipe pipe(s.image);
      std::string path = throughPipe ? pipe.path() : dir / s.name;
      int gotChannels;
      std::int64_t gotSamples;
      AudioFile* f = OpenIn(path, &gotChannels, &gotSamples);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(gotChannels, nc);
      bool sized = !(s.name == "soxpipe.au" && throughPipe);
      EXPECT_EQ(gotSamples, sized ? s.numSample : -1);
      Channels ch(nc, static_cast<size_t>(frames + 10), 9.0f);
      EXPECT_EQ(AudioReadChannels(f, ch.ptr.data(), frames + 10), frames);
      for (std::int64_t k = 0; k < frames; ++k)
        for (int c = 0; c < nc; ++c)
          ASSERT_EQ(ch.data[static_cast<size_t>(c)][static_cast<size_t>(k)], Pattern(k, c))
              << k << " " << c;
      AudioClose(f);
    }
  }
}

}  // namespace
