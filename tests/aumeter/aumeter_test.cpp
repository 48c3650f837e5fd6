// aumeter as a user runs it: real processes on files made by sigmak, ditra,
// SoX and the test itself, pipes and the standard streams; expected figures
// come from the definitions (RMS of a sine, rounding noise step^2/12, the
// noise shaper's transfer function, the A-weighting table of IEC 61672).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "json.h"
#include "peer.h"
#include "process.h"
#include "tempdir.h"

namespace {

using jsontest::Value;
using pcmtest::AuFile;
using pcmtest::ReadFile;
using pcmtest::RunOptions;
using pcmtest::RunResult;
using pcmtest::WriteFile;
using Samples = std::vector<std::int16_t>;

constexpr double kPi = 3.14159265358979323846;

using pcmtest::Lines;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// A row of the text table for one channel: the label in 18 columns, the
// value right-aligned in 12.
std::string Row(const std::string& label, const std::string& value) {
  return "\n" + label + std::string(18 - label.size(), ' ') + std::string(12 - value.size(), ' ') +
         value + "\n";
}

class Aumeter : public testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& args, RunOptions o = {}) {
    if (o.cwd.empty()) o.cwd = dir.path();
    o.timeoutSeconds = 60;
    return pcmtest::Run(pcmtest::ProgramPath("aumeter"), args, o);
  }

  // sigmak writes name from one parameter line.
  void Sigmak(const std::string& name, const std::vector<std::string>& switches,
              const std::string& line) {
    std::vector<std::string> args = switches;
    args.insert(args.end(), {"-o", dir / name, line});
    RunResult r = pcmtest::Run(pcmtest::ProgramPath("sigmak"), args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  void Ditra(const std::string& in, const std::string& out, std::vector<std::string> args) {
    args.insert(args.end(), {"-o", dir / out, dir / in});
    RunOptions o;
    o.unsetEnv = {"DITRAPATH", "RAWAUDIOFILE"};
    RunResult r = pcmtest::Run(pcmtest::ProgramPath("ditra"), args, o);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The single JSON document of a run that must succeed without messages.
  Value Json(const std::vector<std::string>& args) {
    std::vector<std::string> a = args;
    a.insert(a.begin(), {"-of", "json"});
    RunResult r = Run(a);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return ParseOne(r.out);
  }

  static Value ParseOne(const std::string& out) {
    Value v;
    std::string error;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_TRUE(jsontest::Parse(out, &v, &error)) << error << "\n" << out;
    return v;
  }

  RunOptions InDir(double timeout) const {
    RunOptions o;
    o.cwd = dir.path();
    o.timeoutSeconds = timeout;
    return o;
  }

  pcmtest::TempDir dir;
};

// ---- known answers --------------------------------------------------------

TEST_F(Aumeter, FullScaleSineAndSquare) {
  Sigmak("sine.au", {"-s", "48000", "-td", "2"}, "s 0 2 997 997 0 1 1");
  Sigmak("square.au", {"-s", "48000", "-td", "2"}, "q 0 2 1000 1000 0 1 1");
  Value sine = Json({"sine.au"})["stats"][0];
  EXPECT_NEAR(sine["peak_dbfs"].number, 0.0, 0.01);
  EXPECT_NEAR(sine["rms_dbfs"].number, -3.01, 0.01);
  EXPECT_NEAR(sine["crest_db"].number, 3.01, 0.01);
  EXPECT_EQ(sine["peak"].number, 32767);
  EXPECT_EQ(sine["bits"].number, 16);
  Value square = Json({"square.au"})["stats"][0];
  EXPECT_NEAR(square["peak_dbfs"].number, 0.0, 0.01);
  EXPECT_NEAR(square["rms_dbfs"].number, 0.0, 0.01);
  EXPECT_NEAR(square["crest_db"].number, 0.0, 0.01);

  // The text table shows the same, rounded to 0.01 dB.
  RunResult text = Run({"sine.au"});
  ASSERT_EQ(text.status, 0) << text.err;
  std::vector<std::string> lines = Lines(text.out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "file sine.au: 48000 Hz, 1 channel, 96000 frames");
  EXPECT_EQ(lines[1], "                           ch1");
  EXPECT_EQ(lines[2], "peak                     32767");
  EXPECT_EQ(lines[3], "peak dBFS                 0.00");
  EXPECT_EQ(lines[4], "RMS dBFS                 -3.01");
}

// Sums, extremes and bit counts of samples made here, over more than one
// block of the reader, and the error of one such file against another.
TEST_F(Aumeter, ExactFiguresOfSmallFiles) {
  Samples x, ref;
  for (int k = 0; k < 10000; ++k) {
    x.push_back(static_cast<std::int16_t>((k % 7 - 3) * 256));
    ref.push_back(static_cast<std::int16_t>((k % 7 - 3) * 256 + (k % 3) - 1));
  }
  x[5000] = -32768;
  x[6000] = 32767;
  x[6001] = 32767;
  WriteFile(dir / "x.au", AuFile(8000, 1, x));
  WriteFile(dir / "ref.au", AuFile(8000, 1, ref));
  double sum = 0, sumSq = 0, eSum = 0, eSq = 0, refSq = 0;
  int eMax = 0;
  for (size_t k = 0; k < x.size(); ++k) {
    sum += x[k];
    sumSq += double(x[k]) * x[k];
    double e = double(x[k]) - ref[k];
    eSum += e;
    eSq += e * e;
    refSq += double(ref[k]) * ref[k];
    eMax = std::max(eMax, int(std::fabs(e)));
  }
  const double n = double(x.size());
  Value doc = Json({"-r", "ref.au", "x.au"});
  EXPECT_EQ(doc["file"].text, "x.au");
  EXPECT_EQ(doc["rate"].number, 8000);
  EXPECT_EQ(doc["channels"].number, 1);
  EXPECT_EQ(doc["frames"].number, 10000);
  const Value& s = doc["stats"][0];
  EXPECT_EQ(s["channel"].number, 1);
  EXPECT_EQ(s["peak"].number, 32768);
  EXPECT_EQ(s["peak_dbfs"].number, 0.0);
  EXPECT_NEAR(s["rms_dbfs"].number, 10 * std::log10(sumSq / n / (32768.0 * 32768.0)), 5e-5);
  EXPECT_NEAR(s["dc"].number, sum / n, 5e-7);
  EXPECT_EQ(s["min"].number, -32768);
  EXPECT_EQ(s["max"].number, 32767);
  EXPECT_EQ(s["full_scale"].number, 3);
  EXPECT_EQ(s["bits"].number, 16);  // 32767 is odd
  const Value& e = s["error"];
  EXPECT_EQ(e["max"].number, eMax);
  EXPECT_NEAR(e["mean"].number, eSum / n, 5e-7);
  EXPECT_NEAR(e["rms_steps"].number, std::sqrt(eSq / n), 5e-7);
  EXPECT_NEAR(e["rms_dbfs"].number, 10 * std::log10(eSq / n / (32768.0 * 32768.0)), 5e-5);
  EXPECT_NEAR(e["snr_db"].number, 10 * std::log10(refSq / eSq), 5e-5);

  // Multiples of 256 use 8 bits; silence none.
  Samples coarse(3000, 0);
  for (int k = 0; k < 3000; ++k) coarse[k] = static_cast<std::int16_t>((k % 5 - 2) * 256);
  WriteFile(dir / "coarse.au", AuFile(8000, 1, coarse));
  EXPECT_EQ(Json({"coarse.au"})["stats"][0]["bits"].number, 8);

  // A long run of -32768 sums exactly: 0 dBFS, DC -32768, crest 0.
  WriteFile(dir / "low.au", AuFile(8000, 1, Samples(300000, -32768)));
  const Value low = Json({"low.au"})["stats"][0];
  EXPECT_EQ(low["rms_dbfs"].number, 0.0);
  EXPECT_EQ(low["dc"].number, -32768.0);
  EXPECT_EQ(low["crest_db"].number, 0.0);
  EXPECT_EQ(low["full_scale"].number, 300000);
}

// What cannot be a number is null in JSON (and -inf, inf or - in the text).
TEST_F(Aumeter, NonFiniteFiguresAreNull) {
  WriteFile(dir / "silence.au", AuFile(8000, 1, Samples(9000, 0)));
  WriteFile(dir / "empty.au", AuFile(8000, 2, Samples{}));
  Samples tone;
  for (int k = 0; k < 9000; ++k) tone.push_back(static_cast<std::int16_t>(k % 11 * 100 - 500));
  WriteFile(dir / "tone.au", AuFile(8000, 1, tone));

  const Value silent = Json({"-b", "1", "silence.au"})["stats"][0];
  EXPECT_TRUE(silent["peak_dbfs"].IsNull());
  EXPECT_TRUE(silent["rms_dbfs"].IsNull());
  EXPECT_TRUE(silent["crest_db"].IsNull());
  EXPECT_EQ(silent["dc"].number, 0.0);
  EXPECT_EQ(silent["bits"].number, 0);
  EXPECT_TRUE(silent["bands"][0]["db"].IsNull());

  const Value empty = Json({"empty.au"})["stats"][1];
  EXPECT_EQ(empty["channel"].number, 2);
  for (const char* key : {"peak_dbfs", "rms_dbfs", "dc", "crest_db", "min", "max"})
    EXPECT_TRUE(empty[key].IsNull()) << key;
  RunResult emptyText = Run({"empty.au"});
  // Two channels: the label in 18 columns, then "-" right-aligned in 12, twice.
  EXPECT_NE(emptyText.out.find("\nmin" + std::string(26, ' ') + "-" + std::string(11, ' ') + "-\n"),
            std::string::npos)
      << emptyText.out;

  const Value same = Json({"-r", "tone.au", "-q", "256", "tone.au"})["stats"][0]["error"];
  EXPECT_TRUE(same["rms_dbfs"].IsNull());
  EXPECT_TRUE(same["snr_db"].IsNull());
  EXPECT_TRUE(same["a_weighted_dbfs"].IsNull());
  EXPECT_TRUE(same["re_rounding_db"].IsNull());
  EXPECT_EQ(same["rms_steps"].number, 0.0);

  // A constant has no power above 0 Hz but the transform's rounding, some
  // 300 dB down: such band levels read as below the floor, never as figures
  // that another processor would print otherwise. (The bands below 200 Hz
  // come from decimated levels, whose filters start at the step to 7.)
  WriteFile(dir / "dc.au", AuFile(8000, 1, Samples(20000, 7)));
  const Value dc = Json({"-b", "1", "dc.au"})["stats"][0];
  ASSERT_FALSE(dc["bands"].items.empty());
  for (const Value& b : dc["bands"].items) {
    if (b["hz"].number >= 200) {
      EXPECT_TRUE(b["db"].IsNull()) << b["hz"].number;
    }
  }
  RunResult dcText = Run({"-b", "1", "dc.au"});
  EXPECT_NE(dcText.out.find("\n    1000  below -200\n"), std::string::npos) << dcText.out;
  RunResult dcCsv = Run({"-of", "csv", "-n", "256", "dc.au"});
  EXPECT_NE(dcCsv.out.find("\ndc.au,1,1000.000000,\n"), std::string::npos) << dcCsv.out;

  // A silent reference: the SNR is -inf.
  EXPECT_TRUE(Json({"-r", "silence.au", "tone.au"})["stats"][0]["error"]["snr_db"].IsNull());

  RunResult text = Run({"-r", "tone.au", "tone.au"});
  EXPECT_NE(text.out.find(Row("RMS dBFS", "-inf")), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(Row("SNR dB", "inf")), std::string::npos) << text.out;
  text = Run({"-r", "silence.au", "silence.au"});
  EXPECT_NE(text.out.find(Row("SNR dB", "-")), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(Row("crest dB", "-")), std::string::npos) << text.out;
}

// SoX's stats effect reads the same files: peak and RMS level within
// 0.01 dB and the DC offset within its printed precision, per channel.
TEST_F(Aumeter, AgreesWithSoxStats) {
  PCM_REQUIRE_TOOL("sox");
  Sigmak("sine.au", {"-s", "48000", "-td", "2"}, "s 0 2 997 997 0 1 1");
  Sigmak("saw.au", {"-s", "44100", "-td", "1.3", "-c", "2"}, "u 0 1.3 441 441 0 0.7 0.7 0.2 0.2");
  auto sox = [&](const std::vector<std::string>& args) {
    RunResult r = pcmtest::Run(pcmtest::FindTool("sox"), args);
    ASSERT_EQ(r.status, 0) << r.err;
  };
  sox({"-n", "-r", "48000", "-c", "2", "-b", "16", dir / "mix.au", "synth", "3", "sine", "440",
       "square", "100", "gain", "-6", "dcshift", "0.1"});
  sox({"-n", "-r", "32000", "-b", "16", dir / "noise.au", "synth", "2", "whitenoise", "gain",
       "-12"});
  for (const char* name : {"sine.au", "saw.au", "mix.au", "noise.au"}) {
    SCOPED_TRACE(name);
    RunResult st = pcmtest::Run(pcmtest::FindTool("sox"), {dir / name, "-n", "stats"});
    ASSERT_EQ(st.status, 0) << st.err;
    Value doc = Json({name});
    const int channels = int(doc["channels"].number);
    // Rows of SoX's table: the label, then one column per channel (after
    // the "Overall" column when there are several).
    auto column = [&](const std::string& label, int c) {
      for (const std::string& line : Lines(st.err)) {
        if (line.compare(0, label.size(), label) != 0) continue;
        std::stringstream in(line.substr(label.size()));
        std::vector<double> v;
        double d;
        while (in >> d) v.push_back(d);
        size_t index = static_cast<size_t>(channels > 1 ? c + 1 : c);
        if (index < v.size()) return v[index];
      }
      ADD_FAILURE() << "no " << label << " in\n" << st.err;
      return 0.0;
    };
    for (int c = 0; c < channels; ++c) {
      const Value& s = doc["stats"][static_cast<size_t>(c)];
      EXPECT_NEAR(s["peak_dbfs"].number, column("Pk lev dB", c), 0.01) << c;
      EXPECT_NEAR(s["rms_dbfs"].number, column("RMS lev dB", c), 0.01) << c;
      EXPECT_NEAR(s["dc"].number / 32768.0, column("DC offset", c), 1.5e-6) << c;
    }
  }
}

// ---- requantisation error -------------------------------------------------

// Mean of 10 log10(3 |1 - 0.9 e^-jw|^2) over a band, in power: the TPDF
// noise through ditra's first-order shaper, relative to rounding noise.
double ShapedBand(double lo, double hi, double rate) {
  hi = std::min(hi, rate / 2);
  const int steps = 2000;
  double sum = 0;
  for (int k = 0; k < steps; ++k) {
    double f = lo + (hi - lo) * (k + 0.5) / steps;
    sum += 3.0 * std::norm(1.0 - 0.9 * std::polar(1.0, -2 * kPi * f / rate));
  }
  return 10 * std::log10(sum / steps);
}

TEST_F(Aumeter, RequantisationAgainstRoundingNoise) {
  // White noise over most of the range: many steps of a 256-step quantiser.
  Sigmak("ref.au", {"-s", "48000", "-td", "60"}, "n 0 60 0.9 0.9");
  Ditra("ref.au", "plain.au", {"-q", "256"});
  Ditra("ref.au", "tpdf.au", {"-q", "256", "-di", "1"});
  Ditra("ref.au", "shaped.au", {"-q", "256", "-di", "1", "-ns", "0.9"});

  const Value plain = Json({"-r", "ref.au", "-q", "256", "-b", "1", "plain.au"})["stats"][0];
  EXPECT_NEAR(plain["error"]["re_rounding_db"].number, 0.0, 0.3);
  EXPECT_LE(plain["error"]["max"].number, 128);
  // Plain rounding reads 0 dB in every band, the narrow low bands too.
  ASSERT_EQ(plain["bands"].items.size(), 31u);
  for (const Value& b : plain["bands"].items)
    EXPECT_NEAR(b["re_rounding_db"].number, 0.0, 0.6) << b["hz"].number;

  const Value tpdf = Json({"-r", "ref.au", "-q", "256", "tpdf.au"})["stats"][0];
  EXPECT_NEAR(tpdf["error"]["re_rounding_db"].number, 10 * std::log10(3.0), 0.2);

  const Value shaped = Json({"-r", "ref.au", "-q", "256", "-b", "1", "shaped.au"})["stats"][0];
  for (const Value& b : shaped["bands"].items) {
    double hz = b["hz"].number;
    if (hz < 200) continue;
    double centre = 1000 * std::pow(10.0, std::round(10 * std::log10(hz / 1000)) / 10);
    double expected =
        ShapedBand(centre / std::pow(10.0, 0.05), centre * std::pow(10.0, 0.05), 48000);
    EXPECT_NEAR(b["re_rounding_db"].number, expected, 0.5) << hz;
    // dBFS and the relative figure differ by the rounding noise in the band.
    double share =
        (std::min(centre * std::pow(10.0, 0.05), 24000.0) - centre / std::pow(10.0, 0.05)) / 24000;
    double rounding = 10 * std::log10(256.0 * 256.0 / 12 * share / (32768.0 * 32768.0));
    EXPECT_NEAR(b["db"].number - b["re_rounding_db"].number, rounding, 1e-3) << hz;
  }

  // The whole loop in one pipeline, the file under test on standard input.
  const std::string bin =
      pcmtest::ProgramPath("sigmak").substr(0, pcmtest::ProgramPath("sigmak").rfind('/'));
  RunResult piped =
      pcmtest::Run("/bin/sh",
                   {"-c", Quote(bin + "/sigmak") + " -s 48000 -td 60 -o - 'n 0 60 0.9 0.9' | " +
                              Quote(bin + "/ditra") + " -q 256 -di 1 -ns 0.9 | " +
                              Quote(bin + "/aumeter") + " -r ref.au -q 256 -b 1 -of json -"},
                   InDir(60));
  ASSERT_EQ(piped.status, 0) << piped.err;
  RunResult direct = Run({"-r", "ref.au", "-q", "256", "-b", "1", "-of", "json", "shaped.au"});
  std::string expected = direct.out;
  expected.replace(expected.find("\"shaped.au\""), 11, "\"-\"");
  EXPECT_EQ(piped.out, expected);
}

// IEC 61672-1 A weighting: the analogue curve of the standard's Annex E,
// and its table at the exact base-ten frequencies 1000 * 10^(m/10), 10 Hz
// (m = -20) to 16 kHz (m = 12), rounded to 0.1 dB.
double AnalogueA(double f) {
  const double f1 = 20.598997, f2 = 107.65265, f3 = 737.86223, f4 = 12194.217;
  auto r = [&](double x) {
    const double x2 = x * x;
    return f4 * f4 * x2 * x2 /
           ((x2 + f1 * f1) * std::sqrt((x2 + f2 * f2) * (x2 + f3 * f3)) * (x2 + f4 * f4));
  };
  return 20 * std::log10(r(f) / r(1000));
}
const double kATable[] = {-70.4, -63.4, -56.7, -50.5, -44.7, -39.4, -34.6, -30.2, -26.2,
                          -22.5, -19.1, -16.1, -13.4, -10.9, -8.6,  -6.6,  -4.8,  -3.2,
                          -1.9,  -0.8,  0.0,   0.6,   1.0,   1.2,   1.3,   1.2,   1.0,
                          0.5,   -0.1,  -1.1,  -2.5,  -4.3,  -6.6};

// Steady sines at every table frequency, at the rates of use: the
// A-weighted level of the error against silence and of the signal itself,
// less the RMS level, is the table's value within 0.1 dB (10 Hz: 0.2 dB);
// the filter's start-up is left out, and a sine's onset with it.
TEST_F(Aumeter, AWeightingFollowsTheStandard) {
  for (int rate : {44100, 48000}) {
    WriteFile(dir / "zero.au", AuFile(std::uint32_t(rate), 1, Samples(size_t(rate) * 2, 0)));
    for (int m = -20; m <= 12; ++m) {
      const double f = 1000 * std::pow(10.0, m / 10.0);
      const double table = kATable[m + 20];
      SCOPED_TRACE(std::to_string(rate) + " Hz rate, " + std::to_string(f) + " Hz");
      ASSERT_NEAR(AnalogueA(f), table, 0.05);
      char line[128];
      std::snprintf(line, sizeof line, "s 0 2 %.9f %.9f 0 0.9 0.9", f, f);
      Sigmak("sine.au", {"-s", std::to_string(rate), "-td", "2"}, line);
      const Value s = Json({"-r", "zero.au", "sine.au"})["stats"][0];
      const Value& e = s["error"];
      const double weight = e["a_weighted_dbfs"].number - e["rms_dbfs"].number;
      EXPECT_NEAR(weight, table, m == -20 ? 0.2 : 0.1);
      EXPECT_EQ(s["a_weighted_dbfs"].number, e["a_weighted_dbfs"].number);
    }
  }
}

// The A-weighted level of requantisation error: rounding noise of power
// D^2/12 (D = 65536/256), with TPDF dither three times that, shaped by
// ditra's first-order shaper |1 - a e^-jw|^2, weighted by the analogue
// curve and integrated from 0 Hz to half the rate.
double WeightedShapedNoiseDbfs(double rate, double a, double factor) {
  const int steps = 200000;
  double sum = 0;
  for (int k = 0; k < steps; ++k) {
    const double w = kPi * (k + 0.5) / steps;
    const double shape = std::norm(1.0 - a * std::polar(1.0, -w));
    sum += shape * std::pow(10.0, AnalogueA(w * rate / (2 * kPi)) / 10);
  }
  const double step = 65536.0 / 256;
  return 10 * std::log10(factor * step * step / 12 * sum / steps / (32768.0 * 32768.0));
}

struct ShapedCase {
  std::vector<std::string> switches;
  double a, factor;
};

TEST_F(Aumeter, AWeightedErrorOfShapedNoise) {
  const std::vector<ShapedCase> cases = {
      {{"-q", "256"}, 0.0, 1.0},
      {{"-q", "256", "-di", "1"}, 0.0, 3.0},
      {{"-q", "256", "-di", "1", "-ns", "0.5"}, 0.5, 3.0},
      {{"-q", "256", "-di", "1", "-ns", "0.9"}, 0.9, 3.0},
  };
  for (int rate : {44100, 48000}) {
    Sigmak("ref.au", {"-s", std::to_string(rate), "-td", "10"}, "n 0 10 0.9 0.9");
    for (const ShapedCase& c : cases) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, -ns " + std::to_string(c.a) + " x" +
                   std::to_string(c.factor));
      Ditra("ref.au", "q.au", c.switches);
      const Value e = Json({"-r", "ref.au", "q.au"})["stats"][0]["error"];
      EXPECT_NEAR(e["a_weighted_dbfs"].number, WeightedShapedNoiseDbfs(rate, c.a, c.factor), 0.1);
    }
  }
}

