// Hostile and broken input for all three programs: every row runs a program
// as a real process (under a time limit) on crafted files, switch values or
// names, and checks the exit status, the exact standard error, standard
// output and which output file, if any, was created.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bytes.h"
#include "process.h"
#include "tempdir.h"

namespace {

using pcmtest::AuHeader;
using pcmtest::Chunk;
using pcmtest::FmtPayload;
using pcmtest::Riff;

// What an AU output must hold: its header words and the number of data
// bytes behind the header.
struct AuShape {
  std::uint32_t rate;
  std::uint32_t channels;
  std::uint32_t dataSize;
  size_t dataBytes;
};

struct Row {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // made before the run
  std::string stdinData;
  std::vector<std::pair<std::string, std::string>> env;
  int status;
  std::string err;
  // Where the result goes: a file name created by the run, "-" for standard
  // output, or "" when nothing may be written anywhere.
  std::string output;
  std::optional<AuShape> shape;  // checked when output is set
  std::string exactOut;          // standard output bytes, when shape is not set
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int k = 0; k < n; ++k) r += s;
  return r;
}

// 500 values of an AU data block; the shape of the file is set by the header.
const std::string kData1000(1000, '\x01');

std::string Au(std::uint32_t rate, std::uint32_t channels, std::uint32_t dataSize = 0xFFFFFFFFu,
               std::uint32_t headerSize = 28, std::uint32_t encoding = 3,
               const std::string& data = kData1000) {
  return AuHeader(rate, channels, dataSize, headerSize, encoding) + data;
}

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

void CheckShape(const std::string& image, const AuShape& shape) {
  ASSERT_GE(image.size(), 28u);
  auto info = pcmtest::ParseAu(image);
  EXPECT_EQ(info.magic, 0x2E736E64u);
  EXPECT_EQ(info.headerSize, 28u);
  EXPECT_EQ(info.rate, shape.rate);
  EXPECT_EQ(info.channels, shape.channels);
  EXPECT_EQ(info.dataSize, shape.dataSize);
  EXPECT_EQ(image.size() - 28, shape.dataBytes);
}

class Hostile : public ::testing::TestWithParam<Row> {};

TEST_P(Hostile, EndsAsDocumented) {
  const Row& row = GetParam();
  pcmtest::TempDir dir;
  std::set<std::string> before;
  for (const auto& [name, bytes] : row.files) {
    pcmtest::WriteFile(dir / name, bytes);
    before.insert(name);
  }
  pcmtest::RunOptions options;
  options.cwd = dir.path();
  options.stdinData = row.stdinData;
  options.stdinKind = pcmtest::StdinKind::kPipe;
  options.unsetEnv = {"DITRAPATH", "RAWAUDIOFILE"};
  options.setEnv = row.env;
  options.timeoutSeconds = 20;
  auto result = pcmtest::Run(pcmtest::ProgramPath(row.program), row.args, options);

  ASSERT_FALSE(result.timedOut) << "did not end";
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.err, row.err);

  std::set<std::string> created;
  for (const auto& n : Files(dir.path()))
    if (!before.count(n)) created.insert(n);
  if (row.output.empty() || row.output == "-") {
    EXPECT_TRUE(created.empty()) << "unexpected file " << *created.begin();
  } else {
    EXPECT_EQ(created, std::set<std::string>{row.output});
  }
  if (row.output == "-" || row.output.empty()) {
    if (row.shape && row.output == "-") {
      CheckShape(result.out, *row.shape);
    } else {
      EXPECT_EQ(result.out, row.exactOut);
    }
  } else {
    EXPECT_EQ(result.out, "");
    if (row.shape && created.count(row.output))
      CheckShape(pcmtest::ReadFile(dir / row.output), *row.shape);
  }
}

// ---- ditra on broken AU files -------------------------------------------

std::string OpenFailed(const std::string& name, const std::string& why) {
  return "ditra: WARNING: AuOpenReadNB: " + why + " in \"" + name + "\"\n" +
         "ditra: WARNING: AudioOpenRead: error opening audio file " + name + "\n" +
         "ditra: ERROR[1]: error opening input audio file " + name + "\n";
}
const std::string kBadMagic = "Wrong magic string";
const std::string kBadHeader = "Unsupported audio format or header error";

