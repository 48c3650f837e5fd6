// aumeter's sine analysis, loudness, histograms and levels over time as a
// user runs them: real processes on files made by sigmak, ditra, SoX and
// espeak-ng, with FFmpeg's ebur128 as the loudness peer. Expected figures
// come from theory (quantisation noise, the dither's density, the EBU test
// cases) or from the peer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "json.h"
#include "peer.h"
#include "process.h"
#include "tempdir.h"

namespace {

using jsontest::Value;
using pcmtest::RunOptions;
using pcmtest::RunResult;

constexpr double kPi = 3.14159265358979323846;

// Amplitude in full scale of a level re a full-scale sine.
std::string Amplitude(double dbfs) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9f", std::pow(10.0, dbfs / 20.0));
  return buf;
}

// A sigmak sine line of both channels of a stereo file at one level.
std::string StereoSine(double from, double length, double hz, double dbfs) {
  std::string a = Amplitude(dbfs);
  char buf[160];
  std::snprintf(buf, sizeof buf, "s %g %g %g %g 0 %s %s %s %s", from, length, hz, hz, a.c_str(),
                a.c_str(), a.c_str(), a.c_str());
  return buf;
}

class Analyses : public testing::Test {
 protected:
  RunResult Aumeter(const std::vector<std::string>& args) {
    RunOptions o;
    o.cwd = dir.path();
    o.timeoutSeconds = 120;
    return pcmtest::Run(pcmtest::ProgramPath("aumeter"), args, o);
  }

  void Tool(const std::string& path, const std::vector<std::string>& args) {
    RunOptions o;
    o.cwd = dir.path();
    o.unsetEnv = {"DITRAPATH", "RAWAUDIOFILE"};
    o.timeoutSeconds = 120;
    RunResult r = pcmtest::Run(path, args, o);
    ASSERT_EQ(r.status, 0) << path << ": " << r.err;
  }

  void Sigmak(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), {"-o", name});
    Tool(pcmtest::ProgramPath("sigmak"), args);
  }

  void Ditra(const std::string& in, const std::string& out, std::vector<std::string> args) {
    args.insert(args.end(), {"-o", out, in});
    Tool(pcmtest::ProgramPath("ditra"), args);
  }

  void Sox(const std::vector<std::string>& args) { Tool(pcmtest::FindTool("sox"), args); }

  // The JSON document of a run that must succeed without messages.
  Value Json(std::vector<std::string> args) {
    args.insert(args.begin(), {"-of", "json"});
    RunResult r = Aumeter(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Value v;
    std::string error;
    EXPECT_TRUE(jsontest::Parse(r.out, &v, &error)) << error << "\n" << r.out.substr(0, 2000);
    return v;
  }

  pcmtest::TempDir dir;
};

// ---- sine analysis ---------------------------------------------------------

