// Every example parameter file, run as a user would: sigmak -g examples/x
// writes x.au, ditra requantises it, and SoX's soxi reads rate, channels
// and length of both as the parameter file implies.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "peer.h"
#include "process.h"
#include "tempdir.h"

namespace {

using pcmtest::ProgramPath;
using pcmtest::RunOptions;
using pcmtest::TempDir;

const std::string kExamples = std::string(PCM_SOURCE_DIR) + "/examples";

std::vector<std::string> ExampleNames() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(kExamples.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gen") == 0)
        names.push_back(name.substr(0, name.size() - 4));
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What a parameter file implies, read here independently of sigmak: the
// sampling frequency and channel count of its "f" and "c" lines (8000 Hz and
// mono otherwise) and the end of its latest segment.
struct Expected {
  double rate = 8000;
  long channels = 1;
  double end = -1;
  long Samples() const { return end <= 0 ? 0 : std::lround(end * rate); }
};

Expected ReadExpected(const std::string& text) {
  Expected e;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::stringstream fields(line.substr(1));
    switch (line[0]) {
      case 'f':
        fields >> e.rate;
        break;
      case 'c':
        fields >> e.channels;
        break;
      case 'n':
      case 's':
      case 'u':
      case 't':
      case 'q':
      case 'p':
      case 'S':
      case 'U':
      case 'T':
      case 'Q':
      case 'P': {
        double ts = 0, td = 0;
        fields >> ts >> td;
        e.end = std::max(e.end, ts + td);
        break;
      }
      default:
        break;
    }
  }
  return e;
}

std::string Soxi(const std::string& flag, const std::string& file) {
  pcmtest::RunResult r = pcmtest::Run(pcmtest::FindTool("soxi"), {flag, file});
  EXPECT_EQ(r.status, 0) << r.err;
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
  return r.out;
}

void ExpectSoxiSees(const std::string& file, const Expected& e) {
  SCOPED_TRACE(file);
  EXPECT_EQ(Soxi("-r", file), std::to_string(std::lround(e.rate)));
  EXPECT_EQ(Soxi("-c", file), std::to_string(e.channels));
  EXPECT_EQ(Soxi("-s", file), std::to_string(e.Samples()));
}

class Example : public testing::TestWithParam<std::string> {};

TEST_P(Example, RunsThroughSigmakAndDitra) {
  PCM_REQUIRE_TOOL("soxi");
  const std::string name = GetParam();
  const std::string text = pcmtest::ReadFile(kExamples + "/" + name + ".gen");
  ASSERT_EQ(text.rfind("% ", 0), 0u) << "the first line says what the example makes";
  Expected e = ReadExpected(text);
  ASSERT_GT(e.Samples(), 0);

  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  options.unsetEnv = {"DITRAPATH", "RAWAUDIOFILE"};

  // The name without extension, as the manual shows it.
  pcmtest::RunResult gen =
      pcmtest::Run(ProgramPath("sigmak"), {"-g", kExamples + "/" + name}, options);
  ASSERT_EQ(gen.status, 0) << gen.err;
  EXPECT_EQ(gen.err, "");
  const std::string au = dir / (name + ".au");
  ExpectSoxiSees(au, e);
  pcmtest::AuInfo generated = pcmtest::ParseAu(pcmtest::ReadFile(au));
  EXPECT_EQ(generated.dataSize, generated.data.size());

  // ditra with its defaults passes 16-bit samples through unchanged.
  pcmtest::RunResult same = pcmtest::Run(ProgramPath("ditra"), {au}, options);
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.err, "");
  const std::string q = dir / (name + "_q.au");
  ExpectSoxiSees(q, e);
  EXPECT_TRUE(pcmtest::ParseAu(pcmtest::ReadFile(q)).data == generated.data);

  // 8 bits with TPDF dither and noise shaping, through a pipe.
  RunOptions piped = options;
  piped.stdinData = pcmtest::ReadFile(au);
  pcmtest::RunResult eight =
      pcmtest::Run(ProgramPath("ditra"), {"-q", "256", "-di", "1", "-ns", "0.9"}, piped);
  ASSERT_EQ(eight.status, 0) << eight.err;
  pcmtest::WriteFile(dir / "eight.au", eight.out);
  ExpectSoxiSees(dir / "eight.au", e);
  for (std::int16_t v : pcmtest::ParseBE(pcmtest::ParseAu(eight.out).data)) {
    ASSERT_EQ((v + 32768 - 128) % 256, 0) << v << " is not an 8-bit level";
  }
}

INSTANTIATE_TEST_SUITE_P(Gen, Example, testing::ValuesIn(ExampleNames()),
                         [](const testing::TestParamInfo<std::string>& name) {
                           std::string id = name.param;
                           std::replace(id.begin(), id.end(), '-', '_');
                           return id;
                         });

TEST(Examples, CoverWhatTheManualPromises) {
  std::vector<std::string> names = ExampleNames();
  for (const char* wanted : {"sine", "saw", "triangle", "square", "pulse", "waveforms", "sweep",
                             "arpeggio", "stereo-cross", "noise-bursts", "labtone"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
  }
}

// The lab sequence holds what its comment says: 2 s of 1 kHz at -20 dBFS
// (peak 0.1 x 32767), a sweep at the same level, then 1 s of silence.
TEST(Examples, LabToneLevels) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  pcmtest::RunResult gen =
      pcmtest::Run(ProgramPath("sigmak"), {"-g", kExamples + "/labtone"}, options);
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::vector<std::int16_t> s =
      pcmtest::ParseBE(pcmtest::ParseAu(pcmtest::ReadFile(dir / "labtone.au")).data);
  ASSERT_EQ(s.size(), 8u * 48000u);
  auto peak = [&](size_t from, size_t to) {
    int p = 0;
    for (size_t i = from; i < to; ++i) p = std::max(p, std::abs(int(s[i])));
    return p;
  };
  // 1 kHz at 48 kHz hits the crest exactly: sin(pi/2) * 3276.7 rounds to 3277.
  EXPECT_EQ(peak(0, 2 * 48000), 3277);
  EXPECT_LE(peak(2 * 48000, 7 * 48000), 3277);
  EXPECT_GE(peak(2 * 48000, 7 * 48000), 3270);
  EXPECT_EQ(peak(7 * 48000, 8 * 48000), 0);
  // The tone has 48 samples per period: its first crest is sample 12.
  EXPECT_EQ(s[12], 3277);
  EXPECT_EQ(s[36], -3277);
}

}  // namespace