Row DitraRejects(const std::string& name, const std::string& image, const std::string& why) {
  return {name, "ditra", {"in.au"}, {{"in.au", image}}, "", {}, 1, OpenFailed("in.au", why),
          "",   {},      ""};
}
Row DitraRejectsPipe(const std::string& name, const std::string& image, const std::string& why) {
  return {name, "ditra", {}, {}, image, {}, 1, OpenFailed("-", why), "", {}, ""};
}
Row DitraWrites(const std::string& name, const std::string& image,
                std::vector<std::string> switches, AuShape shape, const std::string& err = "") {
  switches.push_back("in.au");
  return {name, "ditra", switches, {{"in.au", image}}, "", {}, 0, err, "in_q.au", shape, ""};
}

std::vector<Row> DitraInputRows() {
  const std::vector<std::string> window = {"-ts", "1", "-td", "2"};
  return {
      DitraRejects("AuEmptyFile", "", kBadMagic),
      DitraRejects("AuThreeBytes", ".sn", kBadMagic),
      DitraRejects("AuHeaderSize20", Au(8000, 1, 0xFFFFFFFF, 20), kBadHeader),
      DitraRejects("AuHeaderSizeNegative", Au(8000, 1, 0xFFFFFFFF, 0xFFFFFFFC), kBadHeader),
      DitraRejects("AuHeaderSizeHugeFile", Au(8000, 1, 0xFFFFFFFF, 0x7FFFFFF0), kBadHeader),
      DitraRejectsPipe("AuHeaderSizeHugePipe", Au(8000, 1, 0xFFFFFFFF, 0x7FFFFFF0), kBadHeader),
      DitraRejects("AuEncoding2", Au(8000, 1, 0xFFFFFFFF, 28, 2), kBadHeader),
      DitraRejects("AuEncoding6", Au(8000, 1, 0xFFFFFFFF, 28, 6), kBadHeader),
      DitraRejects("AuEncoding99", Au(8000, 1, 0xFFFFFFFF, 28, 99), kBadHeader),
      DitraRejects("AuChannels0", Au(8000, 0), kBadHeader),
      DitraRejects("AuChannelsMinus1", Au(8000, 0xFFFFFFFF), kBadHeader),
      DitraRejectsPipe("AuChannels0Pipe", Au(8000, 0), kBadHeader),
      // More than ten channels: refused before any output exists.
      {"AuChannels11",
       "ditra",
       {"in.au"},
       {{"in.au", Au(8000, 11)}},
       "",
       {},
       1,
       "ditra: ERROR[1]: more than 10 channels\n",
       "",
       {},
       ""},
      {"AuChannelsMax",
       "ditra",
       {"in.au"},
       {{"in.au", Au(8000, 0x7FFFFFFF)}},
       "",
       {},
       1,
       "ditra: ERROR[1]: more than 10 channels\n",
       "",
       {},
       ""},
      {"AuChannels11Pipe",
       "ditra",
       {},
       {},
       Au(8000, 11),
       {},
       1,
       "ditra: ERROR[1]: more than 10 channels\n",
       "",
       {},
       ""},
      // Rates that no real file has still give a defined, finite run. A rate
      // word of -1 reads as -1 Hz, which the written header rounds to 0.
      DitraWrites("AuRate0", Au(0, 1), {}, {0, 1, 1000, 1000}),
      DitraWrites("AuRate0Window", Au(0, 1), window, {0, 1, 0, 0}),
      DitraWrites("AuRateMax", Au(0x7FFFFFFF, 1), {}, {0x7FFFFFFF, 1, 1000, 1000}),
      DitraWrites("AuRateMaxWindow", Au(0x7FFFFFFF, 1), window, {0x7FFFFFFF, 1, 0, 0}),
      DitraWrites("AuRateMinus1", Au(0xFFFFFFFF, 1), {}, {0, 1, 1000, 1000}),
      DitraWrites("AuRateMinus1Window", Au(0xFFFFFFFF, 1), window, {0, 1, 0, 0}),
      // The data size is information only: every byte present is read.
      DitraWrites("AuDataSize1001", Au(8000, 1, 1001), {}, {8000, 1, 1000, 1000}),
      DitraWrites("AuDataSize10", Au(8000, 1, 10), {}, {8000, 1, 1000, 1000}),
      // The data size is information only: a short input is read to its end,
      // with a warning.
      DitraWrites("AuDataSizeMillion", Au(8000, 1, 1000000), {}, {8000, 1, 1000, 1000},
                  "ditra: WARNING: AuReadData: \"in.au\" ends after 1000 of 1000000 data bytes\n"),
      DitraWrites("AuDataSizeMillionStereoOdd",
                  Au(8000, 2, 1000000, 28, 3, std::string(1001, '\x02')), {}, {8000, 2, 1000, 1000},
                  "ditra: WARNING: AuReadData: \"in.au\" ends after 1000 of 1000000 data bytes\n"),
  };
}