TEST_F(Analyses, SineFiguresFromTheory) {
  // 997 Hz at half full scale with its 2nd harmonic at 0.005: THD -40 dB.
  Sigmak("thd.au",
         {"-s", "48000", "-td", "3", "s 0 3 997 997 0 0.5 0.5", "s 0 3 1994 1994 0 0.005 0.005"});
  Value thd = Json({"-t", "1", "thd.au"})["sine"];
  EXPECT_EQ(thd["definition"].text, "IEEE 1241");
  EXPECT_EQ(thd["band_hz"].number, 24000);
  Value c = thd["channels"][0];
  EXPECT_TRUE(c["sine"].boolean);
  EXPECT_NEAR(c["hz"].number, 997.0, 0.01);
  EXPECT_NEAR(c["level_dbfs"].number, 20 * std::log10(0.5), 0.01);
  EXPECT_NEAR(c["thd_db"].number, -40.0, 0.1);
  EXPECT_NEAR(c["thd_percent"].number, 1.0, 0.012);
  EXPECT_NEAR(c["sfdr_db"].number, 40.0, 0.1);
  EXPECT_NEAR(c["spur_hz"].number, 1994.0, 0.02);
  EXPECT_EQ(c["harmonics"].number, 9);  // 2..10 lie below 24 kHz

  // A near-full-scale sine rounded to 256 steps: SINAD of 8 bits, 3 times
  // the noise power with TPDF dither (4.77 dB less).
  Sigmak("full.au", {"-s", "48000", "-td", "5", "s 0 5 997 997 0 0.99 0.99"});
  Ditra("full.au", "q.au", {"-q", "256"});
  Ditra("full.au", "qd.au", {"-q", "256", "-di", "1"});
  const double ideal = 6.02 * 8 + 1.76;
  Value q = Json({"-t", "1", "q.au"})["sine"]["channels"][0];
  EXPECT_NEAR(q["sinad_db"].number, ideal, 0.5);
  EXPECT_NEAR(q["enob"].number, 8.0, 0.1);
  EXPECT_NEAR(q["thdn_db"].number, -q["sinad_db"].number, 1e-9);
  EXPECT_NEAR(q["hz"].number, 997.0, 0.01);
  Value qd = Json({"-t", "1", "qd.au"})["sine"]["channels"][0];
  EXPECT_NEAR(qd["sinad_db"].number, ideal - 4.77, 0.5);
  // TPDF error is white: limiting N+D to 20 kHz takes 1/6 of it away.
  Value band = Json({"-t", "1", "-tb", "20000", "qd.au"})["sine"];
  EXPECT_EQ(band["band_hz"].number, 20000);
  EXPECT_NEAR(band["channels"][0]["sinad_db"].number - qd["sinad_db"].number,
              10 * std::log10(24000.0 / 20000.0), 0.15);

  // Plain 16 bits at -1 dBFS: SINAD above 95 dB.
  std::string a1 = Amplitude(-1.0);
  Sigmak("m1.au", {"-s", "48000", "-td", "3", "-a", "32768", "s 0 3 997 997 0 " + a1 + " " + a1});
  Value m1 = Json({"-t", "1", "m1.au"})["sine"]["channels"][0];
  EXPECT_GT(m1["sinad_db"].number, 95.0);
  EXPECT_NEAR(m1["level_dbfs"].number, -1.0, 0.01);
}

TEST_F(Analyses, LowSineOverADcOffset) {
  // 50 Hz (8.5 bins of 8192 at 48 kHz) at half full scale over a DC
  // offset of 1000: the offset leaves no trace, the figures are those of
  // the sine and its 16-bit rounding.
  std::vector<std::int16_t> x(480000);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] =
        static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * kPi * 50 * i / 48000.0) + 1000));
  }
  pcmtest::WriteFile(dir / "low.au", pcmtest::AuFile(48000, 1, x));
  Value c = Json({"-t", "1", "low.au"})["sine"]["channels"][0];
  ASSERT_TRUE(c["sine"].boolean);
  EXPECT_NEAR(c["hz"].number, 50.0, 0.01);
  EXPECT_NEAR(c["level_dbfs"].number, 20 * std::log10(0.5), 0.01);
  // Rounding noise 1/12 against 16384^2 / 2: 92.0 dB.
  EXPECT_NEAR(c["sinad_db"].number, 10 * std::log10(16384.0 * 16384 / 2 * 12), 0.3);
}