// Where 1 kHz lies just below half the rate the digital weighting falls
// towards zero there, so a gain set at 1 kHz would lift the whole curve by
// tens of dB. At such rates 100 Hz must still be attenuated about as the
// standard says (-19.1 dB; the low rates cost a few dB), and the figures
// must not jump between neighbouring rates.
TEST_F(Aumeter, AWeightingAtRatesNearTwoKilohertz) {
  double previous = 0;
  for (int rate : {2000, 2001, 2010, 2050, 2100, 2222, 2223, 2400}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz rate");
    WriteFile(dir / "zero.au", AuFile(std::uint32_t(rate), 1, Samples(size_t(rate) * 10, 0)));
    Sigmak("sine.au", {"-s", std::to_string(rate), "-td", "10"}, "s 0 10 100 100 0 0 0.5");
    const Value e = Json({"-r", "zero.au", "sine.au"})["stats"][0]["error"];
    const double weight = e["a_weighted_dbfs"].number - e["rms_dbfs"].number;
    EXPECT_LE(weight, -19.1 + 1.0);
    EXPECT_GE(weight, -19.1 - 6.5);
    if (rate != 2000) {
      EXPECT_NEAR(weight, previous, 1.0);
    }
    previous = weight;
  }
}

// ---- third-octave bands -----------------------------------------------------

