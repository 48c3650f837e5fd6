// Sample values sigmak writes, compared bit for bit with values computed in
// the test from the synthesis formulas (reference.h), plus literal values
// that pin the reference itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bytes.h"
#include "process.h"
#include "reference.h"

namespace {

using pcmtest::ParseAu;
using pcmtest::ParseBE;
using sigmaktest::RefLine;
using sigmaktest::RefRender;
using sigmaktest::RefSeg;
using sigmaktest::RefSettings;

struct Generated {
  pcmtest::AuInfo au;
  std::vector<std::int16_t> samples;
  std::string err;
  int status;
};

// Runs sigmak writing to standard output with the settings and lines.
Generated Generate(const std::vector<RefSeg>& lines, const RefSettings& set,
                   std::vector<std::string> extra = {}) {
  char buf[64];
  std::vector<std::string> args = {"-o", "-"};
  auto sw = [&](const char* name, double v) {
    std::snprintf(buf, sizeof buf, "%.17g", v);
    args.push_back(name);
    args.push_back(buf);
  };
  sw("-s", set.sampFreq);
  sw("-c", set.numChan);
  sw("-a", set.amplFact);
  sw("-ts", set.start);
  if (set.duration >= 0) sw("-td", set.duration);
  for (const RefSeg& l : lines) args.push_back(RefLine(l));
  args.insert(args.end(), extra.begin(), extra.end());
  pcmtest::RunResult r = pcmtest::Run(pcmtest::ProgramPath("sigmak"), args);
  Generated g;
  g.status = r.status;
  g.err = r.err;
  g.au = ParseAu(r.out);
  g.samples = ParseBE(g.au.data);
  return g;
}

// Reports the first differing index rather than a whole-vector dump.
void ExpectSameSamples(const std::vector<std::int16_t>& got, const std::vector<std::int16_t>& want,
                       const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << what << ": first difference at value " << i;
}

struct Literal {
  size_t index;
  std::int16_t value;
};

struct SampleCase {
  const char* name;
  RefSettings set;
  std::vector<RefSeg> lines;
  std::vector<Literal> literals;  // values known from the waveform definitions
};

RefSettings At8192(int channels = 1, double duration = 0.125) {
  RefSettings s;
  s.sampFreq = 8192;
  s.numChan = channels;
  s.duration = duration;
  return s;
}

TEST(SigmakSamples, MatchFormulasBitForBit) {
  const std::vector<SampleCase> cases = {
      {"sine",
       At8192(),
       {{'s', 0, 1, 1024, 1024, 0, {1, 1}}},
       {{0, 0}, {1, 23170}, {2, 32767}, {4, 0}, {6, -32767}, {8, 0}}},
      {"sine start phase 90",
       At8192(),
       {{'s', 0, 1, 1024, 1024, 90, {1, 1}}},
       {{0, 32767}, {4, -32767}}},
      {"rising saw",
       At8192(),
       {{'u', 0, 1, 1024, 1024, 0, {1, 1}}},
       {{0, -32767}, {1, -24575}, {4, 0}, {7, 24575}, {8, -32767}}},
      {"triangle",
       At8192(),
       {{'t', 0, 1, 1024, 1024, 0, {1, 1}}},
       {{0, -32767}, {1, -16383}, {2, 0}, {3, 16384}, {4, 32767}, {6, 0}, {8, -32767}}},
      {"square",
       At8192(),
       {{'q', 0, 1, 1024, 1024, 0, {1, 1}}},
       {{0, 32767}, {3, 32767}, {4, -32767}, {7, -32767}, {8, 32767}}},
      {"pulse",
       At8192(),
       {{'p', 0, 1, 1024, 1024, 0, {1, 1}}},
       {{0, 0}, {1, 0}, {7, 0}, {8, 32767}, {9, 0}, {16, 32767}, {24, 32767}}},
      {"negative frequency sine",
       At8192(),
       {{'s', 0, 1, -1024, -1024, 0, {1, 1}}},
       {{1, -23170}, {2, -32767}}},
      {"negative frequency pulse",
       At8192(),
       {{'p', 0, 1, -1024, -1024, 0, {1, 1}}},
       {{0, 0}, {1, 32767}, {2, 0}, {9, 32767}}},
      {"amplitude ramp",
       At8192(1, 1),
       {{'q', 0, 1, 1024, 1024, 0, {0, 1}}},
       {{0, 0}, {4096, 16384}}},
      {"segment active from ts, not at ts + td",
       At8192(1, 0.01),
       {{'q', 0.0009765625, 0.001953125, 1024, 1024, 0, {1, 1}}},
       {{0, 0}, {7, 0}, {8, 32767}, {23, -32767}, {24, 0}}},
      {"Hz sweep", At8192(1, 0.5), {{'s', 0, 0.5, 100, 3000, 0, {0.9, 0.9}}}, {{0, 0}}},
      {"MIDI sweep", At8192(1, 0.5), {{'S', 0, 0.5, 60, 84, 30, {0.8, 0.2}}}, {{0, 13107}}},
      {"two overlapping segments",
       At8192(1, 0.25),
       {{'s', 0, 0.2, 440, 440, 0, {0.5, 0.5}}, {'t', 0.05, 0.2, 1000, 1000, 45, {0.3, 0.3}}},
       {}},
      {"three-channel amplitude ramp",
       At8192(3, 0.25),
       {{'u', 0, 0.25, 300, 300, 0, {0, 1, 1, 0, 0.5, 0.25}}},
       {{0, 0}, {1, -32767}, {2, -16383}}},
      {"channel beyond the pairs of a line gets 0",
       At8192(2, 0.01),
       {{'q', 0, 1, 1024, 1024, 0, {1, 1}}},
       {{0, 32767}, {1, 0}, {2, 32767}, {3, 0}}},
      {"ramp of a start amplitude alone",
       At8192(2, 0.25),
       {{'q', 0, 0.25, 1024, 1024, 0, {1, 1, 0.5}}},
       {{1, 16384}}},
      {"noise shared by two channels",
       At8192(2, 0.125),
       {{'n', 0, 1, 0, 0, 0, {1, 1, 0.5, 0.5}}},
       // (1103527590 / 2147483647 - 0.5) * 2 * 32767 = 908.96...; half 454.48...
       {{0, 909}, {1, 454}}},
      {"two noise segments draw in list order",
       At8192(1, 0.01),
       {{'n', 0, 1, 0, 0, 0, {0.5, 0.5}}, {'n', 0, 1, 0, 0, 0, {0.25, 0.25}}},
       {}},
      {"start time shifts the time axis",
       [] {
         RefSettings s = At8192(1, 0.01);
         s.start = 0.5;
         return s;
       }(),
       {{'u', 0, 1, 1024, 1024, 0, {1, 1}}},
       {{0, -32767}, {1, -24575}}},
  };
  for (const SampleCase& c : cases) {
    Generated g = Generate(c.lines, c.set);
    ASSERT_EQ(g.status, 0) << c.name << "\n" << g.err;
    EXPECT_EQ(g.err, "") << c.name;
    EXPECT_EQ(g.au.rate, static_cast<std::uint32_t>(c.set.sampFreq)) << c.name;
    EXPECT_EQ(g.au.channels, static_cast<std::uint32_t>(c.set.numChan)) << c.name;
    std::vector<std::int16_t> want = RefRender(c.lines, c.set);
    ExpectSameSamples(g.samples, want, c.name);
    for (const Literal& l : c.literals) {
      ASSERT_LT(l.index, want.size()) << c.name;
      EXPECT_EQ(want[l.index], l.value) << c.name << ": reference at " << l.index;
    }
  }
}

TEST(SigmakSamples, NoiseHalvedOnSecondChannelEverywhere) {
  std::vector<RefSeg> lines = {{'n', 0, 1, 0, 0, 0, {1, 1, 0.5, 0.5}}};
  Generated g = Generate(lines, At8192(2, 1), {"-a", "1024"});
  ASSERT_EQ(g.status, 0) << g.err;
  ASSERT_EQ(g.samples.size(), 2u * 8192u);
  int maxAbs = 0;
  // At amplitude factor 1024 the second channel is the first halved, within
  // the rounding of each to an integer.
  for (size_t k = 0; k < g.samples.size(); k += 2) {
    EXPECT_LE(std::abs(g.samples[k] - 2 * g.samples[k + 1]), 1) << k;
    maxAbs = std::max(maxAbs, std::abs(static_cast<int>(g.samples[k])));
  }
  EXPECT_LE(maxAbs, 1024);
  EXPECT_GT(maxAbs, 1000);  // uniform over [-1, 1]: the peak comes close
}

TEST(SigmakSamples, OverlappingFullScaleSegmentsClipWithWarnings) {
  std::vector<RefSeg> lines = {{'s', 0, 1, 1024, 1024, 90, {1, 1}},
                               {'s', 0, 1, 1024, 1024, 90, {1, 1}}};
  RefSettings set = At8192(1, 0.125);
  Generated g = Generate(lines, set);
  ASSERT_EQ(g.status, 0);
  long clipped = 0;
  std::vector<std::int16_t> want = RefRender(lines, set, &clipped);
  ExpectSameSamples(g.samples, want, "clipped sum");
  // Of every 8 phases 0.25, 0.375, ... only the two zero crossings stay
  // within 16 bits when doubled.
  EXPECT_EQ(clipped, 768);
  EXPECT_EQ(want[0], 32767);
  EXPECT_EQ(want[4], -32768);
  EXPECT_EQ(g.err,
            "sigmak: WARNING: AudioWriteData: output samples clipped\n"
            "sigmak: WARNING: AudioClose: 768 samples clipped\n");
}

TEST(SigmakSamples, SameCommandSameBytes) {
  std::vector<std::string> args = {"-o",
                                   "-",
                                   "-c",
                                   "2",
                                   "-s",
                                   "44100",
                                   "s 0 0.5 100 9000 0 0.7 0.1 0.1 0.7",
                                   "n 0.2 0.5 0.1 0.1 0.2 0",
                                   "P 0.1 0.3 60 72 0 0.5 0.5",
                                   "T 0.3 0.4 40 90 33 0.3 0.3 0.3 0.3"};
  pcmtest::RunResult a = pcmtest::Run(pcmtest::ProgramPath("sigmak"), args);
  pcmtest::RunResult b = pcmtest::Run(pcmtest::ProgramPath("sigmak"), args);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out.size(), 28u + 2u * 2u * 30870u);  // 0.7 s at 44100 Hz
  EXPECT_TRUE(a.out == b.out);
}