// ---- float switches of both programs --------------------------------------

const std::string kTone = "s 0 0.01 440 440 0 0.5 0.5";  // 80 samples at 8000 Hz
const AuShape kToneShape = {8000, 1, 160, 160};
const AuShape kEmptyShape = {8000, 1, 0, 0};

Row Sigmak(const std::string& name, std::vector<std::string> args, int status,
           const std::string& err, std::optional<AuShape> shape) {
  args.insert(args.end(), {"-o", "o.au", kTone});
  return {name, "sigmak", args, {}, "", {}, status, err, shape ? "o.au" : "", shape, ""};
}
std::string SigmakError(const std::string& text) { return "sigmak: ERROR[1]: " + text + "\n"; }
std::string Clipped(const std::string& prog, int count) {
  return prog + ": WARNING: AudioWriteData: output samples clipped\n" + prog +
         ": WARNING: AudioClose: " + std::to_string(count) + " samples clipped\n";
}

std::vector<Row> SigmakSwitchRows() {
  return {
      Sigmak("SigmakRateNan", {"-s", "nan"}, 1, SigmakError("sampling frequency not a number"), {}),
      Sigmak("SigmakRateInf", {"-s", "inf"}, 1, SigmakError("sampling frequency too large"), {}),
      Sigmak("SigmakRate1e30", {"-s", "1e30"}, 1, SigmakError("sampling frequency too large"), {}),
      Sigmak("SigmakRateMinus1e30", {"-s", "-1e30"}, 1, SigmakError("sampling frequency < 0"), {}),
      // A NaN or infinite amplitude makes every sample NaN or infinite (the
      // first sine sample is 0 times the factor); all are clipped.
      Sigmak("SigmakAmplNan", {"-a", "nan"}, 0, Clipped("sigmak", 80), kToneShape),
      Sigmak("SigmakAmplInf", {"-a", "inf"}, 0, Clipped("sigmak", 80), kToneShape),
      Sigmak("SigmakAmpl1e30", {"-a", "1e30"}, 0, Clipped("sigmak", 79), kToneShape),
      Sigmak("SigmakAmplMinus1e30", {"-a", "-1e30"}, 0, Clipped("sigmak", 79), kToneShape),
      // A start time that is not a number or lies after every segment: no samples.
      Sigmak("SigmakStartNan", {"-ts", "nan"}, 0, "", kEmptyShape),
      Sigmak("SigmakStartInf", {"-ts", "inf"}, 0, "", kEmptyShape),
      Sigmak("SigmakStart1e30", {"-ts", "1e30"}, 0, "", kEmptyShape),
      Sigmak("SigmakStartMinus1e30", {"-ts", "-1e30"}, 1, SigmakError("duration too long"), {}),
      Sigmak("SigmakDurationNan", {"-td", "nan"}, 1, SigmakError("duration not a number"), {}),
      Sigmak("SigmakDurationInf", {"-td", "inf"}, 1, SigmakError("duration too long"), {}),
      Sigmak("SigmakDuration1e30", {"-td", "1e30"}, 1, SigmakError("duration too long"), {}),
      Sigmak("SigmakDurationMinus1e30", {"-td", "-1e30"}, 1, SigmakError("duration < 0"), {}),
      // The block length never changes the output.
      Sigmak("SigmakBufferNan", {"-b", "nan"}, 0, "", kToneShape),
      Sigmak("SigmakBufferInf", {"-b", "inf"}, 0, "", kToneShape),
      Sigmak("SigmakBuffer1e30", {"-b", "1e30"}, 0, "", kToneShape),
      Sigmak("SigmakBufferMinus1e30", {"-b", "-1e30"}, 0, "", kToneShape),
      Sigmak("SigmakChannels0", {"-c", "0"}, 0, "", AuShape{8000, 0, 0, 0}),
      Sigmak("SigmakChannels2e9", {"-c", "2000000000"}, 1,
             SigmakError("number of channels too large"), {}),
  };
}