// The bands of IEC 61260: exact centre 1000 * 10^(m/10), edges a factor
// 10^(1/20) either side; m = -17 is the 20 Hz band, m = 13 the 20 kHz one.
double Centre(int m) { return 1000 * std::pow(10.0, m / 10.0); }

// A tone at the exact centre of every band from 20 Hz to 20 kHz, at the
// default settings: the band reads the tone's level, -9.03 dBFS for
// amplitude 0.5, within 0.2 dB; its neighbours at least 20 dB less.
TEST_F(Aumeter, TonesAtEveryBandCentre) {
  for (int rate : {44100, 48000}) {
    for (int m = -17; m <= 13; ++m) {
      SCOPED_TRACE(std::to_string(rate) + " Hz rate, " + std::to_string(Centre(m)) + " Hz");
      char line[128];
      std::snprintf(line, sizeof line, "s 0 2 %.9f %.9f 0 0.5 0.5", Centre(m), Centre(m));
      Sigmak("tone.au", {"-s", std::to_string(rate), "-td", "2"}, line);
      const Value bands = Json({"-b", "1", "tone.au"})["stats"][0]["bands"];
      ASSERT_EQ(bands.items.size(), 31u);
      const size_t k = static_cast<size_t>(m + 17);
      EXPECT_NEAR(bands[k]["db"].number, 10 * std::log10(0.125), 0.2);
      const double below = k > 0 ? bands[k - 1]["db"].number : -999;
      const double above = k < 30 ? bands[k + 1]["db"].number : -999;
      EXPECT_LE(below, bands[k]["db"].number - 20);
      EXPECT_LE(above, bands[k]["db"].number - 20);
    }
  }
}

