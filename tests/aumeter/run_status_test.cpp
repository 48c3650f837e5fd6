// AumeterTryMain in process: a refused input comes back as a fatal status with
// the text the program prints, and the runs after it measure as a first run
// does (the spectra and band banks of a file are released with it, so the
// leak checker of the sanitizer build sees nothing left).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "aumeter.h"
#include "bytes.h"
#include "capture.h"
#include "msg.h"
#include "tempdir.h"

namespace {

// A 16-bit AU file of frames frames, a sine in every channel.
std::string AuFile(int channels, int frames) {
  std::string au = ".snd";
  auto be32 = [&au](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) au.push_back(static_cast<char>(v >> shift));
  };
  be32(28);
  be32(static_cast<std::uint32_t>(channels * frames * 2));
  be32(3);
  be32(8000);
  be32(static_cast<std::uint32_t>(channels));
  be32(0);
  for (int i = 0; i < frames; ++i) {
    auto v = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(i * 0.3)));
    for (int c = 0; c < channels; ++c) {
      au.push_back(static_cast<char>(static_cast<std::uint16_t>(v) >> 8));
      au.push_back(static_cast<char>(v & 0xff));
    }
  }
  return au;
}

struct RunOutcome {
  int status;
  MsgStatus fatal;
  Captured streams;
};

RunOutcome Measure(std::vector<std::string> args) {
  args.insert(args.begin(), "aumeter");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunOutcome r{};
  r.streams = Capture(
      [&] { r.status = AumeterTryMain(static_cast<int>(args.size()), argv.data(), &r.fatal); });
  return r;
}

TEST(AumeterTryMain, FatalErrorsComeBackAndLaterRunsStartClean) {
  pcmtest::TempDir dir;
  const std::string mono = dir / "mono.au";
  const std::string stereo = dir / "stereo.au";
  pcmtest::WriteFile(mono, AuFile(1, 5000));
  pcmtest::WriteFile(stereo, AuFile(2, 5000));

  // The first run, with bands and a spectrum per channel.
  const RunOutcome first = Measure({"-b", "1", "-of", "csv", "-n", "256", stereo});
  ASSERT_EQ(first.status, 0) << first.streams.err;
  ASSERT_FALSE(first.fatal.Failed());
  ASSERT_NE(first.streams.out, "");

  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const Case cases[] = {
      {{"-b", "1", "-r", stereo, mono},
       mono + " has 1 channel, the reference " + stereo + " has 2"},
      {{"-b", "1", "-of", "csv", stereo, dir / "none.au"},
       "error opening input audio file " + dir / "none.au"},
      {{"-of", "xml", mono}, "unknown output format \"xml\" (text, json or csv)"},
      {{"-n", "100", mono}, "FFT length 100 not a power of two from 256 to 65536"},
  };
  for (const Case& c : cases) {
    const RunOutcome r = Measure(c.args);
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_EQ(r.fatal.Code(), 1) << c.text;
    EXPECT_EQ(std::string(r.fatal.Text()), c.text);
    // The status is not printed: the caller decides.
    EXPECT_EQ(r.streams.err.find("ERROR"), std::string::npos) << r.streams.err;
  }

  const RunOutcome again = Measure({"-b", "1", "-of", "csv", "-n", "256", stereo});
  EXPECT_EQ(again.status, 0) << again.streams.err;
  EXPECT_FALSE(again.fatal.Failed());
  EXPECT_EQ(again.streams.out, first.streams.out);
}

}  // namespace