Row Ditra(const std::string& name, std::vector<std::string> switches, int status,
          const std::string& err, std::optional<AuShape> shape) {
  // The tone as ditra's input: 80 samples at 8000 Hz of a sine at half scale.
  static const std::string tone = [] {
    std::vector<std::int16_t> v;
    for (int k = 0; k < 80; ++k)
      v.push_back(static_cast<std::int16_t>(k % 2 == 0 ? 16000 : -16000));
    return pcmtest::AuFile(8000, 1, v);
  }();
  switches.push_back("t.au");
  return {name,  "ditra", switches, {{"t.au", tone}}, "", {}, status, err, shape ? "t_q.au" : "",
          shape, ""};
}
std::string DitraClipped(int count) {
  return "ditra: WARNING: clipping ...\nditra: WARNING: " + std::to_string(count) +
         " samples clipped\n";
}

std::vector<Row> DitraSwitchRows() {
  const std::string shaper = "ditra: WARNING: noiseshaper not minimal phase ...\n";
  std::vector<Row> rows = {
      // A start time that is not a number counts as 0; one beyond the end
      // leaves a header-only file.
      Ditra("DitraStartNan", {"-ts", "nan"}, 0, "", kToneShape),
      Ditra("DitraStartInf", {"-ts", "inf"}, 0, "", kEmptyShape),
      Ditra("DitraStart1e30", {"-ts", "1e30"}, 0, "", kEmptyShape),
      Ditra("DitraStartMinus1e30", {"-ts", "-1e30"}, 0, "", kToneShape),
      // Durations of 0 or less, or not a number, mean the whole input.
      Ditra("DitraDurationNan", {"-td", "nan"}, 0, "", kToneShape),
      Ditra("DitraDurationInf", {"-td", "inf"}, 0, "", kToneShape),
      Ditra("DitraDuration1e30", {"-td", "1e30"}, 0, "", kToneShape),
      Ditra("DitraDurationMinus1e30", {"-td", "-1e30"}, 0, "", kToneShape),
      // Sample counts beyond 2^31 (1e7 s at 8 kHz) and beyond 2^62, where
      // they saturate: no conversion overflows on any target.
      Ditra("DitraStart1e7", {"-ts", "1e7"}, 0, "", kEmptyShape),
      Ditra("DitraDuration1e7", {"-td", "1e7"}, 0, "", kToneShape),
      Ditra("DitraStartDuration1e7", {"-ts", "1e7", "-td", "1e7"}, 0, "", kEmptyShape),
      Ditra("DitraDuration1e15", {"-td", "1e15"}, 0, "", kToneShape),
      Ditra("DitraStartDuration1e15", {"-ts", "1e15", "-td", "1e15"}, 0, "", kEmptyShape),
      // Gains that leave the 32-bit range still quantise into the range.
      Ditra("DitraGainNan", {"-g", "nan"}, 0, DitraClipped(80), kToneShape),
      Ditra("DitraGainInf", {"-g", "inf"}, 0, DitraClipped(80), kToneShape),
      Ditra("DitraGain1e30", {"-g", "1e30"}, 0, DitraClipped(80), kToneShape),
      Ditra("DitraGainMinus1e30", {"-g", "-1e30"}, 0, DitraClipped(80), kToneShape),
      // Output levels beyond 16 bits are clipped by the file layer.
      Ditra("DitraScalingNan", {"-s", "nan"}, 0, Clipped("ditra", 80), kToneShape),
      Ditra("DitraScalingInf", {"-s", "inf"}, 0, Clipped("ditra", 80), kToneShape),
      Ditra("DitraScaling1e30", {"-s", "1e30"}, 0, Clipped("ditra", 80), kToneShape),
      Ditra("DitraScalingMinus1e30", {"-s", "-1e30"}, 0, Clipped("ditra", 80), kToneShape),
      // A feedback factor that is not finite makes every value NaN. With
      // +-1e30 the first error sends the next value out of range, the one
      // after overflows to infinity and resets the error: two of every
      // three samples after the first clip.
      Ditra("DitraShaperNan", {"-ns", "nan"}, 0, shaper + DitraClipped(80), kToneShape),
      Ditra("DitraShaperInf", {"-ns", "inf"}, 0, shaper + DitraClipped(80), kToneShape),
      Ditra("DitraShaper1e30", {"-ns", "1e30"}, 0, shaper + DitraClipped(53), kToneShape),
      Ditra("DitraShaperMinus1e30", {"-ns", "-1e30"}, 0, shaper + DitraClipped(53), kToneShape),
      Ditra("DitraBufferNan", {"-b", "nan"}, 0, "", kToneShape),
      Ditra("DitraBufferInf", {"-b", "inf"}, 0, "", kToneShape),
      Ditra("DitraBuffer1e30", {"-b", "1e30"}, 0, "", kToneShape),
      Ditra("DitraBufferMinus1e30", {"-b", "-1e30"}, 0, "", kToneShape),
      Ditra("DitraSteps1", {"-q", "1"}, 1, "ditra: ERROR[1]: quantSteps < 2\n", {}),
      // Scaling 65536 / (2^31 - 1) truncates to 0: a silent output.
      Ditra("DitraStepsMax", {"-q", "2147483647"}, 0, "", kToneShape),
  };
  return rows;
}