// 60 s of noise: sigmak's uniform white noise of amplitude 0.5 (variance
// (0.5 * 32767)^2 / 3, plus 1/12 of rounding) has in each band its width's
// share of the power; pink noise made here by a filter of known response
// has in each band the integral of that response over the band. Within
// 0.3 dB from 25 Hz up: for pink noise the mean power of two channels of
// independent noise, as the 25 Hz band of one 60 s channel still varies
// by about 0.2 dB (one standard deviation) from one noise to another.
TEST_F(Aumeter, NoiseBandsFollowTheirSpectra) {
  const int rate = 48000;
  Sigmak("white.au", {"-s", "48000", "-td", "60"}, "n 0 60 0.5 0.5");
  // Pink: white noise through six one-pole filters in parallel and a
  // two-tap FIR (a well-known approximation of 1/f), so that
  // H(z) = sum g_i / (1 - p_i z^-1) + d0 + d1 z^-1.
  const double p[6] = {0.99886, 0.99332, 0.96900, 0.86650, 0.55000, -0.7616};
  const double g[6] = {0.0555179, 0.0750759, 0.1538520, 0.3104856, 0.5329522, -0.0168980};
  const double d0 = 0.5362, d1 = 0.115926, scale = 1500;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Samples pink(size_t(rate) * 60 * 2);
  double state[2][6] = {}, previous[2] = {};
  for (size_t k = 0; k < pink.size(); ++k) {
    const size_t c = k % 2;
    const double w = uniform(gen);
    double y = d0 * w + d1 * previous[c];
    for (int i = 0; i < 6; ++i) {
      state[c][i] = p[i] * state[c][i] + g[i] * w;
      y += state[c][i];
    }
    previous[c] = w;
    pink[k] = static_cast<std::int16_t>(std::lround(scale * y));
  }
  WriteFile(dir / "pink.au", AuFile(rate, 2, pink));
  auto pinkPower = [&](double lo, double hi) {
    const int steps = 4000;
    double sum = 0;
    for (int k = 0; k < steps; ++k) {
      const double f = lo + (hi - lo) * (k + 0.5) / steps;
      const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / rate);
      std::complex<double> h = d0 + d1 * z1;
      for (int i = 0; i < 6; ++i) h += g[i] / (1.0 - p[i] * z1);
      sum += std::norm(h);
    }
    // Variance 1/3 of the uniform values, spread over 0 .. rate/2.
    return scale * scale / 3 * sum / steps * (hi - lo) / (rate / 2.0) + (hi - lo) / rate / 6;
  };
  const double white = 0.5 * 32767 * 0.5 * 32767 / 3 + 1.0 / 12;
  const Value w = Json({"-b", "1", "white.au"})["stats"][0]["bands"];
  const Value pk = Json({"-b", "1", "pink.au"})["stats"];
  ASSERT_EQ(w.items.size(), 31u);
  ASSERT_EQ(pk[1]["bands"].items.size(), 31u);
  auto dbfs = [](double power) { return 10 * std::log10(power / (32768.0 * 32768.0)); };
  for (int m = -16; m <= 13; ++m) {
    const double lo = Centre(m) / std::pow(10.0, 0.05);
    const double hi = std::min(Centre(m) * std::pow(10.0, 0.05), rate / 2.0);
    SCOPED_TRACE(Centre(m));
    const size_t k = static_cast<size_t>(m + 17);
    EXPECT_NEAR(w[k]["db"].number, dbfs(white * (hi - lo) / (rate / 2.0)), 0.3);
    const double mean = (std::pow(10.0, pk[0]["bands"][k]["db"].number / 10) +
                         std::pow(10.0, pk[1]["bands"][k]["db"].number / 10)) /
                        2;
    EXPECT_NEAR(10 * std::log10(mean), dbfs(pinkPower(lo, hi)), 0.3);
  }
}

// Channels are measured one by one and the A weighting runs channels in
// pairs: each channel of a three-channel file reads as the same signal alone.
TEST_F(Aumeter, ChannelsOfOneFileAsMonoFiles) {
  const int frames = 20000;
  std::vector<Samples> mono(3), monoRef(3);
  Samples all, allRef;
  for (int k = 0; k < frames; ++k) {
    for (int c = 0; c < 3; ++c) {
      double v =
          12000 * std::sin(2 * kPi * (300.0 + 2000 * c) * k / 48000) + (k * 7919 % 201) - 100;
      auto s = static_cast<std::int16_t>(std::lround(v));
      auto r = static_cast<std::int16_t>(std::lround(v / 64) * 64);
      mono[c].push_back(s);
      monoRef[c].push_back(r);
      all.push_back(s);
      allRef.push_back(r);
    }
  }
  WriteFile(dir / "all.au", AuFile(48000, 3, all));
  WriteFile(dir / "allref.au", AuFile(48000, 3, allRef));
  const Value doc = Json({"-r", "allref.au", "-q", "1024", "-b", "1", "-n", "1024", "all.au"});
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    WriteFile(dir / "m.au", AuFile(48000, 1, mono[c]));
    WriteFile(dir / "mref.au", AuFile(48000, 1, monoRef[c]));
    Value one = Json({"-r", "mref.au", "-q", "1024", "-b", "1", "-n", "1024", "m.au"})["stats"][0];
    const Value& ch = doc["stats"][static_cast<size_t>(c)];
    for (const char* key : {"peak", "rms_dbfs", "dc", "min", "max", "bits"})
      EXPECT_EQ(ch[key].number, one[key].number) << key;
    for (const char* key :
         {"rms_dbfs", "max", "mean", "snr_db", "a_weighted_dbfs", "re_rounding_db"})
      EXPECT_EQ(ch["error"][key].number, one["error"][key].number) << key;
    ASSERT_EQ(ch["bands"].items.size(), one["bands"].items.size());
    for (size_t k = 0; k < one["bands"].items.size(); ++k)
      EXPECT_EQ(ch["bands"][k]["db"].number, one["bands"][k]["db"].number) << k;
  }
}