// Two commands whose samples depended on the processor while the C library's
// sin and exp decided them: glibc's FMA and non-FMA variants (the tunable
// switches the FMA ones off) gave 20001 or 20000 at sample 0 of the first and
// another frequency for note 82.47 in the second. Both runs must give the
// same bytes, and those must be the correctly rounded reference's.
TEST(SigmakSamples, SameBytesWithAndWithoutTheLibrarysFmaVariants) {
  struct Case {
    RefSettings set;
    RefSeg line;
  };
  RefSettings first;
  first.sampFreq = 48000;
  first.amplFact = 31049.42757442957;
  first.duration = 0.01;
  RefSettings second;
  second.sampFreq = 44100;
  const Case cases[] = {
      {first, {'s', 0, 1, 1000, 1000, 40.1020, {1, 1}}},
      {second, {'S', 0, 60, 82.47, 82.47, 0, {0.9, 0.9}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-o", "-"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", c.set.sampFreq);
    args.insert(args.end(), {"-s", buf});
    if (c.set.amplFact != 32767.0) {
      std::snprintf(buf, sizeof buf, "%.17g", c.set.amplFact);
      args.insert(args.end(), {"-a", buf});
    }
    if (c.set.duration >= 0) args.insert(args.end(), {"-td", "0.01"});
    args.push_back(RefLine(c.line));
    // 2.6 M samples: under an emulator on a busy machine this takes far
    // longer than the harness's default limit.
    pcmtest::RunOptions plain;
    plain.unsetEnv = {"GLIBC_TUNABLES"};
    plain.timeoutSeconds = 300.0;
    pcmtest::RunOptions noFma = plain;
    noFma.unsetEnv = {};
    noFma.setEnv = {{"GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2,-FMA"}};
    pcmtest::RunResult a = pcmtest::Run(pcmtest::ProgramPath("sigmak"), args, plain);
    pcmtest::RunResult b = pcmtest::Run(pcmtest::ProgramPath("sigmak"), args, noFma);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(a.out == b.out) << args.back();
    std::vector<std::int16_t> want = RefRender({c.line}, c.set);
    ExpectSameSamples(ParseBE(ParseAu(a.out).data), want, args.back());
  }
}

}  // namespace