// ---- parameter lines ------------------------------------------------------

Row SigmakLine(const std::string& name, const std::string& line, int status, const std::string& err,
               std::optional<AuShape> shape) {
  return {name,   "sigmak", {"-o", "o.au", line}, {},    "", {},
          status, err,      shape ? "o.au" : "",  shape, ""};
}
Row SigmakFile(const std::string& name, const std::string& text, int status, const std::string& err,
               std::optional<AuShape> shape) {
  return {name,  "sigmak", {"-g", "p"}, {{"p.gen", text}}, "", {}, status, err, shape ? "p.au" : "",
          shape, ""};
}
std::string WrongFormat(const std::string& line) {
  return SigmakError("parameter set error: wrong format in line\n\"" + line + "\"");
}

std::vector<Row> ParameterRows() {
  return {
      SigmakLine("LineSixNumbers", "s 0 1 440 440 0 0.5", 1, WrongFormat("s 0 1 440 440 0 0.5"),
                 {}),
      SigmakLine("LineNan", "s 0 0.01 nan 440 0 1 1", 1, WrongFormat("s 0 0.01 nan 440 0 1 1"), {}),
      SigmakLine("LineInfAmplitude", "s 0 0.01 440 440 0 inf 1", 1,
                 WrongFormat("s 0 0.01 440 440 0 inf 1"), {}),
      // An infinite frequency makes every phase NaN: NaN samples are written
      // as 0 and counted as clipped.
      SigmakLine("LineMidiNote1e6", "S 0 0.01 1e6 1e6 0 1 1", 0, Clipped("sigmak", 80), kToneShape),
      SigmakLine("LinePhase1e12", "s 0 0.01 440 440 1e12 1 1", 0, "", kToneShape),
      SigmakLine("LineFrequency1e300", "s 0 0.01 1e300 1e300 0 1 1", 0, "", kToneShape),
      SigmakLine("LineDuration1e300", "s 0 1e300 440 440 0 1 1", 1,
                 SigmakError("duration too long"), {}),
      SigmakLine("Line300Characters", kTone + std::string(274, ' '), 0, "", kToneShape),
      // From a file a line is read in pieces of 254 characters; here the
      // second piece is blanks, an unknown type.
      SigmakFile("FileLine300Characters", kTone + std::string(274, ' ') + "\n", 1,
                 SigmakError("generator parameter file p.gen: line 1 longer than 254 characters"),
                 {}),
      SigmakFile("FileLineWithNulByte", kTone + std::string(1, '\0') + "junk\n", 1,
                 SigmakError("generator parameter file p.gen: line 1 holds a zero byte"), {}),
      SigmakFile("FileControlLineNegativeRate", "f -8000\n" + kTone + "\n", 1,
                 SigmakError("sampling frequency < 0"), {}),
      SigmakFile("FileControlLineNegativeChannels", "c -2\n" + kTone + "\n", 1,
                 SigmakError("number of channels < 0"), {}),
  };
}

// ---- names longer than the 254-character buffers --------------------------