// The channels' measurements run on threads of their own, as many as the
// processors the run may use, and each stream's A weighting in pieces of
// its blocks on any of them: one processor or many, any vector level, the
// same bytes. Inputs shorter than a block (8000 frames: one piece and a
// part), of one whole block (32768), of two blocks, a piece and one frame
// (69633), and of four blocks and a part (132300); a reference that ends
// inside a block; a full-scale square against noise, so that the error's
// largest values pass through the vector loops; the statistics alone, which
// the threads take apart from the 16-bit values as read, for one, two and
// three channels, several files in one run.
TEST_F(Aumeter, SameFiguresOnAnyNumberOfProcessors) {
  PCM_REQUIRE_TOOL("taskset");
  Sigmak("ref.au", {"-s", "44100", "-td", "3", "-c", "3"}, "n 0 3 0.5 0.5 0.3 0.3 0.2 0.2");
  Ditra("ref.au", "q.au", {"-q", "256", "-di", "1", "-ns", "0.5"});
  Sigmak("short.au", {"-s", "44100", "-td", "2", "-c", "3"}, "n 0 2 0.5 0.5 0.3 0.3 0.2 0.2");
  Sigmak("square.au", {"-s", "44100", "-td", "3", "-c", "3"}, "q 0 3 100 100 0 1 1 1 1 1 1");
  Sigmak("mono.au", {"-s", "44100", "-td", "2", "-c", "1"}, "q 0 2 100 100 0 1 1");
  for (const char* rate : {"8000", "32768", "69633"}) {
    Sigmak(std::string("n") + rate + ".au", {"-s", rate, "-td", "1", "-c", "2"},
           "n 0 1 0.5 0.5 0.3 0.3");
    Ditra(std::string("n") + rate + ".au", std::string("q") + rate + ".au",
          {"-q", "256", "-di", "1"});
  }
  std::vector<std::vector<std::string>> runs = {
      {"-of", "json", "-r", "ref.au", "-q", "256", "-b", "1", "q.au"},
      {"-of", "csv", "-n", "1024", "-r", "ref.au", "q.au"},
      {"-b", "1", "ref.au", "q.au"},
      {"-of", "json", "-r", "short.au", "-b", "1", "q.au"},
      {"-of", "json", "-r", "ref.au", "square.au"},
      {"-of", "json", "ref.au", "square.au", "short.au", "mono.au"},
      {"n69633.au", "n32768.au", "n8000.au"}};
  for (const char* rate : {"8000", "32768", "69633"}) {
    runs.push_back({"-of", "json", "-r", std::string("n") + rate + ".au", "-q", "256", "-b", "1",
                    std::string("q") + rate + ".au"});
  }
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(testing::Message() << args[args.size() - 2] << " " << args.back());
    RunResult many = Run(args);
    ASSERT_EQ(many.status, 0) << many.err;
    for (const char* cpus : {"0", "0,1", "0-2"}) {
      std::vector<std::string> a = {"-c", cpus, pcmtest::ProgramPath("aumeter")};
      a.insert(a.end(), args.begin(), args.end());
      RunResult r = pcmtest::Run(pcmtest::FindTool("taskset"), a, InDir(60));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, many.out) << "processors " << cpus;
      EXPECT_EQ(r.err, many.err) << "processors " << cpus;
    }
    for (const char* level : {"plain", "sse2"}) {
      RunOptions o;
      o.setEnv = {{"PCM_VECTOR_LEVEL", level}};
      RunResult r = Run(args, o);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, many.out) << level;
    }
  }
}

// ---- output formats -------------------------------------------------------

TEST_F(Aumeter, JsonKeysOneDocumentPerLine) {
  Sigmak("a.au", {"-s", "8000", "-td", "3", "-c", "2"}, "s 0 3 440 440 0 0.5 0.5 0.25 0.25");
  Sigmak("b.au", {"-s", "8000", "-td", "3", "-c", "2"}, "s 0 3 440 440 0 0.5 0.5 0.25 0.26");
  RunResult r =
      Run({"-of", "json", "-r", "a.au", "-q", "256", "-b", "1", "-n", "1024", "a.au", "b.au"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    Value doc = ParseOne(lines[k] + "\n");
    EXPECT_EQ(doc["file"].text, k == 0 ? "a.au" : "b.au");
    EXPECT_EQ(doc.Keys(),
              (std::vector<std::string>{"version", "file", "rate", "channels", "frames",
                                        "reference", "frames_compared", "q", "n", "stats"}));
    EXPECT_EQ(doc["version"].text, "1.0");
    EXPECT_EQ(doc["reference"].text, "a.au");
    EXPECT_EQ(doc["frames_compared"].number, 24000);
    EXPECT_EQ(doc["q"].number, 256);
    EXPECT_EQ(doc["n"].number, 1024);
    ASSERT_EQ(doc["stats"].items.size(), 2u);
    const Value& ch = doc["stats"][1];
    EXPECT_EQ(ch.Keys(), (std::vector<std::string>{"channel", "peak", "peak_dbfs", "rms_dbfs",
                                                   "a_weighted_dbfs", "dc", "crest_db", "min",
                                                   "max", "full_scale", "bits", "error", "bands"}));
    EXPECT_EQ(ch["error"].Keys(),
              (std::vector<std::string>{"rms_dbfs", "rms_steps", "max_abs", "max", "mean", "snr_db",
                                        "a_weighted_dbfs", "re_rounding_db", "gain_db",
                                        "residual_rms_dbfs", "residual_re_rounding_db"}));
    // The deprecated name holds the same value.
    EXPECT_EQ(ch["error"]["max"].number, ch["error"]["max_abs"].number);
    // 20 Hz to 3150 Hz: the 4000 Hz band's centre, 3981 Hz, lies below 4000.
    ASSERT_EQ(ch["bands"].items.size(), 24u);
    EXPECT_EQ(ch["bands"][0].Keys(), (std::vector<std::string>{"hz", "db", "re_rounding_db"}));
    EXPECT_EQ(ch["bands"][2]["hz"].number, 31.5);
    EXPECT_EQ(ch["bands"][23]["hz"].number, 4000);
  }
  // Without -q and -r the optional keys are absent; -b alone names q and n.
  Value plain = Json({"a.au"});
  EXPECT_EQ(plain.Keys(),
            (std::vector<std::string>{"version", "file", "rate", "channels", "frames", "stats"}));
  EXPECT_FALSE(plain["stats"][0].Has("error"));
  EXPECT_FALSE(plain["stats"][0].Has("bands"));
  EXPECT_EQ(Json({"-b", "1", "a.au"}).Keys(),
            (std::vector<std::string>{"version", "file", "rate", "channels", "frames", "q", "n",
                                      "stats"}));
  EXPECT_EQ(Json({"-r", "a.au", "b.au"})["stats"][0]["error"].Keys(),
            (std::vector<std::string>{"rms_dbfs", "rms_steps", "max_abs", "max", "mean", "snr_db",
                                      "a_weighted_dbfs", "gain_db", "residual_rms_dbfs"}));

  // Names with quotes, backslashes, control characters and bytes that are
  // not UTF-8 still make valid JSON.
  const std::string odd = std::string("q\"\\\t\xff\xc3\xa9.au");
  WriteFile(dir / odd, ReadFile(dir / "a.au"));
  EXPECT_EQ(Json({odd})["file"].text, "q\"\\\t\xef\xbf\xbd\xc3\xa9.au");
}

// Python's csv module reads the rows of all files under one header: per
// file and channel the row count, the sum of the bins' powers, whether every
// number field parses, and the frequencies in order.
const char kCsvSummary[] = R"(
import csv, json, math, sys
rows = list(csv.reader(sys.stdin))
header, data = rows[0], rows[1:]
groups = {}
numeric = True
for row in data:
    d = dict(zip(header, row))
    g = groups.setdefault(d["file"] + "/" + d["channel"],
                          {"rows": 0, "power": 0.0, "re": 0.0, "hz": []})
    try:
        [float(d[k]) for k in header[1:]]
    except ValueError:
        numeric = False
    g["rows"] += 1
    g["power"] += 10 ** (float(d["db"]) / 10)
    if "re_rounding_db" in d:
        g["re"] += 10 ** (float(d["re_rounding_db"]) / 10)
    g["hz"].append(float(d["hz"]))
for g in groups.values():
    g["ascending"] = all(a < b for a, b in zip(g["hz"], g["hz"][1:]))
    g["first_hz"], g["last_hz"] = g["hz"][0], g["hz"][-1]
    del g["hz"]
print(json.dumps({"header": header, "numeric": numeric, "groups": groups}))
)";