TEST_F(Analyses, NoSineInNoise) {
  // Channel 1 a sine under weak noise, channel 2 noise alone.
  Sigmak("mix.au", {"-s", "44100", "-c", "2", "-td", "2", "s 0 2 3000 3000 0 0.3 0.3 0 0",
                    "n 0 2 0.01 0.01 0.5 0.5"});
  Value s = Json({"-t", "1", "mix.au"})["sine"]["channels"];
  EXPECT_TRUE(s[0]["sine"].boolean);
  EXPECT_NEAR(s[0]["hz"].number, 3000.0, 0.01);
  EXPECT_FALSE(s[1]["sine"].boolean);
  EXPECT_FALSE(s[1].Has("sinad_db"));

  RunResult text = Aumeter({"-t", "1", "mix.au"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("sine analysis (IEEE 1241), N+D up to 22050 Hz\n"), std::string::npos);
  EXPECT_NE(text.out.find("\nfrequency Hz         3000.00"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("     no sine\nlevel dBFS "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\nSINAD dB         "), std::string::npos);

  RunResult csv = Aumeter({"-t", "1", "-of", "csv", "mix.au"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::vector<std::string> rows = pcmtest::Lines(csv.out);
  ASSERT_EQ(rows.size(), 3u) << csv.out;
  EXPECT_EQ(rows[0],
            "file,channel,band_hz,hz,level_dbfs,thd_db,thd_percent,thdn_db,thdn_percent,sinad_db,"
            "enob,sfdr_db,spur_hz");
  EXPECT_EQ(rows[1].rfind("mix.au,1,22050.0000,3000.0", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2], "mix.au,2,22050.0000,,,,,,,,,,");

  // Shorter than one frame: the statistics and a warning.
  Sigmak("short.au", {"-s", "8000", "-td", "0.1", "s 0 0.1 440 440 0 0.5 0.5"});
  RunResult r = Aumeter({"-t", "1", "short.au"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "aumeter: WARNING: short.au: shorter than one FFT length (8192 frames): "
            "no sine analysis\n");
  EXPECT_NE(r.out.find("no sine"), std::string::npos);
}

// ---- loudness and true peak ------------------------------------------------

struct LoudnessCase {
  std::vector<double> levels;  // dBFS of 1 kHz stereo sine segments
  double seconds;              // length of each segment
  double integrated;           // LUFS, NaN: not checked
  double range;                // LU, NaN: not checked
};

TEST_F(Analyses, EbuTestCases) {
  // Tech 3341 cases 1 and 2, Tech 3342 cases 1 to 4.
  const double nan = NAN;
  const std::vector<LoudnessCase> cases = {
      {{-23}, 20, -23.0, nan},  {{-33}, 20, -33.0, nan},   {{-20, -30}, 20, nan, 10},
      {{-20, -15}, 20, nan, 5}, {{-40, -20}, 20, nan, 20}, {{-50, -35, -20, -35, -50}, 20, nan, 15},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const LoudnessCase& k = cases[i];
    std::vector<std::string> args = {"-s", "48000", "-c",
                                     "2",  "-td",   std::to_string(k.seconds * k.levels.size())};
    for (size_t s = 0; s < k.levels.size(); ++s) {
      args.push_back(StereoSine(s * k.seconds, k.seconds, 1000, k.levels[s]));
    }
    std::string name = "case" + std::to_string(i) + ".au";
    Sigmak(name, args);
    Value l = Json({"-l", "1", name})["loudness"];
    if (!std::isnan(k.integrated)) {
      EXPECT_NEAR(l["integrated_lufs"].number, k.integrated, 0.1) << name;
      EXPECT_NEAR(l["max_momentary_lufs"].number, k.integrated, 0.1) << name;
      EXPECT_NEAR(l["max_short_term_lufs"].number, k.integrated, 0.1) << name;
      EXPECT_NEAR(l["range_lu"].number, 0.0, 0.1) << name;
    }
    if (!std::isnan(k.range)) {
      EXPECT_NEAR(l["range_lu"].number, k.range, 0.1) << name;
    }
    ASSERT_EQ(l["true_peak_dbtp"].items.size(), 2u);
  }

  // The same K weighting at other rates: case 1 reads -23.0 from 44.1 to
  // 192 kHz.
  for (const char* rate : {"44100", "96000", "192000"}) {
    Sigmak("rate.au", {"-s", rate, "-c", "2", "-td", "10", StereoSine(0, 10, 1000, -23)});
    EXPECT_NEAR(Json({"-l", "1", "rate.au"})["loudness"]["integrated_lufs"].number, -23.0, 0.02)
        << rate;
  }

  // Too low a rate for the K weighting: a warning, the true peak only.
  Sigmak("low.au", {"-s", "3000", "-td", "4", "s 0 4 100 100 0 0.5 0.5"});
  RunResult r = Aumeter({"-l", "1", "-of", "json", "low.au"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "aumeter: WARNING: low.au: 3000 Hz is below 3364 Hz, too low for the K "
            "weighting: no loudness\n");
  EXPECT_NE(r.out.find("\"loudness\":{\"integrated_lufs\":null,\"range_lu\":null,"
                       "\"max_momentary_lufs\":null,\"max_short_term_lufs\":null,"
                       "\"true_peak_dbtp\":[-"),
            std::string::npos)
      << r.out;
  Value low;
  std::string error;
  ASSERT_TRUE(jsontest::Parse(r.out, &low, &error)) << error;
  EXPECT_NEAR(low["loudness"]["true_peak_dbtp"][0].number, 20 * std::log10(0.5), 0.05);
}

TEST_F(Analyses, LoudnessOverTime) {
  // 20 s of a 1 kHz stereo sine at -20 dBFS, then 20 s at -30: with -w 1
  // each block's rows carry the loudness at the block's end, the last
  // 400 ms and 3 s.
  Sigmak("steps.au", {"-s", "48000", "-c", "2", "-td", "40", StereoSine(0, 20, 1000, -20),
                      StereoSine(20, 20, 1000, -30)});
  Value v = Json({"-l", "1", "-w", "1", "steps.au"});
  Value rows = v["timeline"]["rows"];
  ASSERT_EQ(rows.items.size(), 80u);
  auto at = [&](int block, const char* key) { return rows[2 * block][key].number; };
  EXPECT_NEAR(at(0, "momentary_lufs"), -20.0, 0.05);  // ends at 1 s
  EXPECT_TRUE(rows[0]["short_term_lufs"].IsNull());   // no 3 s block yet
  EXPECT_NEAR(at(2, "short_term_lufs"), -20.0, 0.05);
  EXPECT_NEAR(at(20, "momentary_lufs"), -30.0, 0.05);  // ends at 21 s
  // Ending at 21 s, the short-term block holds 2 s at -20 and 1 s at -30.
  EXPECT_NEAR(at(20, "short_term_lufs"), 10 * std::log10((2 * 1e-2 + 1e-3) / 3), 0.05);
  EXPECT_EQ(rows[41]["momentary_lufs"].number, rows[40]["momentary_lufs"].number);
  // The whole-file figures stay those without -w.
  Value plain = Json({"-l", "1", "steps.au"});
  EXPECT_EQ(v["loudness"]["integrated_lufs"].number, plain["loudness"]["integrated_lufs"].number);
  EXPECT_EQ(v["loudness"]["range_lu"].number, plain["loudness"]["range_lu"].number);

  RunResult text = Aumeter({"-l", "1", "-w", "1", "steps.au"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("   t_start s channel    RMS dBFS   peak dBFS   momentary  short-term\n"
                          "       0.000       1      -23.01      -20.00      -19.99        -inf\n"),
            std::string::npos)
      << text.out.substr(0, 3000);
}

TEST_F(Analyses, TruePeakBetweenSamples) {
  // A quarter of the rate at 45 degrees: the samples reach -6 dBFS, the
  // waveform -3; faded in and out over 1 s.
  std::string a = Amplitude(-3.0);
  Sigmak("tp.au", {"-s", "48000", "-td", "1", "s 0 0.5 12000 12000 45 0 " + a,
                   "s 0.5 0.5 12000 12000 45 " + a + " 0"});
  Value v = Json({"-l", "1", "tp.au"});
  EXPECT_NEAR(v["stats"][0]["peak_dbfs"].number, -6.02, 0.02);
  EXPECT_NEAR(v["loudness"]["true_peak_dbtp"][0].number, -3.0, 0.2);
  // Shorter than one 3 s block: no range, no short-term maximum.
  EXPECT_TRUE(v["loudness"]["range_lu"].IsNull());
  EXPECT_TRUE(v["loudness"]["max_short_term_lufs"].IsNull());

  RunResult text = Aumeter({"-l", "1", "tp.au"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("\nrange LU                     -\nmax momentary "), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\ntrue peak dBTP           -2.9"), std::string::npos) << text.out;
}

TEST_F(Analyses, ChannelWeights) {
  // A -23 dBFS sine in one channel of 1, 5, 6 and 7 reads -26.01 LUFS
  // times the channel's weight: the surround channels of 5 weigh 1.41, the
  // 4th of 6 is the LFE and left out, 7 channels weigh 1.0 each.
  struct Case {
    int channels;
    int channel;  // from 1
    double gain;  // the weight; 0: no block passes the gates
  };
  const std::vector<Case> cases = {
      {1, 1, 1.0},  {5, 1, 1.0}, {5, 3, 1.0},  {5, 4, 1.41},
      {5, 5, 1.41}, {6, 4, 0.0}, {6, 5, 1.41}, {7, 7, 1.0},
  };
  for (const Case& k : cases) {
    std::string line = "s 0 4 1000 1000 0";
    for (int c = 1; c <= k.channels; ++c) {
      std::string a = c == k.channel ? Amplitude(-23.0) : "0";
      line += " " + a + " " + a;
    }
    Sigmak("w.au", {"-s", "48000", "-c", std::to_string(k.channels), "-td", "4", line});
    Value l = Json({"-l", "1", "w.au"})["loudness"];
    if (k.gain == 0.0) {
      EXPECT_TRUE(l["integrated_lufs"].IsNull()) << k.channels << " " << k.channel;
    } else {
      EXPECT_NEAR(l["integrated_lufs"].number, -23.0 + 10 * std::log10(0.5 * k.gain), 0.02)
          << k.channels << " " << k.channel;
    }
  }
}

// The last value of one of ebur128's metadata keys (to 3 decimals).
double FfmpegValue(const std::string& ffmpeg, const std::string& file, const std::string& key) {
  RunOptions o;
  o.timeoutSeconds = 120;
  RunResult r = pcmtest::Run(
      ffmpeg,
      {"-nostats", "-hide_banner", "-i", file, "-af",
       "ebur128=metadata=1,ametadata=print:key=lavfi.r128." + key + ":file=-", "-f", "null", "-"},
      o);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string tag = "lavfi.r128." + key + "=";
  size_t at = r.out.rfind(tag);
  if (at == std::string::npos) return NAN;
  return std::stod(r.out.substr(at + tag.size()));
}

TEST_F(Analyses, LoudnessAgreesWithFfmpeg) {
  PCM_REQUIRE_TOOL("ffmpeg");
  PCM_REQUIRE_TOOL("sox");
  PCM_REQUIRE_TOOL("espeak-ng");
  const std::string sounds = "/usr/share/sounds/freedesktop/stereo/";
  if (pcmtest::ReadFile(sounds + "bell.oga").empty()) {
    if (pcmtest::InCi()) FAIL() << "sound-theme-freedesktop not installed (required in CI)";
    GTEST_SKIP() << "sound-theme-freedesktop not installed: peer test skipped";
  }
  Tool(pcmtest::FindTool("espeak-ng"),
       {"-w", "speech.wav",
        "A test lab measures the loudness of speech next to the statistics "
        "of a recording, and the figures agree with those of a peer."});
  Sox({"speech.wav", "-b", "16", "-e", "signed", "speech.au"});
  // Speech, a melody and a bell sequence from the sound theme.
  std::vector<std::string> files = {"speech.au"};
  for (std::string name :
       {"audio-channel-front-left", "phone-incoming-call", "alarm-clock-elapsed"}) {
    Sox({sounds + name + ".oga", "-b", "16", "-e", "signed", name + ".au"});
    files.push_back(name + ".au");
  }
  Sox({"-n", "-r", "48000", "-c", "2", "-b", "16", "-e", "signed", "pink.au", "synth", "10",
       "pinknoise", "vol", "0.3"});
  files.push_back("pink.au");
  const std::string ffmpeg = pcmtest::FindTool("ffmpeg");
  for (const std::string& f : files) {
    Value l = Json({"-l", "1", f})["loudness"];
    EXPECT_NEAR(l["integrated_lufs"].number, FfmpegValue(ffmpeg, dir / f, "I"), 0.1) << f;
    // Files of 3 s and more have a loudness range.
    if (!l["range_lu"].IsNull()) {
      EXPECT_NEAR(l["range_lu"].number, FfmpegValue(ffmpeg, dir / f, "LRA"), 0.1) << f;
    }
  }
}

// ---- histograms ------------------------------------------------------------

// Chi-square of counts against expected counts.
double ChiSquare(const std::vector<double>& seen, const std::vector<double>& expected) {
  double chi = 0.0;
  for (size_t i = 0; i < seen.size(); ++i) {
    chi += (seen[i] - expected[i]) * (seen[i] - expected[i]) / expected[i];
  }
  return chi;
}

// Distribution function of the triangular density on (-1, 1).
double TriangleCdf(double y) {
  if (y <= -1) return 0.0;
  if (y <= 0) return (y + 1) * (y + 1) / 2;
  if (y < 1) return 1 - (1 - y) * (1 - y) / 2;
  return 1.0;
}

TEST_F(Analyses, ErrorHistogramsHaveTheirTheoreticalShapes) {
  // A many-step 16-bit signal rounded to 256 steps, plain and with TPDF
  // dither: the error is uniform over one step, and with dither the
  // uniform density convolved with the triangle, f(x) = T(x + 1/2) -
  // T(x - 1/2), T the triangle's distribution function. With the
  // signal's residues uniform, an error of k LSB has probability
  // f(k / 256) / 256 exactly.
  Sigmak("ref.au", {"-s", "48000", "-td", "10", "n 0 10 0.9 0.9"});
  Ditra("ref.au", "round.au", {"-q", "256"});
  Ditra("ref.au", "tpdf.au", {"-q", "256", "-di", "1"});

  Value tpdf = Json({"-H", "1", "-r", "ref.au", "-q", "256", "tpdf.au"})["histograms"];
  EXPECT_EQ(tpdf["error_unit"].number, 256);
  Value ch = tpdf["channels"][0];
  double sd = ch["error_std_dev"].number;
  EXPECT_NEAR(sd * sd, 0.25, 0.005);
  EXPECT_NEAR(ch["error_skew"].number, 0.0, 0.02);
  EXPECT_NEAR(ch["error_kurtosis"].number, -0.4, 0.02);  // -1/40 over (1/4)^2
  // 24 bins of 1/8 step over -1.5 .. 1.5 steps.
  std::vector<double> seen(24, 0.0);
  std::vector<double> quadratic(24, 0.0);
  std::vector<double> triangle(24, 0.0);
  double total = 0;
  for (const Value& e : ch["error"].items) {
    long k = std::lround(e["value"].number * 256);
    ASSERT_GE(k, -384);
    ASSERT_LT(k, 384);
    seen[static_cast<size_t>((k + 384) / 32)] += e["count"].number;
    total += e["count"].number;
  }
  EXPECT_EQ(total, 480000);
  // The triangular density of the same variance (half-width sqrt(6)/2):
  // the shape the test must tell apart.
  const double half = std::sqrt(6.0) / 2;
  for (long k = -384; k < 384; ++k) {
    double x = k / 256.0;
    size_t bin = static_cast<size_t>((k + 384) / 32);
    quadratic[bin] += total * (TriangleCdf(x + 0.5) - TriangleCdf(x - 0.5)) / 256;
    triangle[bin] += total * std::fmax(0.0, 1 - std::fabs(x) / half) / half / 256;
  }
  const double critical23 = 49.73;  // chi-square, 23 degrees of freedom, p = 0.001
  EXPECT_LT(ChiSquare(seen, quadratic), critical23);
  EXPECT_GT(ChiSquare(seen, triangle), 10 * critical23);

  // Plain rounding: uniform over 256 values, 16 bins of 16.
  Value round = Json({"-H", "1", "-r", "ref.au", "-q", "256", "round.au"})["histograms"];
  Value rc = round["channels"][0];
  ASSERT_EQ(rc["error"].items.size(), 256u);
  long low = std::lround(rc["error"][0]["value"].number * 256);
  std::vector<double> bins(16, 0.0);
  for (const Value& e : rc["error"].items) {
    long k = std::lround(e["value"].number * 256) - low;
    bins[static_cast<size_t>(k / 16)] += e["count"].number;
  }
  EXPECT_LT(ChiSquare(bins, std::vector<double>(16, 480000.0 / 16)), 37.70);  // 15 dof
  EXPECT_NEAR(rc["error_std_dev"].number, std::sqrt(1.0 / 12), 0.002);

  // The text report tells them apart by the shares at whole steps.
  RunResult t = Aumeter({"-H", "1", "-r", "ref.au", "-q", "256", "tpdf.au"});
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find("distribution of the error, in steps of 256 (-q 256)\n"), std::string::npos)
      << t.out;
  size_t at = t.out.find("ch1 most frequent errors: 0 (66.");
  EXPECT_NE(at, std::string::npos) << t.out;
  RunResult r = Aumeter({"-H", "1", "-r", "ref.au", "-q", "256", "round.au"});
  EXPECT_NE(r.out.find("ch1 most frequent errors: 0 (99."), std::string::npos) << r.out;
}

TEST_F(Analyses, SampleHistogramCountsEveryValue) {
  // A stereo file of known samples: the counts in JSON and CSV.
  std::vector<std::int16_t> samples = {-32768, 5, 32767, 5, 0, 5, 5, -1};
  pcmtest::WriteFile(dir / "k.au", pcmtest::AuFile(8000, 2, samples));
  Value h = Json({"-H", "1", "k.au"})["histograms"]["channels"];
  ASSERT_EQ(h[0]["samples"].items.size(), 4u);
  EXPECT_EQ(h[0]["samples"][0]["value"].number, -32768);
  EXPECT_EQ(h[0]["samples"][1]["value"].number, 0);
  EXPECT_EQ(h[0]["samples"][2]["value"].number, 5);
  EXPECT_EQ(h[0]["samples"][3]["value"].number, 32767);
  EXPECT_EQ(h[0]["samples"][3]["count"].number, 1);
  ASSERT_EQ(h[1]["samples"].items.size(), 2u);
  EXPECT_EQ(h[1]["samples"][0]["value"].number, -1);
  EXPECT_EQ(h[1]["samples"][1]["value"].number, 5);
  EXPECT_EQ(h[1]["samples"][1]["count"].number, 3);
  EXPECT_FALSE(h[0].Has("error"));

  // CSV: the samples, or with -r the error, under one header for both
  // files.
  RunResult csv = Aumeter({"-H", "1", "-of", "csv", "k.au", "k.au"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const std::string rows =
      "k.au,1,-32768,1\nk.au,1,0,1\nk.au,1,5,1\nk.au,1,32767,1\nk.au,2,-1,1\nk.au,2,5,3\n";
  EXPECT_EQ(csv.out, "file,channel,value,count\n" + rows + rows);
  pcmtest::WriteFile(dir / "k2.au", pcmtest::AuFile(8000, 2, {-32768, 5, 32767, 5, 0, 5, 5, 1}));
  RunResult err = Aumeter({"-H", "1", "-of", "csv", "-r", "k.au", "-q", "32768", "k2.au"});
  ASSERT_EQ(err.status, 0) << err.err;
  EXPECT_EQ(err.out, "file,channel,error,count\nk2.au,1,0,4\nk2.au,2,0,3\nk2.au,2,1,1\n");
}

// ---- levels over time ------------------------------------------------------

TEST_F(Analyses, LevelsOverTimeEqualEachBlockAlone) {
  PCM_REQUIRE_TOOL("sox");
  // A loud second, a silent one and a quiet one; the file is its 256-step
  // requantisation, whose levels lie at odd multiples of 128: silence
  // becomes 128, an error of -48.16 dBFS, far above that of the loud part.
  Sigmak("ref.au",
         {"-s", "48000", "-td", "3", "s 0 1 997 997 0 0.5 0.5", "s 2 1 440 440 0 0.001 0.001"});
  Ditra("ref.au", "q.au", {"-q", "256"});
  Value v = Json({"-w", "1", "-r", "ref.au", "q.au"});
  Value rows = v["timeline"]["rows"];
  EXPECT_EQ(v["timeline"]["block_frames"].number, 48000);
  ASSERT_EQ(rows.items.size(), 3u);
  EXPECT_NEAR(rows[0]["rms_dbfs"].number, 20 * std::log10(0.5) - 3.01, 0.05);
  EXPECT_NEAR(rows[1]["rms_dbfs"].number, 20 * std::log10(128 / 32768.0), 1e-4);
  EXPECT_NEAR(rows[1]["error_rms_dbfs"].number, 20 * std::log10(128 / 32768.0), 1e-4);
  EXPECT_LT(rows[0]["error_rms_dbfs"].number, rows[1]["error_rms_dbfs"].number - 3);
  EXPECT_EQ(rows[2]["t_start"].number, 2);
  // The summary is that of the file without -w.
  Value plain = Json({"-r", "ref.au", "q.au"});
  EXPECT_EQ(v["stats"][0]["rms_dbfs"].number, plain["stats"][0]["rms_dbfs"].number);
  EXPECT_EQ(v["stats"][0]["error"]["rms_dbfs"].number,
            plain["stats"][0]["error"]["rms_dbfs"].number);

  // Blocks of 0.7 s (33600 frames), the last one shorter: each equals the
  // block cut out by SoX and measured alone.
  Value w = Json({"-w", "0.7", "-r", "ref.au", "q.au"})["timeline"]["rows"];
  ASSERT_EQ(w.items.size(), 5u);
  for (size_t b = 0; b < 5; ++b) {
    std::string from = std::to_string(33600 * b) + "s";
    Sox({"q.au", "qb.au", "trim", from, "33600s"});
    Sox({"ref.au", "refb.au", "trim", from, "33600s"});
    Value alone = Json({"-r", "refb.au", "qb.au"})["stats"][0];
    EXPECT_NEAR(w[b]["t_start"].number, b * 0.7, 1e-9);
    EXPECT_EQ(w[b]["rms_dbfs"].IsNull(), alone["rms_dbfs"].IsNull()) << b;
    EXPECT_EQ(w[b]["rms_dbfs"].number, alone["rms_dbfs"].number) << b;
    EXPECT_EQ(w[b]["peak_dbfs"].number, alone["peak_dbfs"].number) << b;
    EXPECT_EQ(w[b]["error_rms_dbfs"].number, alone["error"]["rms_dbfs"].number) << b;
  }

  // CSV: one header for the two files.
  RunResult csv = Aumeter({"-w", "1", "-of", "csv", "ref.au", "ref.au"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::vector<std::string> lines = pcmtest::Lines(csv.out);
  ASSERT_EQ(lines.size(), 7u) << csv.out;
  EXPECT_EQ(lines[4], lines[1]);
  EXPECT_EQ(lines[0], "file,channel,t_start,rms_dbfs,peak_dbfs");
  // 997 whole cycles of 0.5 x 32767: RMS 20 log10(0.5 x 32767 / 32768) -
  // 3.0103, peak 16384 (16383.5 rounded).
  EXPECT_EQ(lines[1], "ref.au,1,0.000000,-9.0312,-6.0206");
  EXPECT_EQ(lines[2], "ref.au,1,1.000000,,");

  RunResult text = Aumeter({"-w", "1", "ref.au"});
  EXPECT_NE(text.out.find("levels over time, blocks of 48000 frames (1 s)\n"
                          "   t_start s channel    RMS dBFS   peak dBFS\n"
                          "       0.000       1       -9.03       -6.02\n"
                          "       1.000       1        -inf        -inf\n"),
            std::string::npos)
      << text.out;
}

TEST_F(Analyses, AllAnalysesInOnePassAndThroughAPipe) {
  Sigmak("tone.au", {"-s", "48000", "-c", "2", "-td", "4", StereoSine(0, 4, 997, -20)});
  Value all = Json({"-t", "1", "-l", "1", "-H", "1", "-w", "2", "tone.au"});
  for (const char* key : {"sine", "loudness", "histograms", "timeline"}) {
    EXPECT_TRUE(all.Has(key)) << key;
  }
  RunOptions o;
  o.cwd = dir.path();
  o.stdinData = pcmtest::ReadFile(dir / "tone.au");
  RunResult piped =
      pcmtest::Run(pcmtest::ProgramPath("aumeter"),
                   {"-of", "json", "-t", "1", "-l", "1", "-H", "1", "-w", "2", "-"}, o);
  ASSERT_EQ(piped.status, 0) << piped.err;
  RunResult named = Aumeter({"-of", "json", "-t", "1", "-l", "1", "-H", "1", "-w", "2", "tone.au"});
  // The same document but for the file's name.
  EXPECT_EQ(piped.out.substr(piped.out.find(",\"rate\"")),
            named.out.substr(named.out.find(",\"rate\"")));
}

TEST_F(Analyses, BadSettingsEndWithStatus1) {
  pcmtest::WriteFile(dir / "a.au", pcmtest::AuFile(8000, 1, std::vector<std::int16_t>(100, 1)));
  const std::string e = "aumeter: ERROR[1]: ";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-t", "2", "a.au"}, e + "sine analysis switch not 0 or 1\n"},
      {{"-l", "-1", "a.au"}, e + "loudness switch not 0 or 1\n"},
      {{"-H", "3", "a.au"}, e + "histogram switch not 0 or 1\n"},
      {{"-tb", "-5", "a.au"}, e + "sine band limit < 0\n"},
      {{"-w", "-1", "a.au"}, e + "block length < 0\n"},
      {{"-w", "nan", "a.au"}, e + "block length < 0\n"},
      {{"-of", "csv", "-t", "1", "-w", "1", "a.au"},
       e + "csv output takes one of -t, -l, -H and -w\n"},
  };
  for (const auto& [args, err] : cases) {
    RunResult r = Aumeter(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, err) << args[0];
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