std::vector<Row> NameRows() {
  const std::string longName = Repeat("x", 300);
  // 250 + ".au" fits the 255-byte buffer (a byte is kept for a "."), 250 + "_q.au" does not.
  const std::string nearName = Repeat("y", 250);
  return {
      {"SigmakLongOutputName",
       "sigmak",
       {"-o", longName, kTone},
       {},
       "",
       {},
       1,
       SigmakError("composed file name too long"),
       "",
       {},
       ""},
      {"SigmakLongParameterName",
       "sigmak",
       {"-g", longName},
       {},
       "",
       {},
       1,
       SigmakError("composed file name too long"),
       "",
       {},
       ""},
      {"DitraLongInputName",
       "ditra",
       {longName},
       {},
       "",
       {},
       1,
       "ditra: ERROR[1]: composed input file name too long \"" + longName + "\"\n",
       "",
       {},
       ""},
      {"DitraLongOutputName",
       "ditra",
       {"-o", longName, "in.au"},
       {{"in.au", Au(8000, 1)}},
       "",
       {},
       1,
       "ditra: ERROR[1]: composed output file name too long \"" + longName + "\"\n",
       "",
       {},
       ""},
      {"DitraDerivedOutputTooLong",
       "ditra",
       {nearName},
       {{nearName + ".au", Au(8000, 1)}},
       "",
       {},
       1,
       "ditra: ERROR[1]: composed output file name too long \"" + nearName + "\"\n",
       "",
       {},
       ""},
      {"DitraLongPathFromEnvironment",
       "ditra",
       {"in.au"},
       {{"in.au", Au(8000, 1)}},
       "",
       {{"DITRAPATH", "/tmp/" + longName}},
       1,
       "ditra: ERROR[1]: composed input file name too long \"in.au\"\n",
       "",
       {},
       ""},
  };
}

// ---- rifcat on broken WAV files -------------------------------------------

const std::string kPcm = pcmtest::SamplesLE({1, -1, 256, 32767});
std::string SwappedPcm() { return pcmtest::SamplesBE({1, -1, 256, 32767}); }
std::string AuStreamHeader(std::uint32_t rate, std::uint32_t channels) {
  std::string s = ".snd";
  pcmtest::PutBE32(s, 28);
  pcmtest::PutBE32(s, 0xFFFFFFFF);
  pcmtest::PutBE32(s, 3);
  pcmtest::PutBE32(s, rate);
  pcmtest::PutBE32(s, channels);
  pcmtest::PutBE32(s, 0);
  return s;
}

Row Rifcat(const std::string& name, const std::string& wav, int status, const std::string& err,
           const std::string& out) {
  return {name, "rifcat", {"in.wav"}, {{"in.wav", wav}}, "", {}, status, err, "", {}, out};
}

