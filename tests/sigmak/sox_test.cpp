// SoX, a real peer, reads what sigmak writes: header fields, sample counts
// and, for a sine, its level and frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytes.h"
#include "peer.h"
#include "process.h"
#include "tempdir.h"

namespace {

using pcmtest::RunResult;
using pcmtest::TempDir;

RunResult Tool(const std::string& name, const std::vector<std::string>& args,
               const std::string& cwd) {
  pcmtest::RunOptions options;
  options.cwd = cwd;
  return pcmtest::Run(name == "sigmak" ? pcmtest::ProgramPath(name) : pcmtest::FindTool(name), args,
                      options);
}

std::string Soxi(const std::string& flag, const std::string& file, const std::string& cwd) {
  RunResult r = Tool("soxi", {flag, file}, cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The number after "label:" in SoX's stat report.
double StatValue(const std::string& report, const std::string& label) {
  size_t p = report.find(label);
  if (p == std::string::npos) return NAN;
  return std::strtod(report.c_str() + report.find(':', p) + 1, nullptr);
}

TEST(SigmakSox, SoxReadsEveryOutput) {
  PCM_REQUIRE_TOOL("sox");
  PCM_REQUIRE_TOOL("soxi");
  struct Case {
    std::vector<std::string> args;
    const char* rate;
    const char* channels;
    const char* samples;
  } cases[] = {
      {{"-td", "1", "s 0 1 440 440 0 0.5 0.5"}, "8000\n", "1\n", "8000\n"},
      {{"-s", "48000", "-c", "2", "s 0 0.75 100 8000 0 1 1 1 1"}, "48000\n", "2\n", "36000\n"},
      {{"-s", "44100", "-c", "3", "n 0 0.5 0.1 0.1 0.2 0.2 0.3 0.3"}, "44100\n", "3\n", "22050\n"},
      {{"-s", "22050", "f 11025", "c 2", "T 0 0.2 60 72 0 1 1 0.5 0.5"},
       "22050\n",
       "2\n",
       "4410\n"},
      {{"f 11025", "c 2", "p 0.1 0.1 50 50 0 1 1"}, "11025\n", "2\n", "2205\n"},
      {{"-c", "12", "q 0 0.1 100 100 0 1 1"}, "8000\n", "12\n", "800\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> args = {"-o", "out.au"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult g = Tool("sigmak", args, dir.path());
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(Soxi("-r", "out.au", dir.path()), c.rate) << c.args.back();
    EXPECT_EQ(Soxi("-c", "out.au", dir.path()), c.channels) << c.args.back();
    EXPECT_EQ(Soxi("-s", "out.au", dir.path()), c.samples) << c.args.back();
    // The same signal as a stream of unknown length through a pipe.
    args[1].assign(1, '-');
    RunResult s = Tool("sigmak", args, dir.path());
    ASSERT_EQ(s.status, 0);
    pcmtest::WriteFile(dir / "stream.au", s.out);
    EXPECT_EQ(pcmtest::ParseAu(s.out).dataSize, 0xFFFFFFFFu);
    EXPECT_EQ(Soxi("-s", "stream.au", dir.path()), c.samples) << c.args.back();
  }
}

TEST(SigmakSox, SineLevelAndFrequency) {
  PCM_REQUIRE_TOOL("sox");
  TempDir dir;
  RunResult g =
      Tool("sigmak", {"-s", "48000", "-o", "k.au", "s 0 1 1000 1000 0 0.5 0.5"}, dir.path());
  ASSERT_EQ(g.status, 0) << g.err;
  RunResult stat = Tool("sox", {"k.au", "-n", "stat"}, dir.path());
  ASSERT_EQ(stat.status, 0);
  // SoX scales 16-bit values by 1/32768; the sine's peak is 0.5 * 32767.
  double expectedRms = 0.5 * 32767.0 / 32768.0 / std::sqrt(2.0);
  double rms = StatValue(stat.err, "RMS     amplitude");
  EXPECT_LT(std::fabs(20 * std::log10(rms / expectedRms)), 0.1) << stat.err;
  EXPECT_NEAR(StatValue(stat.err, "Rough   frequency"), 1000, 10) << stat.err;
  EXPECT_EQ(StatValue(stat.err, "Samples read"), 48000) << stat.err;
}

}  // namespace