TEST_F(Aumeter, CsvRowsUnderOneHeader) {
  PCM_REQUIRE_TOOL("python3");
  Sigmak("sine.au", {"-s", "48000", "-td", "2"}, "s 0 2 997 997 0 1 1");
  Sigmak("two, \"x\".au", {"-s", "48000", "-td", "2", "-c", "2"},
         "s 0 2 997 997 0 0.5 0.5 0.25 0.25");
  auto summary = [&](const std::vector<std::string>& args) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    RunOptions o;
    o.stdinData = r.out;
    RunResult py = pcmtest::Run(pcmtest::FindTool("python3"), {"-c", kCsvSummary}, o);
    EXPECT_EQ(py.status, 0) << py.err;
    Value v;
    std::string error;
    EXPECT_TRUE(jsontest::Parse(py.out, &v, &error)) << error << py.out;
    EXPECT_TRUE(v["numeric"].boolean) << r.out;
    return v;
  };
  auto header = [](const Value& v) {
    std::vector<std::string> names;
    for (const Value& h : v["header"].items) names.push_back(h.text);
    return names;
  };
  // The spectrum: one row per bin from 0 Hz to half the rate, whose powers
  // add up to the sine's: -3.01 dBFS, -9.03 and -15.05 dBFS.
  Value spectrum = summary({"-of", "csv", "-n", "1024", "sine.au", "two, \"x\".au"});
  EXPECT_EQ(header(spectrum), (std::vector<std::string>{"file", "channel", "hz", "db"}));
  const std::vector<std::pair<std::string, double>> powers = {
      {"sine.au/1", -3.0103}, {"two, \"x\".au/1", -9.0309}, {"two, \"x\".au/2", -15.0515}};
  EXPECT_EQ(spectrum["groups"].fields.size(), powers.size());
  for (const auto& [key, db] : powers) {
    const Value& g = spectrum["groups"][key];
    EXPECT_EQ(g["rows"].number, 513) << key;
    EXPECT_TRUE(g["ascending"].boolean) << key;
    EXPECT_EQ(g["first_hz"].number, 0) << key;
    EXPECT_EQ(g["last_hz"].number, 24000) << key;
    EXPECT_NEAR(10 * std::log10(g["power"].number), db, 0.01) << key;
  }
  // Bands instead with -b 1: 20 Hz to 20 kHz, 31 rows per channel.
  Value bands = summary({"-of", "csv", "-b", "1", "-n", "1024", "sine.au", "two, \"x\".au"});
  EXPECT_EQ(header(bands), (std::vector<std::string>{"file", "channel", "hz", "db"}));
  for (const auto& [key, db] : powers) {
    const Value& g = bands["groups"][key];
    EXPECT_EQ(g["first_hz"].number, 20) << key;
    EXPECT_EQ(g["last_hz"].number, 20000) << key;
    EXPECT_TRUE(g["ascending"].boolean) << key;
    EXPECT_NEAR(10 * std::log10(g["power"].number), db, 0.05) << key;
  }

  // With -q: dB re rounding noise in each bin; plain rounding averages 0 dB.
  Sigmak("n.au", {"-s", "48000", "-td", "20"}, "n 0 20 0.9 0.9");
  Ditra("n.au", "q.au", {"-q", "256"});
  Value re = summary({"-of", "csv", "-n", "1024", "-q", "256", "-r", "n.au", "q.au"});
  EXPECT_EQ(header(re),
            (std::vector<std::string>{"file", "channel", "hz", "db", "re_rounding_db"}));
  const Value& g = re["groups"]["q.au/1"];
  EXPECT_NEAR(10 * std::log10(g["re"].number / 513), 0.0, 0.1);
  // dBFS of the bins add up to the rounding noise power, step^2/12.
  EXPECT_NEAR(10 * std::log10(g["power"].number),
              10 * std::log10(256.0 * 256.0 / 12 / (32768.0 * 32768.0)), 0.1);
}

// Python's json module reads every document: one per line, the keys as
// documented, the provenance of the run.
TEST_F(Aumeter, JsonLoadsInPython) {
  PCM_REQUIRE_TOOL("python3");
  Sigmak("a.au", {"-s", "8000", "-td", "3"}, "s 0 3 440 440 0 0.5 0.5");
  Sigmak("b.au", {"-s", "8000", "-td", "3"}, "s 0 3 440 440 0 0.5 0.5");
  RunResult r = Run({"-of", "json", "-r", "a.au", "-q", "256", "-b", "1", "a.au", "b.au"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunOptions o;
  o.stdinData = r.out;
  RunResult py = pcmtest::Run(
      pcmtest::FindTool("python3"),
      {"-c",
       "import json, sys\n"
       "for line in sys.stdin:\n"
       "    d = json.loads(line)\n"
       "    e = d['stats'][0]['error']\n"
       "    print(d['version'], d['file'], d['reference'], d['frames_compared'], d['q'], d['n'],\n"
       "          e['max_abs'], e['gain_db'], len(d['stats'][0]['bands']))\n"},
      o);
  EXPECT_EQ(py.status, 0) << py.err;
  EXPECT_EQ(py.out,
            "1.0 a.au a.au 24000 256 8192 0 0.0 24\n1.0 b.au a.au 24000 256 8192 0 0.0 24\n");
}

// The gain between file and reference: ditra's default scaling at -q 1000
// is (int)(65536 / 1000) = 65, so the file is the reference times 65/65.536
// plus rounding noise; with -s 65.536 the gain is exact.
TEST_F(Aumeter, GainMatchedError) {
  Sigmak("ref.au", {"-s", "48000", "-td", "10", "-c", "2"}, "n 0 10 0.9 0.9 0.5 0.5");
  Ditra("ref.au", "q.au", {"-q", "1000"});
  Ditra("ref.au", "s.au", {"-q", "1000", "-s", "65.536"});
  const Value q = Json({"-r", "ref.au", "-q", "1000", "q.au"});
  for (int c = 0; c < 2; ++c) {
    const Value& e = q["stats"][static_cast<size_t>(c)]["error"];
    EXPECT_NEAR(e["gain_db"].number, 20 * std::log10(65 / 65.536), 0.005) << c;
    EXPECT_NEAR(e["residual_re_rounding_db"].number, 0.0, 0.1) << c;
    EXPECT_GT(e["re_rounding_db"].number, 10.0) << c;
  }
  const Value s = Json({"-r", "ref.au", "-q", "1000", "s.au"});
  for (int c = 0; c < 2; ++c) {
    const Value& e = s["stats"][static_cast<size_t>(c)]["error"];
    EXPECT_NEAR(e["gain_db"].number, 0.0, 0.0005) << c;
    EXPECT_NEAR(e["re_rounding_db"].number, 0.0, 0.1) << c;
    EXPECT_NEAR(e["residual_re_rounding_db"].number, e["re_rounding_db"].number, 0.01) << c;
  }
  // The text says why the error is large, and only then.
  const std::string note =
      "\nthe gain dominates the error of ch1, ch2: the residual is the error without it\n";
  RunResult text = Run({"-r", "ref.au", "-q", "1000", "q.au"});
  EXPECT_NE(text.out.find(note), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\ngain dB" + std::string(16, ' ') + "-0.0714     -0.0714\n"),
            std::string::npos)
      << text.out;
  text = Run({"-r", "ref.au", "-q", "1000", "s.au"});
  EXPECT_EQ(text.out.find("the gain dominates"), std::string::npos) << text.out;

  // A file that is exactly twice its reference: no residual at all.
  Samples x, ref;
  for (int k = 0; k < 5000; ++k) {
    ref.push_back(static_cast<std::int16_t>(k % 101 * 100 - 5000));
    x.push_back(static_cast<std::int16_t>(2 * ref.back()));
  }
  WriteFile(dir / "x.au", AuFile(8000, 1, x));
  WriteFile(dir / "r.au", AuFile(8000, 1, ref));
  const Value twice = Json({"-r", "r.au", "x.au"})["stats"][0]["error"];
  EXPECT_NEAR(twice["gain_db"].number, 20 * std::log10(2.0), 1e-4);
  EXPECT_TRUE(twice["residual_rms_dbfs"].IsNull());
  // A silent reference has no gain; the residual is the error.
  WriteFile(dir / "z.au", AuFile(8000, 1, Samples(5000, 0)));
  const Value silent = Json({"-r", "z.au", "x.au"})["stats"][0]["error"];
  EXPECT_TRUE(silent["gain_db"].IsNull());
  EXPECT_EQ(silent["residual_rms_dbfs"].number, silent["rms_dbfs"].number);
}

// A -q that changes nothing says so; counts of one read in the singular.
TEST_F(Aumeter, QuantiserWithoutUseWarnsAndOneFrame) {
  WriteFile(dir / "one.au", AuFile(8000, 1, Samples(1, 5)));
  RunResult r = Run({"-q", "256", "one.au"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "aumeter: WARNING: -q 256 has no effect without -r or -b\n");
  EXPECT_EQ(Lines(r.out)[0], "file one.au: 8000 Hz, 1 channel, 1 frame");
  r = Run({"-r", "one.au", "one.au"});
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\nerror against one.au (file - ref), 1 frame\n"), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q", "256", "-r", "one.au", "one.au"},
        {"-q", "256", "-b", "1", "-n", "256", "one.au"},
        {"-q", "256", "-of", "csv", "-n", "256", "one.au"}}) {
    r = Run(args);
    EXPECT_EQ(r.err.find("no effect"), std::string::npos) << args[2] << r.err;
  }
}