std::vector<Row> RifcatRows() {
  const std::string invalid = "invalid or unsupported wave file\n";
  const std::string noData = "no data chunk found\n";
  const std::string header = AuStreamHeader(8000, 1);
  auto fmtSized = [](std::uint32_t size) {
    std::string payload = FmtPayload(1, 8000);
    payload.resize(size, '\0');
    return Chunk("fmt ", payload);
  };
  auto fmt = Chunk("fmt ", FmtPayload(1, 8000));
  auto data = Chunk("data", kPcm);
  auto before = [&](std::uint32_t size, const std::string& payload) {
    return Riff(fmt + Chunk("junk", payload, size) + data);
  };
  std::vector<Row> rows = {
      // Longer PCM format chunks are accepted, their extra bytes skipped.
      Rifcat("WavFmtSize18", Riff(fmtSized(18) + data), 0, "", header + SwappedPcm()),
      Rifcat("WavFmtSize40", Riff(fmtSized(40) + data), 0, "", header + SwappedPcm()),
      Rifcat("WavFormatTag3", Riff(Chunk("fmt ", FmtPayload(1, 8000, 16, 3)) + data), 1, invalid,
             ""),
      Rifcat("WavBits8", Riff(Chunk("fmt ", FmtPayload(1, 8000, 8)) + data), 1, invalid, ""),
      Rifcat("WavBits24", Riff(Chunk("fmt ", FmtPayload(1, 8000, 24)) + data), 1, invalid, ""),
      Rifcat("WavChannels0", Riff(Chunk("fmt ", FmtPayload(0, 8000)) + data), 1, invalid, ""),
      Rifcat("WavChunkSize0", before(0, ""), 0, "", header + SwappedPcm()),
      Rifcat("WavChunkSizeOdd", before(3, "abc"), 0, "", header + SwappedPcm()),
      // Chunks that claim more than the file holds end the walk.
      Rifcat("WavChunkSize7FFFFFFF", before(0x7FFFFFFF, "abc"), 1, noData, header),
      Rifcat("WavChunkSize80000000", before(0x80000000, "abc"), 1, noData, header),
      Rifcat("WavChunkSizeFFFFFFF7", before(0xFFFFFFF7, "abc"), 1, noData, header),
      Rifcat("WavChunkSizeFFFFFFFF", before(0xFFFFFFFF, "abc"), 1, noData, header),
      // Data sizes with the top bit set are unsigned byte counts.
      Rifcat("WavDataSize80000000", Riff(fmt + Chunk("data", kPcm, 0x80000000)), 0,
             "unexpected end of file\n", header + SwappedPcm()),
      Rifcat("WavDataSize80000001", Riff(fmt + Chunk("data", kPcm, 0x80000001)), 1,
             "odd data chunk size: 2147483649\n", header),
      Rifcat("WavDataSizeC0000000", Riff(fmt + Chunk("data", kPcm, 0xC0000000)), 0,
             "unexpected end of file\n", header + SwappedPcm()),
      Rifcat("WavDataSizeFFFFFFFE", Riff(fmt + Chunk("data", kPcm, 0xFFFFFFFE)), 0,
             "unexpected end of file\n", header + SwappedPcm()),
      // 0xFFFFFFFF: length unknown, the data run to the end of the input.
      Rifcat("WavDataSizeFFFFFFFF", Riff(fmt + Chunk("data", kPcm, 0xFFFFFFFF)), 0, "",
             header + SwappedPcm()),
  };
  return rows;
}

std::vector<Row> AllRows() {
  std::vector<Row> rows;
  for (auto part : {DitraInputRows(), SigmakSwitchRows(), DitraSwitchRows(), ParameterRows(),
                    NameRows(), RifcatRows()})
    rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, Hostile, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

// aumeter on ditra's broken AU inputs: where ditra refuses a file, the same
// messages of the audio layer and status 1; otherwise one JSON document of
// the frames that are there. Never a crash or a hang.
TEST(HostileAumeter, DitraInputFiles) {
  for (const Row& row : DitraInputRows()) {
    if (row.args.size() > 1) continue;  // the same file as another row, with ditra's switches
    SCOPED_TRACE(row.name);
    pcmtest::TempDir dir;
    for (const auto& [name, bytes] : row.files) pcmtest::WriteFile(dir / name, bytes);
    pcmtest::RunOptions options;
    options.cwd = dir.path();
    options.stdinData = row.stdinData;
    options.stdinKind = pcmtest::StdinKind::kPipe;
    std::vector<std::string> args = {"-of", "json", "-b", "1", "-n", "256"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto result = pcmtest::Run(pcmtest::ProgramPath("aumeter"), args, options);
    ASSERT_FALSE(result.timedOut) << "did not end";
    const std::string input = row.args.empty() ? "-" : row.args[0];
    std::string err = row.err;
    for (size_t pos = 0; (pos = err.find("ditra: ", pos)) != std::string::npos; pos += 9)
      err.replace(pos, 7, "aumeter: ");
    if (row.status != 0) {
      const std::string channels = "ERROR[1]: more than 10 channels";
      if (size_t pos = err.find(channels); pos != std::string::npos)
        err.replace(pos + 10, 0, input + ": ");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, err);
      EXPECT_EQ(result.out, "");
    } else {
      const size_t count = row.shape->dataBytes / 2 / row.shape->channels;
      EXPECT_EQ(result.status, 0);
      // The audio layer's warnings (a short input) come first.
      EXPECT_EQ(
          result.err,
          err + (count >= 1024 ? ""
                               : "aumeter: WARNING: " + input +
                                     ": shorter than one FFT length (1024 frames): no bands\n"));
      const std::string frames = "\"frames\":" + std::to_string(count) + ",";
      EXPECT_EQ(result.out.rfind("{\"version\":\"1.0\",\"file\":\"" + input + "\",", 0), 0u)
          << result.out;
      EXPECT_NE(result.out.find(frames), std::string::npos) << result.out;
      EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
    }
  }
}

}  // namespace