// ---- streams, lengths and errors -------------------------------------------

TEST_F(Aumeter, StandardInputStreams) {
  Sigmak("t.au", {"-s", "16000", "-td", "3", "-c", "2"}, "s 0 3 1000 1000 0 0.5 0.5 0.1 0.1");
  RunResult file = Run({"-of", "json", "-b", "1", "t.au"});
  std::string expected = file.out;
  expected.replace(expected.find("\"t.au\""), 6, "\"-\"");
  for (pcmtest::StdinKind kind : {pcmtest::StdinKind::kPipe, pcmtest::StdinKind::kFile}) {
    RunOptions o;
    o.stdinData = ReadFile(dir / "t.au");
    o.stdinKind = kind;
    EXPECT_EQ(Run({"-of", "json", "-b", "1", "-"}, o).out, expected);
    EXPECT_EQ(Run({"-of", "json", "-b", "1"}, o).out, expected);  // no file: standard input
  }
  // The reference from standard input.
  RunOptions o;
  o.stdinData = ReadFile(dir / "t.au");
  const Value e = ParseOne(Run({"-of", "json", "-r", "-", "t.au"}, o).out)["stats"][0]["error"];
  EXPECT_EQ(e["max"].number, 0);
}

// The statistics alone of a file of more than a block are read by the
// threads, positioned; through a pipe they are read as they come. The same
// figures and messages either way: of whole blocks only (nothing left to
// read behind them), and of whole blocks, some frames, a frame the file ends
// in and a header that claims more than there is. One, two and three
// channels, every 16-bit value.
TEST_F(Aumeter, StatisticsOfAFileAsOfItsStream) {
  std::mt19937 random(7);
  for (int nc = 1; nc <= 3; ++nc) {
    for (std::size_t frames : {std::size_t(3 * 32768), std::size_t(3 * 32768 + 5)}) {
      SCOPED_TRACE(testing::Message() << nc << " channels, " << frames << " frames");
      const bool whole = frames % 32768 == 0;
      Samples v(frames * std::size_t(nc) + (whole ? 0 : std::size_t(nc - 1)));
      for (std::size_t k = 0; k < v.size(); ++k) {
        v[k] = k < 65536 ? static_cast<std::int16_t>(static_cast<std::uint16_t>(k * 40503u))
                         : static_cast<std::int16_t>(random() % 60001) - 30000;
      }
      const std::string data = pcmtest::SamplesBE(v);
      const auto declared = static_cast<std::uint32_t>(data.size() + (whole ? 0 : 6));
      WriteFile(dir / "t.au", pcmtest::AuHeader(48000, std::uint32_t(nc), declared) + data);
      const RunResult file = Run({"-of", "json", "t.au"});
      ASSERT_EQ(file.status, 0) << file.err;
      EXPECT_EQ(file.err, whole ? ""
                                : "aumeter: WARNING: AuReadData: \"t.au\" ends after " +
                                      std::to_string(data.size()) + " of " +
                                      std::to_string(declared) + " data bytes\n");
      EXPECT_EQ(ParseOne(file.out)["frames"].number, double(frames));
      RunOptions o;
      o.stdinData = ReadFile(dir / "t.au");
      o.stdinKind = pcmtest::StdinKind::kPipe;
      RunResult piped = Run({"-of", "json", "-"}, o);
      ASSERT_EQ(piped.status, 0) << piped.err;
      for (std::string* text : {&piped.out, &piped.err}) {
        const std::size_t at = text->find("\"-\"");
        if (at != std::string::npos) text->replace(at, 3, "\"t.au\"");
      }
      EXPECT_EQ(piped.out, file.out);
      EXPECT_EQ(piped.err, file.err);
    }
  }
}

// A positioned read that fails, or that finds the file shorter than it was
// at the start (both injected into the threads' reads by strace), drops the
// file: the blocks read are not the whole of it. Status 1, the reason, and
// no report.
TEST_F(Aumeter, FailedReadsOfTheThreadsGiveNoFigures) {
  const std::string strace = pcmtest::TracingStrace();
  if (strace.empty()) GTEST_SKIP() << "strace missing or cannot trace: read errors not injected";
  Sigmak("t.au", {"-s", "48000", "-td", "4", "-c", "2"}, "n 0 4 0.5 0.5 0.3 0.3");
  const struct {
    const char* inject;
    std::string err;
  } cases[] = {
      {"inject=pread64:error=EIO",
       "aumeter: ERROR[1]: error reading input audio file t.au: Input/output error\n"},
      {"inject=pread64:retval=0", "aumeter: ERROR[1]: t.au became shorter while it was measured\n"},
  };
  RunOptions o = pcmtest::StraceOptions();
  o.cwd = dir.path();
  o.timeoutSeconds = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inject);
    RunResult r = pcmtest::Run(strace,
                               {"-f", "-o", "/dev/null", "-P", dir / "t.au", "-e", "trace=pread64",
                                "-e", c.inject, pcmtest::ProgramPath("aumeter"), "t.au"},
                               o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Aumeter, LengthsThatDiffer) {
  Samples a(5000, 100), b(3000, 90);
  WriteFile(dir / "a.au", AuFile(8000, 1, a));
  WriteFile(dir / "b.au", AuFile(8000, 1, b));
  RunResult r = Run({"-of", "json", "-r", "b.au", "a.au"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "aumeter: WARNING: a.au has 5000 frames, the reference b.au has 3000: "
            "the error covers the first 3000\n");
  Value doc = ParseOne(r.out);
  EXPECT_EQ(doc["frames"].number, 5000);
  EXPECT_EQ(doc["stats"][0]["error"]["mean"].number, 10.0);
  r = Run({"-of", "json", "-r", "a.au", "b.au"});
  EXPECT_EQ(r.err,
            "aumeter: WARNING: b.au has 3000 frames, the reference a.au has 5000: "
            "the error covers the first 3000\n");
  EXPECT_EQ(ParseOne(r.out)["stats"][0]["error"]["mean"].number, -10.0);
}

// Bands need one frame of the bank's FFT length at the sampling rate, and
// each low band one at the decimated rate of its level: a shorter input
// reports the bands it has. The CSV spectrum needs one frame of -n.
TEST_F(Aumeter, ShorterThanOneFftLength) {
  WriteFile(dir / "s.au", AuFile(8000, 1, Samples(1023, 7)));
  RunResult r = Run({"-of", "json", "-b", "1", "s.au"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "aumeter: WARNING: s.au: shorter than one FFT length (1024 frames): no bands\n");
  Value doc = ParseOne(r.out);
  EXPECT_EQ(doc["stats"][0]["rms_dbfs"].number,
            std::round(20 * std::log10(7 / 32768.0) * 1e4) / 1e4);
  EXPECT_TRUE(doc["stats"][0]["bands"].items.empty());
  r = Run({"-b", "1", "s.au"});
  EXPECT_NE(r.out.find("\nno bands: shorter than one FFT length\n"), std::string::npos) << r.out;
  r = Run({"-of", "csv", "s.au"});
  EXPECT_EQ(r.err,
            "aumeter: WARNING: s.au: shorter than one FFT length (8192 frames): no spectrum\n");
  EXPECT_EQ(r.out, "file,channel,hz,db\n");
  // One frame at 8000 Hz holds the bands from 200 Hz up; the text marks the
  // others "-", JSON leaves them out. 1.25 s more holds the bands from 50 Hz
  // (level 1, 2000 Hz), 2.2 s all of them (level 2, 500 Hz).
  for (const auto& [frames, first] :
       std::vector<std::pair<size_t, double>>{{1024, 200}, {11000, 50}, {18000, 20}}) {
    SCOPED_TRACE(frames);
    Samples x(frames);
    for (size_t k = 0; k < frames; ++k) x[k] = static_cast<std::int16_t>((k * 7919) % 2001 - 1000);
    WriteFile(dir / "s.au", AuFile(8000, 1, x));
    r = Run({"-of", "json", "-b", "1", "s.au"});
    EXPECT_EQ(r.err, "");
    const Value bands = ParseOne(r.out)["stats"][0]["bands"];
    ASSERT_FALSE(bands.items.empty());
    EXPECT_EQ(bands[0]["hz"].number, first);
    EXPECT_EQ(bands.items.back()["hz"].number, 4000);
    r = Run({"-b", "1", "s.au"});
    if (first > 20) {
      EXPECT_NE(r.out.find("\n      20           -\n"), std::string::npos) << r.out;
    }
  }
}

struct ErrorCase {
  std::vector<std::string> args;
  std::string err;
};

TEST_F(Aumeter, ErrorsEndWithStatus1) {
  WriteFile(dir / "mono.au", AuFile(8000, 1, Samples(100, 1)));
  WriteFile(dir / "stereo.au", AuFile(8000, 2, Samples(200, 1)));
  WriteFile(dir / "fast.au", AuFile(16000, 1, Samples(100, 1)));
  const std::string e = "aumeter: ERROR[1]: ";
  const std::vector<ErrorCase> cases = {
      {{"none.au"},
       "aumeter: WARNING: AuOpenReadNB: Can not open \"none.au\"\n"
       "aumeter: WARNING: AudioOpenRead: error opening audio file none.au\n" +
           e + "error opening input audio file none.au\n"},
      {{"-r", "none.au", "mono.au"},
       "aumeter: WARNING: AuOpenReadNB: Can not open \"none.au\"\n"
       "aumeter: WARNING: AudioOpenRead: error opening audio file none.au\n" +
           e + "error opening reference audio file none.au\n"},
      {{"-r", "mono.au", "stereo.au"},
       e + "stereo.au has 2 channels, the reference mono.au has 1\n"},
      {{"-r", "stereo.au", "mono.au"},
       e + "mono.au has 1 channel, the reference stereo.au has 2\n"},
      {{"-r", "mono.au", "fast.au"},
       e + "fast.au has 16000 Hz, the reference mono.au has 8000 Hz\n"},
      {{"-of", "xml", "mono.au"}, e + "unknown output format \"xml\" (text, json or csv)\n"},
      {{"-n", "1000", "mono.au"}, e + "FFT length 1000 not a power of two from 256 to 65536\n"},
      {{"-n", "128", "mono.au"}, e + "FFT length 128 not a power of two from 256 to 65536\n"},
      {{"-n", "131072", "mono.au"}, e + "FFT length 131072 not a power of two from 256 to 65536\n"},
      {{"-n", "-8192", "mono.au"}, e + "FFT length -8192 not a power of two from 256 to 65536\n"},
      {{"-b", "2", "mono.au"}, e + "bands switch not 0 or 1\n"},
      {{"-q", "1", "mono.au"}, e + "quantSteps < 2\n"},
      {{"-r", "-", "-"}, e + "standard input named more than once\n"},
      {{"-r", "-"}, e + "standard input named more than once\n"},
      {{"-r", "-", "mono.au", "fast.au"},
       e + "a reference on standard input allows one file only\n"},
      {{"-x"},
       "aumeter: WARNING: CmdLineEval: switch -x unknown\n" + e +
           "command line error (\"-h\" for help)\n"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // A fault in a later file ends the run after the earlier ones are reported.
  RunResult r = Run({"-of", "json", "mono.au", "none.au"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out).size(), 1u);
}

// Memory that runs out, in FFTW's planner or anywhere else, ends the run
// with the message and status 1, never with a signal: a sweep of address
// space limits across the whole range from "cannot start" to "succeeds".
TEST_F(Aumeter, OutOfMemoryNeverAborts) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit any ulimit -v";
#endif
  Sigmak("t.au", {"-s", "48000", "-td", "2", "-c", "2"}, "n 0 2 0.5 0.5 0.5 0.5");
  const std::string cmd = "exec " + Quote(pcmtest::ProgramPath("aumeter")) +
                          " -r t.au -q 256 -b 1 -n 65536 -of csv t.au > /dev/null";
  auto run = [&](int kib) {
    return pcmtest::Run("/bin/bash", {"-c", "ulimit -v " + std::to_string(kib) + "; " + cmd},
                        InDir(20));
  };
  // The smallest limit that succeeds, to 25 KiB.
  int lo = 1000, hi = 1 << 20;
  ASSERT_EQ(run(hi).status, 0);
  while (hi - lo > 25) {
    const int mid = (lo + hi) / 2;
    (run(mid).status == 0 ? hi : lo) = mid;
  }
  int messages = 0;
  for (int kib = hi - 4000; kib <= hi + 200; kib += 25) {
    SCOPED_TRACE(kib);
    RunResult r = run(kib);
    ASSERT_GE(r.status, 0) << "signal " << -r.status << "\n" << r.err;
    if (r.status == 0) continue;
    // Below some limit the dynamic loader itself cannot start the program
    // ("error while loading shared libraries", "cannot allocate TLS data
    // structures for initial thread"): status 127, before any of its code.
    if (r.status == 127 && r.err.rfind("aumeter: ", 0) != 0) continue;
    EXPECT_EQ(r.status, 1);
    // The command-line layer reports its own allocations as designed.
    if (r.err != "aumeter: ERROR[1]: CmdLineEval: memory allocation error (varArgIdx)\n") {
      EXPECT_EQ(r.err, "aumeter: ERROR[1]: error allocating memory\n");
      ++messages;
    }
  }
  EXPECT_GT(messages, 5);
}

TEST_F(Aumeter, HelpEndsWithStatus1) {
  RunResult r = Run({"-h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("\nusage: aumeter -switches <input files (- = stdin) (dflt: -)>\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("          -of <x>   output format (text, json, csv) (dflt: text)\n"),
            std::string::npos);
}

// Output that cannot be written is a failure, whatever the format.
TEST_F(Aumeter, FullDiskFails) {
  Sigmak("t.au", {"-s", "48000", "-td", "1"}, "s 0 1 1000 1000 0 0.5 0.5");
  for (const char* format : {"text", "json", "csv"}) {
    SCOPED_TRACE(format);
    RunResult r = pcmtest::Run("/bin/sh",
                               {"-c", Quote(pcmtest::ProgramPath("aumeter")) + " -b 1 -n 256 -of " +
                                          format + " t.au t.au > /dev/full"},
                               InDir(20));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "aumeter: ERROR[1]: write error on standard output: No space left on device\n");
  }
}

}  // namespace
