// Black-box tests of rifcat: the real binary runs as a process on WAV images
// built in code; standard output bytes, standard error text and the exit
// status are checked exactly. Expected AU streams are built independently
// from the sample values (big-endian header words, big-endian samples).
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytes.h"
#include "peer.h"
#include "process.h"
#include "tempdir.h"

namespace {

using pcmtest::AuHeader;
using pcmtest::Chunk;
using pcmtest::FmtPayload;
using pcmtest::Riff;
using pcmtest::SamplesBE;
using pcmtest::SamplesLE;

using Samples = std::vector<std::int16_t>;
using namespace std::string_literals;

// Varied values over the whole 16-bit range, different per seed.
Samples Values(std::size_t n, unsigned seed) {
  Samples v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(i * 7919u + seed * 40503u + 1u));
  }
  return v;
}

Samples Concat(const Samples& a, const Samples& b) {
  Samples v = a;
  v.insert(v.end(), b.begin(), b.end());
  return v;
}

std::string Fmt(std::uint32_t channels, std::uint32_t rate) {
  return Chunk("fmt ", FmtPayload(channels, rate));
}

std::string Data(const Samples& s) { return Chunk("data", SamplesLE(s)); }

// A WAV file: RIFF header, 16-bit PCM format chunk, then the given chunks.
std::string Wav(std::uint32_t channels, std::uint32_t rate, const std::string& chunks) {
  return Riff(Fmt(channels, rate) + chunks);
}

// The AU stream rifcat should write: its 28-byte header and the samples.
std::string Au(std::uint32_t channels, std::uint32_t rate, const Samples& s = {}) {
  return AuHeader(rate, channels) + SamplesBE(s);
}

std::string Le32(std::uint32_t v) {
  std::string s;
  pcmtest::PutLE32(s, v);
  return s;
}

struct Case {
  std::string name;
  std::vector<std::string> files;  // written as f0.wav, f1.wav, ... in a temp dir
  // Arguments; "@N" stands for the path of files[N]. Empty: the paths of all
  // files, or no argument at all when there are no files.
  std::vector<std::string> args;
  std::string stdinData;
  std::string out;
  std::string err;  // "$0" stands for the program path as invoked
  int status;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

pcmtest::RunResult RunCase(const Case& c, double timeout) {
  pcmtest::TempDir dir;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    std::string name = "f";
    name += std::to_string(i);
    paths.push_back(dir / (name + ".wav"));
    pcmtest::WriteFile(paths.back(), c.files[i]);
  }
  std::vector<std::string> args = c.args;
  if (args.empty()) args = paths;
  for (std::string& a : args) {
    if (a.size() > 1 && a[0] == '@') a = paths.at(std::stoul(a.substr(1)));
  }
  pcmtest::RunOptions options;
  options.stdinData = c.stdinData;
  options.cwd = dir.path();  // relative names of missing files stay missing
  options.timeoutSeconds = timeout;
  return pcmtest::Run(pcmtest::ProgramPath("rifcat"), args, options);
}

void CheckCase(const Case& c, double timeout) {
  pcmtest::RunResult r = RunCase(c, timeout);
  std::string err;
  for (std::size_t i = 0; i < c.err.size(); ++i) {
    if (c.err.compare(i, 2, "$0") == 0) {
      err += pcmtest::ProgramPath("rifcat");
      ++i;
    } else {
      err += c.err[i];
    }
  }
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, err);
  // Compare sizes first so a mismatch does not dump kilobytes of bytes.
  ASSERT_EQ(r.out.size(), c.out.size());
  EXPECT_TRUE(r.out == c.out) << "standard output bytes differ";
}

const char kInvalid[] = "invalid or unsupported wave file\n";
const char kNoData[] = "no data chunk found\n";
const char kEof[] = "unexpected end of file\n";
const char kRateWarn[] = "Warning: files have different sample rates";
const char kChanWarn[] = "Warning: files have different number of channels";

std::vector<Case> ConversionCases() {
  const Samples a = Values(40, 1), b = Values(26, 2), c = Values(10, 3);
  const Samples big = Values(12000, 4);  // more than one 8192-byte piece
  const std::string monoA = Wav(1, 8000, Data(a));
  const std::string truncOdd = Wav(1, 8000, Chunk("data", SamplesLE(a), 10)).substr(0, 44 + 5);
  // The odd last byte is the low byte of a[2]; it is completed by a zero
  // high byte, which comes first after the exchange.
  const std::string truncOddOut = Au(1, 8000, {a[0], a[1]}) + std::string(1, '\0') +
                                  static_cast<char>(static_cast<std::uint16_t>(a[2]) & 0xFF);
  const std::string bigData = Chunk("data", SamplesLE(big), 40000);
  const Samples firstPiece(big.begin(), big.begin() + 4096);

  std::string fmt18 = FmtPayload(1, 8000) + std::string(2, '\0');

  return {
      {"PlainMono", {monoA}, {}, "", Au(1, 8000, a), "", 0},
      {"StereoAboveOnePiece", {Wav(2, 44100, Data(big))}, {}, "", Au(2, 44100, big), "", 0},
      {"ListAndFactBeforeData",
       {Wav(2, 22050,
            Chunk("LIST", "INFOICMT\x06\0\0\0hello\0"s, -1) + Chunk("fact", Le32(13)) + Data(b))},
       {},
       "",
       Au(2, 22050, b),
       "",
       0},
      {"OddChunkSkippedWithoutPad",
       {Wav(1, 8000, Chunk("junk", "abc") + Data(a))},
       {},
       "",
       Au(1, 8000, a),
       "",
       0},
      {"ZeroSizeChunkSkipped",
       {Wav(1, 8000, Chunk("junk", "") + Data(a))},
       {},
       "",
       Au(1, 8000, a),
       "",
       0},
      {"TwoDataChunks",
       {Wav(1, 8000, Data(a) + Chunk("LIST", "xy") + Data(b))},
       {},
       "",
       Au(1, 8000, Concat(a, b)),
       "",
       0},
      {"ChunkAfterDataAtEnd",
       {Wav(1, 8000, Data(a) + Chunk("LIST", "abcd"))},
       {},
       "",
       Au(1, 8000, a),
       "",
       0},
      {"RiffSizeIgnored",
       {"RIFF" + Le32(4) + "WAVE" + Fmt(1, 8000) + Data(a)},
       {},
       "",
       Au(1, 8000, a),
       "",
       0},
      {"LaterZeroSizeDataEndsFile",
       {Wav(1, 8000, Data(a) + Chunk("data", "") + Data(b))},
       {},
       "",
       Au(1, 8000, a),
       "",
       0},
      {"TwoFilesSameFormat",
       {monoA, Wav(1, 8000, Data(b))},
       {},
       "",
       Au(1, 8000, Concat(a, b)),
       "",
       0},
      {"RateAndChannelsDifferWarnOnce",
       {monoA, Wav(2, 44100, Data(b)), Wav(2, 22050, Data(c))},
       {},
       "",
       Au(1, 8000, Concat(Concat(a, b), c)),
       std::string(kRateWarn) + kChanWarn,
       0},
      {"WarningsComeSeparately",
       {monoA, Wav(1, 16000, Data(b)), Wav(2, 16000, Data(c)), Wav(1, 8000, Data(a))},
       {},
       "",
       Au(1, 8000, Concat(Concat(Concat(a, b), c), a)),
       std::string(kRateWarn) + kChanWarn,
       0},
      {"WarningWithoutLineEndBeforeMessage",
       {monoA, Wav(1, 16000, "")},
       {},
       "",
       Au(1, 8000, a),
       std::string(kRateWarn) + kNoData,
       1},
      // An input that ends inside its sample data ends the run: the inputs
      // after it are named in one line, as given, and the status is 1.
      {"TruncatedAfterOddByte",
       {truncOdd, monoA},
       {"f0.wav", "f1.wav"},
       "",
       truncOddOut,
       kEof + "inputs not converted: <f1.wav>\n"s,
       1},
      {"TruncatedThenSeveral",
       {truncOdd, monoA},
       {"f0.wav", "f1.wav", "none.wav", "-", "f1.wav"},
       monoA,
       truncOddOut,
       kEof + "inputs not converted: <f1.wav> <none.wav> <-> <f1.wav>\n"s,
       1},
      {"TruncatedOnStdinThenFile",
       {monoA},
       {"-", "f0.wav"},
       truncOdd,
       truncOddOut,
       kEof + "inputs not converted: <f0.wav>\n"s,
       1},
      {"TruncatedLastInput",
       {monoA, truncOdd},
       {},
       "",
       Au(1, 8000, a) + truncOddOut.substr(28),
       kEof,
       0},
      {"TruncatedAtPieceBoundary",
       {(Riff(Fmt(2, 8000) + bigData)).substr(0, 44 + 8192)},
       {},
       "",
       Au(2, 8000, firstPiece),
       kEof,
       0},
      {"TruncatedInSecondPiece",
       {(Riff(Fmt(2, 8000) + bigData)).substr(0, 44 + 8192 + 100)},
       {},
       "",
       Au(2, 8000, Samples(big.begin(), big.begin() + 4096 + 50)),
       kEof,
       0},
      {"TruncatedRightAfterSizeWord",
       {Riff(Fmt(1, 8000) + Chunk("data", "", 8))},
       {},
       "",
       Au(1, 8000),
       kEof,
       0},
      {"OddDataSize",
       {Wav(1, 8000, Chunk("data", SamplesLE(a) + "x"))},
       {},
       "",
       Au(1, 8000),
       "odd data chunk size: 81\n",
       1},
      {"OddSecondDataSize",
       {Wav(1, 8000, Data(a) + Chunk("data", "abc"))},
       {},
       "",
       Au(1, 8000, a),
       "odd data chunk size: 3\n",
       1},
      {"FmtSize18", {Riff(Chunk("fmt ", fmt18) + Data(a))}, {}, "", Au(1, 8000, a), "", 0},
      {"FormatTag3",
       {Riff(Chunk("fmt ", FmtPayload(1, 8000, 16, 3)) + Data(a))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"Bits8", {Riff(Chunk("fmt ", FmtPayload(1, 8000, 8)) + Data(a))}, {}, "", "", kInvalid, 1},
      {"Bits24", {Riff(Chunk("fmt ", FmtPayload(1, 8000, 24)) + Data(a))}, {}, "", "", kInvalid, 1},
      {"ChunkBeforeFmt",
       {Riff(Chunk("LIST", "abcd") + Fmt(1, 8000) + Data(a))},
       {},
       "",
       Au(1, 8000, a),
       "",
       0},
      {"NotRiff", {"RIFX" + monoA.substr(4)}, {}, "", "", kInvalid, 1},
      {"NotWave", {monoA.substr(0, 8) + "AVI " + monoA.substr(12)}, {}, "", "", kInvalid, 1},
      {"ZeroChannels", {Wav(0, 8000, Data(a))}, {}, "", "", kInvalid, 1},
      {"EmptyFile", {""}, {}, "", "", kInvalid, 1},
      {"SecondFileRejected",
       {monoA, Riff(Chunk("fmt ", FmtPayload(1, 8000, 8)))},
       {},
       "",
       Au(1, 8000, a),
       kInvalid,
       1},
      {"NoDataChunk", {Wav(2, 48000, Chunk("LIST", "abcd"))}, {}, "", Au(2, 48000), kNoData, 1},
      {"FirstDataSizeZero",
       {Wav(1, 8000, Chunk("data", "") + Data(a))},
       {},
       "",
       Au(1, 8000),
       kNoData,
       1},
      {"HelpAlone", {}, {"-h"}, "", "", "usage: $0 [wav-file(s)]\n", 0},
      // --help and --version only alone; among other arguments, as "-h",
      // they are names.
      {"LongHelpAmongNames",
       {monoA},
       {"@0", "--help"},
       "",
       Au(1, 8000, a),
       "could not open <--help>\n",
       1},
      {"VersionAmongNames",
       {},
       {"--version", "-"},
       monoA,
       Au(1, 8000, a),
       "could not open <--version>\n",
       1},
      // An input that cannot be opened is skipped, and the run ends with
      // status 1, also when a later input ends it early.
      {"HelpAmongNames", {monoA}, {"-h", "@0"}, "", Au(1, 8000, a), "could not open <-h>\n", 1},
      {"HelpTwice", {}, {"-h", "-h"}, "", "", "could not open <-h>\ncould not open <-h>\n", 1},
      {"OtherDashNameIsInput", {}, {"-x"}, "", "", "could not open <-x>\n", 1},
      {"NoNameOpens",
       {},
       {"none1.wav", "none2.wav"},
       "",
       "",
       "could not open <none1.wav>\ncould not open <none2.wav>\n",
       1},
      {"MissingFileSkipped",
       {monoA},
       {"none.wav", "@0"},
       "",
       Au(1, 8000, a),
       "could not open <none.wav>\n",
       1},
      {"MissingFileLast",
       {monoA},
       {"@0", "none.wav"},
       "",
       Au(1, 8000, a),
       "could not open <none.wav>\n",
       1},
      {"MissingThenTruncated",
       {truncOdd, monoA},
       {"none.wav", "f0.wav", "f1.wav"},
       "",
       truncOddOut,
       "could not open <none.wav>\n"s + kEof + "inputs not converted: <f1.wav>\n",
       1},
      {"StdinWithoutArguments", {}, {}, Wav(2, 8000, Data(big)), Au(2, 8000, big), "", 0},
      {"StdinAsDash",
       {monoA, Wav(1, 8000, Data(c))},
       {"@0", "-", "@1"},
       Wav(1, 8000, Data(b)),
       Au(1, 8000, Concat(Concat(a, b), c)),
       "",
       0},
      {"EmptyStdin", {}, {}, "", "", kInvalid, 1},
  };
}

class RifcatConversion : public testing::TestWithParam<Case> {};

TEST_P(RifcatConversion, OutputErrorsAndStatus) { CheckCase(GetParam(), 20.0); }

INSTANTIATE_TEST_SUITE_P(Cases, RifcatConversion, testing::ValuesIn(ConversionCases()),
                         [](const testing::TestParamInfo<Case>& tp) { return tp.param.name; });

// Sub-format GUIDs of WAVE_FORMAT_EXTENSIBLE as stored in the file.
const std::string kGuidPcm = "\x01\0\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71"s;
const std::string kGuidFloat = "\x03\0\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71"s;

// A WAVE_FORMAT_EXTENSIBLE format chunk payload (40 bytes, then extra).
std::string ExtPayload(std::uint32_t channels, std::uint32_t rate, std::uint32_t container,
                       std::uint32_t validBits, const std::string& guid, std::uint32_t cbSize = 22,
                       const std::string& extra = "") {
  std::string p = FmtPayload(channels, rate, container, 0xFFFE);
  pcmtest::PutLE16(p, cbSize);
  pcmtest::PutLE16(p, validBits);
  pcmtest::PutLE32(p, (1u << channels) - 1);  // channel mask
  return p + guid + extra;
}

std::string ExtWav(std::uint32_t channels, std::uint32_t rate, const std::string& chunks,
                   std::uint32_t validBits = 16, const std::string& guid = kGuidPcm) {
  return Riff(Chunk("fmt ", ExtPayload(channels, rate, 16, validBits, guid)) +
              Chunk("fact", Le32(1234)) + chunks);
}

// A "data" chunk whose size field reads 0xFFFFFFFF: the data run to the end.
std::string DataToEnd(const std::string& bytes) { return Chunk("data", bytes, 0xFFFFFFFF); }

// The WAV variants that peers and recorders write: pad bytes after odd
// chunks, longer and extensible format chunks, data of unknown length; and
// the near misses that stay refused.
std::vector<Case> VariantCases() {
  const Samples a = Values(30, 11), b = Values(12, 12), c = Values(18, 13);
  const Samples big = Values(9000, 14);  // more than one piece
  const std::string monoB = Wav(1, 8000, Data(b));
  const std::string pcm17 = FmtPayload(1, 8000) + "\x05";
  const std::string fmt40 = FmtPayload(2, 22050) + std::string(24, '\x07');
  auto fmtChunk = [](const std::string& payload) { return Chunk("fmt ", payload); };
  const Samples six = Values(6 * 7, 15);
  return {
      // Pad bytes: a 0 after an odd chunk is skipped; any other byte starts
      // the next chunk identifier.
      {"PadBytePresent",
       {Wav(1, 8000, Chunk("junk", "abc") + "\0"s + Data(a))},
       {},
       "",
       Au(1, 8000, a),
       "",
       0},
      {"PadBytePresentBetweenData",
       {Wav(1, 8000, Data(a) + Chunk("LIST", "INFOx") + "\0"s + Data(b))},
       {},
       "",
       Au(1, 8000, Concat(a, b)),
       "",
       0},
      {"PadBytesAfterSeveralChunks",
       {Wav(1, 8000,
            Chunk("LIST", "x") + "\0"s + Chunk("junk", "yyy") + Chunk("id3 ", "") + Data(a))},
       {},
       "",
       Au(1, 8000, a),
       "",
       0},
      {"PadByteAbsent",
       {Wav(1, 8000, Chunk("LIST", "INFOx") + Data(a))},
       {},
       "",
       Au(1, 8000, a),
       "",
       0},
      {"PadByteAtEndOfFile",
       {Wav(1, 8000, Data(a) + Chunk("LIST", "abc") + "\0"s), monoB},
       {},
       "",
       Au(1, 8000, Concat(a, b)),
       "",
       0},
      {"PadBytePresentOnPipe",
       {},
       {"-"},
       Wav(1, 8000, Chunk("junk", "abc") + "\0"s + Data(a)),
       Au(1, 8000, a),
       "",
       0},
      // A pad byte is not searched for: a chunk of odd declared size that
      // the file cuts short still ends the walk.
      {"OddChunkCutShort", {Wav(1, 8000, Chunk("junk", "ab", 3))}, {}, "", Au(1, 8000), kNoData, 1},
      // Longer format chunks with tag 1.
      {"Fmt17WithPad", {Riff(fmtChunk(pcm17) + "\0"s + Data(a))}, {}, "", Au(1, 8000, a), "", 0},
      {"Fmt17WithoutPad", {Riff(fmtChunk(pcm17) + Data(a))}, {}, "", Au(1, 8000, a), "", 0},
      {"Fmt18CbSize0",
       {Riff(fmtChunk(FmtPayload(2, 44100) + "\0\0"s) + Data(a))},
       {},
       "",
       Au(2, 44100, a),
       "",
       0},
      {"Fmt40Pcm", {Riff(fmtChunk(fmt40) + Data(a))}, {}, "", Au(2, 22050, a), "", 0},
      {"Fmt18Float",
       {Riff(fmtChunk(FmtPayload(1, 8000, 32, 3) + "\0\0"s) + Data(a))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"Fmt18Bits24",
       {Riff(fmtChunk(FmtPayload(1, 8000, 24) + "\0\0"s) + Data(a))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"Fmt18Bits8",
       {Riff(fmtChunk(FmtPayload(1, 8000, 8) + "\0\0"s) + Data(a))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"FmtSize15",
       {Riff(Chunk("fmt ", FmtPayload(1, 8000), 15) + Data(a))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"FmtExtraRunsPastEnd",
       {Riff(Chunk("fmt ", FmtPayload(1, 8000) + "\0\0"s, 100))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"FmtSizeWordCut", {Riff("").substr(0, 12) + "fmt \x10\0"s}, {}, "", "", kInvalid, 1},
      // WAVE_FORMAT_EXTENSIBLE holding 16-bit PCM.
      {"Extensible1Channel", {ExtWav(1, 8000, Data(a))}, {}, "", Au(1, 8000, a), "", 0},
      {"Extensible2Channels", {ExtWav(2, 44100, Data(a))}, {}, "", Au(2, 44100, a), "", 0},
      {"Extensible3Channels", {ExtWav(3, 48000, Data(c))}, {}, "", Au(3, 48000, c), "", 0},
      {"Extensible6Channels", {ExtWav(6, 48000, Data(six))}, {}, "", Au(6, 48000, six), "", 0},
      {"ExtensibleValidBits0", {ExtWav(2, 8000, Data(a), 0)}, {}, "", Au(2, 8000, a), "", 0},
      {"ExtensibleLongerWithPad",
       {Riff(fmtChunk(ExtPayload(2, 8000, 16, 16, kGuidPcm, 23, "z")) + "\0"s + Data(a))},
       {},
       "",
       Au(2, 8000, a),
       "",
       0},
      {"ExtensibleAfterPlainFile",
       {monoB, ExtWav(1, 8000, Data(a))},
       {},
       "",
       Au(1, 8000, Concat(b, a)),
       "",
       0},
      {"ExtensibleValidBits24", {ExtWav(2, 8000, Data(a), 24)}, {}, "", "", kInvalid, 1},
      {"ExtensibleValidBits12", {ExtWav(2, 8000, Data(a), 12)}, {}, "", "", kInvalid, 1},
      {"ExtensibleFloatGuid", {ExtWav(2, 8000, Data(a), 16, kGuidFloat)}, {}, "", "", kInvalid, 1},
      {"ExtensibleContainer24",
       {Riff(fmtChunk(ExtPayload(2, 8000, 24, 24, kGuidPcm)) + Data(a))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"ExtensibleContainer32",
       {Riff(fmtChunk(ExtPayload(2, 8000, 32, 16, kGuidPcm)) + Data(a))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"ExtensibleCbSizeTooSmall",
       {Riff(fmtChunk(ExtPayload(2, 8000, 16, 16, kGuidPcm, 0)) + Data(a))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"ExtensibleFmtSize18",
       {Riff(fmtChunk(FmtPayload(2, 8000, 16, 0xFFFE) + "\0\0"s))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"ExtensibleCutInGuid",
       {Riff(fmtChunk(ExtPayload(2, 8000, 16, 16, kGuidPcm))).substr(0, 12 + 8 + 30)},
       {},
       "",
       "",
       kInvalid,
       1},
      {"ExtensibleZeroChannels", {ExtWav(0, 8000, Data(a))}, {}, "", "", kInvalid, 1},
      // Data size 0xFFFFFFFF: copied to the end of the input, which ends the
      // file normally; the next input follows.
      {"FirstDataToEnd", {Wav(1, 8000, DataToEnd(SamplesLE(a)))}, {}, "", Au(1, 8000, a), "", 0},
      {"FirstDataToEndThenFile",
       {Wav(1, 8000, DataToEnd(SamplesLE(a))), monoB},
       {},
       "",
       Au(1, 8000, Concat(a, b)),
       "",
       0},
      {"LaterDataToEnd",
       {Wav(1, 8000, Data(a) + DataToEnd(SamplesLE(b))), monoB},
       {},
       "",
       Au(1, 8000, Concat(Concat(a, b), b)),
       "",
       0},
      // Everything after the size field is data, chunk headers included.
      {"DataToEndTakesTrailingChunks",
       {Wav(1, 8000, DataToEnd(SamplesLE(a) + Chunk("LIST", "abcd")))},
       {},
       "",
       Au(1, 8000, a) + pcmtest::SamplesBE({0x494C, 0x5453, 4, 0, 0x6261, 0x6463}),
       "",
       0},
      {"DataToEndOddLastByte",
       {Wav(1, 8000, DataToEnd(SamplesLE(a) + "\x7f")), monoB},
       {},
       "",
       Au(1, 8000, a) + "\0\x7f"s + SamplesBE(b),
       "",
       0},
      {"DataToEndEmpty", {Wav(1, 8000, DataToEnd("")), monoB}, {}, "", Au(1, 8000, b), "", 0},
      {"DataToEndOverPieces",
       {Wav(2, 44100, DataToEnd(SamplesLE(big)))},
       {},
       "",
       Au(2, 44100, big),
       "",
       0},
      {"DataToEndExtensible",
       {ExtWav(6, 48000, DataToEnd(SamplesLE(six)))},
       {},
       "",
       Au(6, 48000, six),
       "",
       0},
      {"DataToEndOnPipe",
       {},
       {},
       Wav(2, 44100, DataToEnd(SamplesLE(big))),
       Au(2, 44100, big),
       "",
       0},
      {"DataToEndOnPipeThenFile",
       {monoB},
       {"-", "@0"},
       Wav(1, 8000, DataToEnd(SamplesLE(a))),
       Au(1, 8000, Concat(a, b)),
       "",
       0},
      {"LaterDataToEndOnPipe",
       {monoB},
       {"-", "@0"},
       Wav(1, 8000, Data(a) + Chunk("LIST", "x") + "\0"s + DataToEnd(SamplesLE(c))),
       Au(1, 8000, Concat(Concat(a, c), b)),
       "",
       0},
  };
}

class RifcatVariants : public testing::TestWithParam<Case> {};

TEST_P(RifcatVariants, OutputErrorsAndStatus) { CheckCase(GetParam(), 20.0); }

INSTANTIATE_TEST_SUITE_P(Cases, RifcatVariants, testing::ValuesIn(VariantCases()),
                         [](const testing::TestParamInfo<Case>& tp) { return tp.param.name; });

std::string Le64(std::uint64_t v) {
  return Le32(static_cast<std::uint32_t>(v)) + Le32(static_cast<std::uint32_t>(v >> 32));
}

// The payload of a "ds64" chunk: RIFF size, data size, sample count, then
// the table of other chunk sizes (entries of id and 64-bit size).
std::string Ds64(std::uint64_t riffSize, std::uint64_t dataSize, const std::string& table = "") {
  return Le64(riffSize) + Le64(dataSize) + Le64(dataSize / 4) +
         Le32(static_cast<std::uint32_t>(table.size() / 12)) + table;
}

// An RF64 (or BW64) file as FFmpeg writes it to a file: form size
// 0xFFFFFFFF, "ds64" first with the true RIFF size and the given data size,
// then the chunks, whose "data" size field reads 0xFFFFFFFF.
std::string Rf64(std::uint64_t dataSize, const std::string& chunks,
                 const std::string& form = "RF64", const std::string& table = "") {
  const std::uint64_t riffSize = 4 + 8 + 28 + table.size() + chunks.size();
  return form + Le32(0xFFFFFFFF) + "WAVE" + Chunk("ds64", Ds64(riffSize, dataSize, table)) + chunks;
}

// The bytes with every pair exchanged, as rifcat writes them (even length).
std::string Swapped(std::string bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

// The layouts that recorders and FFmpeg write beyond the plain RIFF file:
// chunks before "fmt ", RF64 and BW64 with their 64-bit sizes, and WAV
// files one after another on one input.
std::vector<Case> LayoutCases() {
  const Samples a = Values(24, 31), b = Values(10, 32), c = Values(14, 33);
  const std::string fmt = Fmt(2, 44100);
  const std::string monoA = Wav(1, 8000, Data(a)), monoB = Wav(1, 8000, Data(b));
  const std::string rf64B = Rf64(2 * b.size(), Fmt(1, 8000) + DataToEnd(SamplesLE(b)));
  const std::uint64_t k4GiB = 0x100000000u;
  return {
      // Chunks before the format chunk are skipped like those after it.
      {"JunkBextIxmlListBeforeFmt",
       {Riff(Chunk("JUNK", std::string(28, '\0')) + Chunk("bext", std::string(602, 'b')) +
             Chunk("iXML", "<BWFXML/>") + "\0"s + Chunk("LIST", "INFOISFT\4\0\0\0abc\0"s) + fmt +
             Data(a))},
       {},
       "",
       Au(2, 44100, a),
       "",
       0},
      {"OddChunkBeforeFmtWithoutPad",
       {Riff(Chunk("junk", "abc") + fmt + Data(a))},
       {},
       "",
       Au(2, 44100, a),
       "",
       0},
      {"ChunksBeforeFmtInLaterFile",
       {monoA, Riff(Chunk("JUNK", "1234") + Chunk("LIST", "INFO") + Fmt(1, 16000) + Data(b))},
       {},
       "",
       Au(1, 8000, Concat(a, b)),
       kRateWarn,
       0},
      {"Ds64InRiffFormIsAnyChunk",
       {Riff(Chunk("ds64", Ds64(100, 4)) + fmt + DataToEnd(SamplesLE(a)))},
       {},
       "",
       Au(2, 44100, a),
       "",
       0},
      // Without a format chunk before the sample data the file stays refused.
      {"DataBeforeFmt",
       {Riff(Chunk("JUNK", "xx") + Data(a) + fmt + Data(a))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"OnlyChunksNoFmt",
       {Riff(Chunk("JUNK", "xx") + Chunk("LIST", "abcd"))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"ChunkBeforeFmtPastEnd", {Riff(Chunk("JUNK", "xx", 1000))}, {}, "", "", kInvalid, 1},
      {"HugeChunkBeforeFmt",
       {Riff(Chunk("JUNK", "xx", 0xFFFFFFF0) + fmt + Data(a))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"FormIdBeforeFmt",
       {Riff(Chunk("JUNK", "xx") + Wav(1, 8000, Data(a)))},
       {},
       "",
       "",
       kInvalid,
       1},
      // RF64 and BW64: a "data" size of 0xFFFFFFFF is the size in "ds64".
      {"Rf64",
       {Rf64(2 * a.size(), fmt + DataToEnd(SamplesLE(a)) + Chunk("LIST", "abcd"))},
       {},
       "",
       Au(2, 44100, a),
       "",
       0},
      {"Bw64",
       {Rf64(2 * a.size(), fmt + DataToEnd(SamplesLE(a)) + Chunk("LIST", "abcd"), "BW64")},
       {},
       "",
       Au(2, 44100, a),
       "",
       0},
      {"Rf64WithTableAndChunks",
       {Rf64(2 * a.size(),
             Chunk("JUNK", "xyz") + "\0"s + fmt + Chunk("LIST", "ab") + DataToEnd(SamplesLE(a)) +
                 Chunk("LIST", "cdef"),
             "RF64", "LIST" + Le64(2))},
       {},
       "",
       Au(2, 44100, a),
       "",
       0},
      {"Rf64DataSizeFieldUsed",
       {Rf64(2, fmt + Data(a) + Chunk("LIST", "abcd"))},
       {},
       "",
       Au(2, 44100, a),
       "",
       0},
      {"Rf64TwoDataChunks",
       {Rf64(2 * a.size(), fmt + DataToEnd(SamplesLE(a)) + DataToEnd(SamplesLE(b)))},
       {},
       "",
       Au(2, 44100, Concat(a, b)),
       "",
       0},
      // A "ds64" data size of 0 (FFmpeg on a pipe, which cannot go back to
      // fill it in) or no "ds64" at all: the data run to the end.
      {"Rf64Ds64Zero",
       {"RF64" + Le32(0xFFFFFFFF) + "WAVE" + Chunk("ds64", Ds64(0, 0)) + fmt +
        DataToEnd(SamplesLE(a))},
       {},
       "",
       Au(2, 44100, a),
       "",
       0},
      {"Rf64WithoutDs64",
       {"RF64" + Le32(0xFFFFFFFF) + "WAVE" + fmt + DataToEnd(SamplesLE(a))},
       {},
       "",
       Au(2, 44100, a),
       "",
       0},
      // 64-bit sizes: printed whole, copied until the input ends.
      {"Rf64OddSizeAbove4GiB",
       {Rf64(k4GiB + 1, fmt + DataToEnd(SamplesLE(a)))},
       {},
       "",
       Au(2, 44100),
       "odd data chunk size: 4294967297\n",
       1},
      {"Rf64SizeAbove4GiBCutShort",
       {Rf64(k4GiB + 2, fmt + DataToEnd(SamplesLE(a))), monoB},
       {"f0.wav", "f1.wav"},
       "",
       Au(2, 44100, a),
       kEof + "inputs not converted: <f1.wav>\n"s,
       1},
      {"Rf64AfterRiff",
       {monoA, Rf64(2 * b.size(), Fmt(1, 8000) + DataToEnd(SamplesLE(b)))},
       {},
       "",
       Au(1, 8000, Concat(a, b)),
       "",
       0},
      {"Rf64Ds64TooShort",
       {"RF64" + Le32(0xFFFFFFFF) + "WAVE" + Chunk("ds64", Ds64(100, 48).substr(0, 24)) + fmt +
        DataToEnd(SamplesLE(a))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"Rf64CutInDs64", {Rf64(48, fmt + Data(a)).substr(0, 30)}, {}, "", "", kInvalid, 1},
      {"Rf64NotWave",
       {"RF64" + Rf64(48, fmt + Data(a)).substr(4, 4) + "AVI "},
       {},
       "",
       "",
       kInvalid,
       1},
      // WAV files one after another on one input: each "RIFF" (or "RF64")
      // where a chunk would begin starts the next file, checked like a named
      // one.
      {"TwoFilesOnStdin", {}, {}, monoA + monoB, Au(1, 8000, Concat(a, b)), "", 0},
      {"TwoFilesInOneNamedFile", {monoA + monoB}, {}, "", Au(1, 8000, Concat(a, b)), "", 0},
      {"ThreeDifferentFilesOnStdin",
       {},
       {"-"},
       monoA + Wav(2, 44100, Data(b)) + Wav(2, 22050, Data(c)),
       Au(1, 8000, Concat(Concat(a, b), c)),
       std::string(kRateWarn) + kChanWarn,
       0},
      {"NextFileAfterOddChunkWithoutPad",
       {},
       {},
       Wav(1, 8000, Data(a) + Chunk("LIST", "abc")) + monoB,
       Au(1, 8000, Concat(a, b)),
       "",
       0},
      {"NextFileAfterPadByte",
       {},
       {},
       Wav(1, 8000, Data(a) + Chunk("LIST", "abc") + "\0"s) + monoB,
       Au(1, 8000, Concat(a, b)),
       "",
       0},
      {"NextFileAfterZeroSizeData",
       {},
       {},
       Wav(1, 8000, Data(a) + Chunk("data", "") + Data(c)) + monoB,
       Au(1, 8000, Concat(a, b)),
       "",
       0},
      {"NextFileIsRf64", {}, {}, monoA + rf64B, Au(1, 8000, Concat(a, b)), "", 0},
      {"NextFileRejected",
       {},
       {},
       monoA + Riff(Chunk("fmt ", FmtPayload(1, 8000, 8)) + Data(b)),
       Au(1, 8000, a),
       kInvalid,
       1},
      {"NextFileWithoutData",
       {},
       {},
       monoA + Wav(1, 8000, Chunk("LIST", "abcd")) + monoB,
       Au(1, 8000, a),
       kNoData,
       1},
      // Data of unknown length end where the form's size ends when the next
      // file begins there; other bytes there are data like the rest.
      {"DataToEndEndsAtFormEnd",
       {},
       {},
       Wav(1, 8000, DataToEnd(SamplesLE(a))) + monoB,
       Au(1, 8000, Concat(a, b)),
       "",
       0},
      {"DataToEndEndsAtDs64FormEnd",
       {},
       {},
       Rf64(0, Fmt(1, 8000) + DataToEnd(SamplesLE(a))) + rf64B,
       Au(1, 8000, Concat(a, b)),
       "",
       0},
      {"DataToEndGoesOnAfterFormEnd",
       {},
       {},
       Wav(1, 8000, DataToEnd(SamplesLE(a))) + SamplesLE(b),
       Au(1, 8000, Concat(a, b)),
       "",
       0},
      {"DataToEndThreeBytesAfterFormEnd",
       {Wav(1, 8000, DataToEnd(SamplesLE(a))) + "\x01\x02\x03"},
       {},
       "",
       Au(1, 8000, a) + "\x02\x01\0\x03"s,
       "",
       0},
      {"DataToEndFormSizeUnknown",
       {},
       {},
       "RIFF" + Le32(0xFFFFFFFF) + "WAVE" + Fmt(1, 8000) + DataToEnd(SamplesLE(a)) + monoB,
       Au(1, 8000, a) + Swapped(monoB),
       "",
       0},
  };
}

class RifcatLayouts : public testing::TestWithParam<Case> {};

TEST_P(RifcatLayouts, OutputErrorsAndStatus) { CheckCase(GetParam(), 20.0); }

INSTANTIATE_TEST_SUITE_P(Cases, RifcatLayouts, testing::ValuesIn(LayoutCases()),
                         [](const testing::TestParamInfo<Case>& tp) { return tp.param.name; });

// Broken and crafted inputs: each ends with its documented message and status
// within the time limit, never by a signal (the asan build reports any read
// outside the piece buffer as a crash).
std::vector<Case> HostileCases() {
  const Samples a = Values(20, 5), b = Values(6, 6);
  const std::string head = Riff(Fmt(2, 44100)).substr(0, 36);  // a valid header, 36 bytes
  return {
      {"OneByte", {"R"}, {}, "", "", kInvalid, 1},
      {"HeaderCutInFormatChunk", {head.substr(0, 30)}, {}, "", "", kInvalid, 1},
      {"HeaderCutInBitsField", {head.substr(0, 35)}, {}, "", "", kInvalid, 1},
      {"ValidHeaderOnly", {head}, {}, "", Au(2, 44100), kNoData, 1},
      {"HugeListAtEndAfterData",
       {head + Data(a) + Chunk("LIST", "abc", 0xFFFFFFF0)},
       {},
       "",
       Au(2, 44100, a),
       "",
       0},
      {"HugeListBeforeData",
       {head + Chunk("LIST", "abc", 0xFFFFFFF0) + Data(a)},
       {},
       "",
       Au(2, 44100),
       kNoData,
       1},
      {"Chunk7FFFFFFFBeforeData",
       {head + Chunk("junk", "ab", 0x7FFFFFFF) + Data(a)},
       {},
       "",
       Au(2, 44100),
       kNoData,
       1},
      {"Chunk80000000BeforeData",
       {head + Chunk("junk", "ab", 0x80000000) + Data(a)},
       {},
       "",
       Au(2, 44100),
       kNoData,
       1},
      {"ChunkFFFFFFF7BeforeData",
       {head + Chunk("junk", "ab", 0xFFFFFFF7) + Data(a)},
       {},
       "",
       Au(2, 44100),
       kNoData,
       1},
      {"ChunkFFFFFFFFBeforeData",
       {head + Chunk("junk", "ab", 0xFFFFFFFF) + Data(a)},
       {},
       "",
       Au(2, 44100),
       kNoData,
       1},
      // Data sizes with the top bit set are byte counts above 2 GiB.
      {"DataSize80000001",
       {head + Chunk("data", SamplesLE(a), 0x80000001)},
       {},
       "",
       Au(2, 44100),
       "odd data chunk size: 2147483649\n",
       1},
      {"DataSizeFFFFFFFD",
       {head + Chunk("data", SamplesLE(a), 0xFFFFFFFD)},
       {},
       "",
       Au(2, 44100),
       "odd data chunk size: 4294967293\n",
       1},
      {"DataSize80000000",
       {head + Chunk("data", SamplesLE(a), 0x80000000), head + Data(b)},
       {"f0.wav", "f1.wav"},
       "",
       Au(2, 44100, a),
       kEof + "inputs not converted: <f1.wav>\n"s,
       1},
      {"DataSizeFFFFFFFE",
       {head + Chunk("data", SamplesLE(a), 0xFFFFFFFE)},
       {},
       "",
       Au(2, 44100, a),
       kEof,
       0},
      {"DataSizeFFFFFFFEOverPieces",
       {head + Chunk("data", SamplesLE(Values(10000, 7)), 0xFFFFFFFE)},
       {},
       "",
       Au(2, 44100, Values(10000, 7)),
       kEof,
       0},
      // A size word cut short counts as missing, like a "data" chunk whose
      // size reads 0xFFFFFFFF.
      {"FirstDataSizeWordCut", {head + "data\x10"}, {}, "", Au(2, 44100), kNoData, 1},
      {"FirstDataSizeWordCutOdd", {head + "data\x11\x01\x02"}, {}, "", Au(2, 44100), kNoData, 1},
      {"LaterDataSizeWordCut", {head + Data(a) + "data\x11\x01"}, {}, "", Au(2, 44100, a), "", 0},
      {"ChunkIdCut", {head + Data(a) + "LI"}, {}, "", Au(2, 44100, a), "", 0},
      // Format chunks that claim more than the file holds end inside the header.
      {"FmtSizeFFFFFFFF",
       {Riff(Chunk("fmt ", FmtPayload(2, 44100), 0xFFFFFFFF) + Data(a))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"Fmt18SizeFFFFFFF0",
       {Riff(Chunk("fmt ", FmtPayload(2, 44100) + "\0\0"s, 0xFFFFFFF0) + Data(a))},
       {},
       "",
       "",
       kInvalid,
       1},
      {"HugeListThroughPipe",
       {},
       {"-"},
       head + Data(a) + Chunk("LIST", "", 0xFFFFFFF0),
       Au(2, 44100, a),
       "",
       0},
  };
}

class RifcatHostile : public testing::TestWithParam<Case> {};

TEST_P(RifcatHostile, EndsCleanly) { CheckCase(GetParam(), 10.0); }

INSTANTIATE_TEST_SUITE_P(Cases, RifcatHostile, testing::ValuesIn(HostileCases()),
                         [](const testing::TestParamInfo<Case>& tp) { return tp.param.name; });

// With both streams on one pipe, a message comes after the data written
// before it.
TEST(RifcatStreams, MessagesKeepTheirPlaceInOneStream) {
  pcmtest::TempDir dir;
  const Samples a = Values(3000, 8), b = Values(5, 9);
  pcmtest::WriteFile(dir / "a.wav", Wav(1, 8000, Data(a)));
  pcmtest::WriteFile(dir / "b.wav", Wav(1, 16000, Data(b)));
  pcmtest::WriteFile(dir / "c.wav", Wav(1, 16000, Chunk("data", "abc")));
  pcmtest::RunResult r = pcmtest::Run(
      "/bin/sh", {"-c", "\"$0\" a.wav none.wav b.wav c.wav 2>&1", pcmtest::ProgramPath("rifcat")},
      [&] {
        pcmtest::RunOptions o;
        o.cwd = dir.path();
        return o;
      }());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out == Au(1, 8000, a) + "could not open <none.wav>\n" + kRateWarn + SamplesBE(b) +
                           "odd data chunk size: 3\n");
}

// Runs a shell script in a temporary folder holding the given files; "$0" in
// the script is the rifcat program.
pcmtest::RunResult RunShell(const std::string& script,
                            const std::vector<std::pair<std::string, std::string>>& files,
                            pcmtest::TempDir& dir, double timeout = 20.0) {
  for (const auto& [name, bytes] : files) pcmtest::WriteFile(dir / name, bytes);
  pcmtest::RunOptions options;
  options.cwd = dir.path();
  options.timeoutSeconds = timeout;
  return pcmtest::Run("/bin/sh", {"-c", script, pcmtest::ProgramPath("rifcat")}, options);
}

struct ShellCase {
  std::string name;
  std::string script;
  std::string out;
  std::string err;
  int status;
};

std::ostream& operator<<(std::ostream& os, const ShellCase& c) { return os << c.name; }

const Samples kSmall = Values(100, 21);
const Samples kLarge = Values(300000, 22);  // 600 kB: beyond stdio's and a pipe's buffers

const char kFullDisk[] = "write error on standard output: No space left on device\n";

// Failed writes, read errors and closed standard descriptors, as a user's
// shell makes them. Files: small.wav, large.wav, tail.wav (data of unknown
// length), sub/ (a directory).
std::vector<ShellCase> StreamFaultCases() {
  const std::string small = Au(1, 8000, kSmall);
  return {
      // A write failure is reported once, at the end, with the system's text.
      {"DevFullShowsAtFinalFlush", "\"$0\" small.wav > /dev/full", "", kFullDisk, 1},
      {"DevFullStopsLargeRun", "\"$0\" large.wav large.wav > /dev/full", "", kFullDisk, 1},
      {"DevFullEndsRunEarly", "\"$0\" large.wav none.wav > /dev/full", "", kFullDisk, 1},
      {"DevFullAfterMessages", "\"$0\" none.wav small.wav small.wav > /dev/full", "",
       "could not open <none.wav>\n"s + kFullDisk, 1},
      {"DevFullFromPipe", "\"$0\" < large.wav > /dev/full", "", kFullDisk, 1},
      {"DevFullAndRejectedFile", "printf RIFX > bad.wav; \"$0\" small.wav bad.wav > /dev/full", "",
       std::string(kInvalid) + kFullDisk, 1},
      // With SIGPIPE at its default the pipe's reader ending kills the run;
      // with SIGPIPE ignored the failed write is reported.
      {"SigpipeDefault", "{ \"$0\" large.wav; echo \"status $?\" >&2; } | head -c 100 > /dev/null",
       "", "status 141\n", 0},
      {"SigpipeIgnored",
       "trap '' PIPE; { \"$0\" large.wav; echo \"status $?\" >&2; } | head -c 100 > /dev/null", "",
       "write error on standard output: Broken pipe\nstatus 1\n", 0},
      // Read errors name the input and end the run with status 1.
      {"DirectoryAsInput", "\"$0\" small.wav sub small.wav", small,
       "read error on <sub>: Is a directory\n", 1},
      {"DirectoryAsStdin", "\"$0\" < sub", "", "read error on standard input: Is a directory\n", 1},
      {"WriteOnlyStdin", "\"$0\" small.wav - 0>> sub/w", small,
       "read error on standard input: Bad file descriptor\n", 1},
      // Closed standard descriptors: /dev/null stands in, so no input lands
      // on one; a closed standard output fails like the closed descriptor.
      // A standard input closed at the start is refused where it is named,
      // like an input that cannot be opened.
      {"StdinClosed", "\"$0\" small.wav - <&-", small, "standard input is closed\n", 1},
      {"StdinClosedNoArgument", "\"$0\" <&-", "", "standard input is closed\n", 1},
      {"StdinClosedTwice", "\"$0\" - small.wav - <&-", small,
       "standard input is closed\nstandard input is closed\n", 1},
      {"StdoutClosed", "\"$0\" small.wav >&-", "",
       "write error on standard output: Bad file descriptor\n", 1},
      {"StdoutClosedNothingToWrite", "\"$0\" -h >&-", "", "usage: $0 [wav-file(s)]\n", 0},
      {"StderrClosed", "\"$0\" none.wav small.wav 2>&- > sub/out.au; s=$?; cat sub/out.au; exit $s",
       small, "", 1},
      {"AllClosed", "\"$0\" small.wav <&- >&- 2>&-", "", "", 1},
      // An input that is the regular file standard output writes to is
      // refused like one that cannot be opened, as cat does: its data of
      // unknown length would otherwise grow without end (ulimit stops such
      // a run here).
      {"InputIsOutputFile",
       "ulimit -f 4000; cp tail.wav x.wav; \"$0\" small.wav x.wav small.wav >> x.wav; s=$?; "
       "n=$(wc -c < tail.wav); cmp -s -n $n tail.wav x.wav && tail -c +$((n + 1)) x.wav; exit $s",
       Au(1, 8000, Concat(kSmall, kSmall)), "input <x.wav> is the output file\n", 1},
      {"StdinIsOutputFile",
       "ulimit -f 4000; cp tail.wav x.wav; \"$0\" < x.wav 1<> x.wav; s=$?; cmp tail.wav x.wav; "
       "exit $s",
       "", "standard input is the output file\n", 1},
  };
}

class RifcatStreamFaults : public testing::TestWithParam<ShellCase> {};

TEST_P(RifcatStreamFaults, MessageAndStatus) {
  const ShellCase& c = GetParam();
  pcmtest::TempDir dir;
  ASSERT_EQ(pcmtest::Run("/bin/mkdir", {dir / "sub"}).status, 0);
  pcmtest::RunResult r = RunShell(c.script,
                                  {{"small.wav", Wav(1, 8000, Data(kSmall))},
                                   {"large.wav", Wav(2, 8000, Data(kLarge))},
                                   {"tail.wav", Wav(1, 8000, DataToEnd(SamplesLE(kSmall)))}},
                                  dir);
  ASSERT_FALSE(r.timedOut);
  std::string err = c.err;
  if (std::size_t at = err.find("$0"); at != std::string::npos) {
    err.replace(at, 2, pcmtest::ProgramPath("rifcat"));
  }
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, err);
  ASSERT_EQ(r.out.size(), c.out.size());
  EXPECT_TRUE(r.out == c.out) << "standard output bytes differ";
}

INSTANTIATE_TEST_SUITE_P(Cases, RifcatStreamFaults, testing::ValuesIn(StreamFaultCases()),
                         [](const testing::TestParamInfo<ShellCase>& tp) { return tp.param.name; });

// A full file system: the output ends where the space ends, the failure is
// reported and the status is 1. Needs the right to mount a small tmpfs.
TEST(RifcatFullDisk, WriteErrorOnSmallFileSystem) {
  pcmtest::TempDir dir;
  const std::string mnt = dir / "mnt";
  ASSERT_EQ(pcmtest::Run("/bin/mkdir", {mnt}).status, 0);
  pcmtest::RunResult mounted =
      pcmtest::Run("/bin/mount", {"-t", "tmpfs", "-o", "size=64k", "pcmtest", mnt});
  if (mounted.status != 0) GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here: " << mounted.err;
  pcmtest::RunResult r =
      RunShell("\"$0\" large.wav > mnt/out.au", {{"large.wav", Wav(2, 8000, Data(kLarge))}}, dir);
  std::string written = pcmtest::ReadFile(mnt + "/out.au");
  pcmtest::Run("/bin/umount", {mnt});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kFullDisk);
  const std::string full = Au(2, 8000, kLarge);
  EXPECT_GT(written.size(), 28u);
  EXPECT_LT(written.size(), full.size());
  EXPECT_TRUE(full.compare(0, written.size(), written) == 0) << "written bytes differ";
}

// A read error inside the sample data (EIO injected into the second read of
// the input by strace): the samples read before it are written, then the
// error is reported. Skipped where strace cannot trace.
TEST(RifcatReadError, InjectedInsideData) {
  const std::string strace = pcmtest::TracingStrace();
  if (strace.empty()) GTEST_SKIP() << "strace missing or cannot trace: read error not injected";
  pcmtest::TempDir dir;
  const std::string path = dir / "large.wav";
  pcmtest::WriteFile(path, Wav(2, 8000, Data(kLarge)));
  pcmtest::RunResult r =
      pcmtest::Run(strace,
                   {"-o", "/dev/null", "-P", path, "-e", "trace=read", "-e",
                    "inject=read:error=EIO:when=2", pcmtest::ProgramPath("rifcat"), path},
                   pcmtest::StraceOptions());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "read error on <" + path + ">: Input/output error\n");
  // The first read filled the 64 KiB input buffer: the header and the data
  // bytes behind it arrived.
  const std::string full = Au(2, 8000, kLarge);
  EXPECT_EQ(r.out.size(), 28u + 65536 - 44);
  EXPECT_TRUE(full.compare(0, r.out.size(), r.out) == 0) << "written bytes differ";
}

// A failure that shows only when standard output is closed at the end
// (EIO injected by strace into the close of the output file): every byte
// was written, yet the run reports the failure and ends with status 1.
TEST(RifcatCloseError, InjectedIntoTheCloseOfStandardOutput) {
  const std::string strace = pcmtest::TracingStrace();
  if (strace.empty()) GTEST_SKIP() << "strace missing or cannot trace: close error not injected";
  pcmtest::TempDir dir;
  pcmtest::WriteFile(dir / "small.wav", Wav(1, 8000, Data(kSmall)));
  pcmtest::RunOptions options = pcmtest::StraceOptions();
  options.cwd = dir.path();
  pcmtest::RunResult r = pcmtest::Run(
      "/bin/sh",
      {"-c",
       "\"$0\" -o /dev/null -P \"$PWD/out.au\" -e trace=close -e inject=close:error=EIO "
       "\"$1\" small.wav > out.au",
       strace, pcmtest::ProgramPath("rifcat")},
      options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "write error on standard output: Input/output error\n");
  EXPECT_TRUE(pcmtest::ReadFile(dir / "out.au") == Au(1, 8000, kSmall));
}

// Runs rifcat on a sparse file of head, a hole of holeSize bytes and tail,
// and keeps the last `keep` bytes of its output. Standard error ends with
// the status line "status N".
pcmtest::RunResult RunOnSparseFile(const std::string& head, std::uint64_t holeSize,
                                   const std::string& tail, int keep) {
  pcmtest::TempDir dir;
  const std::string path = dir / "big.wav";
  pcmtest::WriteFile(path, head);
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return {};
  EXPECT_EQ(fseeko(f, static_cast<off_t>(head.size() + holeSize), SEEK_SET), 0);
  EXPECT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
  EXPECT_EQ(std::fclose(f), 0);
  pcmtest::RunOptions options;
  options.timeoutSeconds = 240.0;
  return pcmtest::Run(
      "/bin/sh",
      {"-c", "{ \"$0\" \"$1\"; echo \"status $?\" >&2; } | tail -c " + std::to_string(keep),
       pcmtest::ProgramPath("rifcat"), path},
      options);
}

// A data chunk above 2 GiB is copied in full: the count is unsigned, so the
// chunk after it is found. The big chunk is a hole in a sparse file except
// for a marker at its end; only the tail of the output is kept.
TEST(RifcatLargeChunk, DataAbove2GiBCopiedInFull) {
  const std::uint32_t bigSize = 0x80000004u;
  const Samples marker = {0x1234, -2}, last = {0x5678, -30000};
  const std::string head = Riff(Fmt(2, 48000)).substr(0, 36) + "data" + Le32(bigSize);
  pcmtest::RunResult r = RunOnSparseFile(head, bigSize - 4, SamplesLE(marker) + Data(last), 12);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.err, "status 0\n");
  EXPECT_EQ(r.out, std::string(4, '\0') + SamplesBE(marker) + SamplesBE(last));
}

// An RF64 data chunk above 4 GiB, as FFmpeg writes past that size: the
// 64-bit size of "ds64" is copied in full and the chunk after it is found.
TEST(RifcatLargeChunk, Rf64DataAbove4GiBCopiedInFull) {
  const std::uint64_t bigSize = 0x100000006u;
  const Samples marker = {0x1234, -2, 0x7F01}, last = {0x5678, -30000};
  const std::string tail = SamplesLE(marker) + Data(last);
  const std::string wav = Rf64(bigSize, Fmt(1, 96000) + DataToEnd(""));
  // The RIFF size in "ds64": the whole file but its first 8 bytes.
  const std::string head =
      wav.substr(0, 20) + Le64(wav.size() + bigSize + tail.size() - 8) + wav.substr(28);
  pcmtest::RunResult r = RunOnSparseFile(head, bigSize - 6, tail, 14);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.err, "status 0\n");
  EXPECT_EQ(r.out, std::string(4, '\0') + SamplesBE(marker) + SamplesBE(last));
}

// WAV files one after another on a real pipe from cat convert exactly as the
// same files named one by one: the same output, messages and status.
TEST(RifcatConcatenated, CatThroughPipeEqualsNamedFiles) {
  const Samples a = Values(5000, 41), b = Values(3001 * 2, 42), c = Values(9, 43);
  const std::string monoA = Wav(1, 8000, Data(a));
  const std::string stereoB = Wav(2, 8000, Data(b));
  const std::string rf64C = Rf64(2 * c.size(), Fmt(1, 16000) + DataToEnd(SamplesLE(c)));
  const std::vector<std::vector<std::string>> sets = {
      {monoA, Wav(1, 8000, Data(c))},
      {monoA, stereoB, rf64C},
      {Riff(Chunk("JUNK", std::string(28, '\0')) + Fmt(1, 8000) + Data(a) + Chunk("LIST", "abc")),
       ExtWav(2, 8000, Data(b))},
      {Wav(1, 8000, Data(a) + Chunk("data", "") + Data(c)), monoA},
      {monoA, Wav(1, 8000, Chunk("LIST", "abcd")), monoA},
      {monoA, Riff(Chunk("fmt ", FmtPayload(1, 8000, 24)) + Data(c)), monoA},
  };
  for (std::size_t k = 0; k < sets.size(); ++k) {
    SCOPED_TRACE("set " + std::to_string(k));
    pcmtest::TempDir dir;
    std::string names;
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t i = 0; i < sets[k].size(); ++i) {
      std::string name = "w";
      name += std::to_string(i);
      name += ".wav";
      files.push_back({name, sets[k][i]});
      names += ' ';
      names += name;
    }
    pcmtest::RunResult named = RunShell("\"$0\"" + names, files, dir);
    pcmtest::RunResult piped = RunShell("cat" + names + " | \"$0\"", files, dir);
    EXPECT_EQ(piped.status, named.status);
    EXPECT_EQ(piped.err, named.err);
    ASSERT_EQ(piped.out.size(), named.out.size());
    EXPECT_TRUE(piped.out == named.out) << "standard output bytes differ";
    if (k == 0) {
      EXPECT_TRUE(named.out == Au(1, 8000, Concat(a, c)));
    }
  }
}

// --help prints the usage line of -h on standard output, --version the
// program, the suite and the project's version; both with status 0, and a
// failed write of either is reported with status 1. -h keeps its stream.
TEST(RifcatInfo, HelpAndVersionOnStandardOutput) {
  const std::string rifcat = pcmtest::ProgramPath("rifcat");
  pcmtest::RunResult help = pcmtest::Run(rifcat, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "usage: " + rifcat + " [wav-file(s)]\n");
  EXPECT_EQ(help.err, "");
  pcmtest::RunResult h = pcmtest::Run(rifcat, {"-h"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.err, help.out);
  pcmtest::RunResult version = pcmtest::Run(rifcat, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "rifcat (pcmtools) " PCM_PROJECT_VERSION "\n");
  EXPECT_EQ(version.err, "");
  for (const char* word : {"--help", "--version"}) {
    pcmtest::RunResult full =
        pcmtest::Run("/bin/sh", {"-c", "\"$0\" \"$1\" > /dev/full", rifcat, word});
    EXPECT_EQ(full.status, 1) << word;
    EXPECT_EQ(full.err, kFullDisk) << word;
  }
}

// Conversions of WAV files that SoX wrote, checked against SoX reading the
// WAV and against SoX's own WAV-to-AU conversion.
class RifcatSox : public testing::Test {
 protected:
  pcmtest::RunResult Sox(const std::vector<std::string>& args) {
    return pcmtest::Run(pcmtest::FindTool("sox"), args);
  }
  // Sample values of a file as SoX reads them, as raw little-endian bytes.
  std::string SoxSamples(const std::string& path) {
    pcmtest::RunResult r = Sox({path, "-t", "s16", "-L", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // Has SoX write a WAV file. With a comment, a LIST INFO chunk holding it is
  // put between the format and the data chunk and another after the data
  // (SoX 14.4 writes no LIST chunks into WAV files), and the RIFF size is
  // corrected; SoX then reads the changed file as the reference.
  void Check(int channels, int rate, const std::string& comment) {
    pcmtest::TempDir dir;
    const std::string wav = dir / "in.wav";
    pcmtest::RunResult made =
        Sox({"-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", "-e",
             "signed", wav, "synth", "0.3", "sine", "440", "sine", "1234", "gain", "-2"});
    ASSERT_EQ(made.status, 0) << made.err;
    // SoX writes WAVE_FORMAT_EXTENSIBLE for more than two channels.
    EXPECT_EQ(pcmtest::ReadFile(wav).substr(20, 2), channels > 2 ? "\xFE\xFF" : "\x01\x00"s);
    if (!comment.empty()) {
      std::string wavBytes = pcmtest::ReadFile(wav);
      std::size_t dataAt = wavBytes.find("data");
      ASSERT_NE(dataAt, std::string::npos);
      std::string text = comment + std::string(2 - comment.size() % 2, '\0');
      std::string list = Chunk("LIST", "INFO" + Chunk("ICMT", text));
      wavBytes.insert(dataAt, list);
      wavBytes += list;
      std::string riffSize;
      pcmtest::PutLE32(riffSize, static_cast<std::uint32_t>(wavBytes.size() - 8));
      wavBytes.replace(4, 4, riffSize);
      pcmtest::WriteFile(wav, wavBytes);
    }

    pcmtest::RunResult r = pcmtest::Run(pcmtest::ProgramPath("rifcat"), {wav});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.err, "");
    pcmtest::AuInfo au = pcmtest::ParseAu(r.out);
    EXPECT_EQ(au.rate, static_cast<std::uint32_t>(rate));
    EXPECT_EQ(au.channels, static_cast<std::uint32_t>(channels));
    const std::string ours = dir / "ours.au";
    pcmtest::WriteFile(ours, r.out);

    const std::string wavSamples = SoxSamples(wav);
    ASSERT_EQ(wavSamples.size(), static_cast<std::size_t>(rate * 3 / 10 * channels * 2));
    EXPECT_TRUE(SoxSamples(ours) == wavSamples) << "SoX reads other sample values back";

    const std::string theirs = dir / "theirs.au";
    pcmtest::RunResult conv = Sox({wav, theirs});
    ASSERT_EQ(conv.status, 0) << conv.err;
    pcmtest::AuInfo ref = pcmtest::ParseAu(pcmtest::ReadFile(theirs));
    EXPECT_EQ(ref.encoding, 3u);
    EXPECT_TRUE(au.data == ref.data) << "sample data differ from SoX's conversion";
  }
};

TEST_F(RifcatSox, Mono8000) {
  PCM_REQUIRE_TOOL("sox");
  Check(1, 8000, "");
}

TEST_F(RifcatSox, Stereo44100) {
  PCM_REQUIRE_TOOL("sox");
  Check(2, 44100, "");
}

TEST_F(RifcatSox, Stereo8000WithListChunk) {
  PCM_REQUIRE_TOOL("sox");
  Check(2, 8000, "rifcat interop test");
}

TEST_F(RifcatSox, Mono44100WithListChunk) {
  PCM_REQUIRE_TOOL("sox");
  Check(1, 44100, "a comment text");
}

TEST_F(RifcatSox, ThreeChannelsExtensible) {
  PCM_REQUIRE_TOOL("sox");
  Check(3, 48000, "");
}

// FFmpeg's WAV through a pipe (data size 0xFFFFFFFF, a LIST chunk, for 6
// channels WAVE_FORMAT_EXTENSIBLE) converts to the samples FFmpeg itself
// decodes from the same bytes.
class RifcatFfmpeg : public testing::Test {
 protected:
  void Check(int channels) {
    PCM_REQUIRE_TOOL("ffmpeg");
    const std::string ffmpeg = pcmtest::FindTool("ffmpeg");
    // A different tone on every channel, so that a channel mix-up shows.
    std::string expr;
    for (int k = 0; k < channels; ++k) {
      if (k > 0) expr += "|";
      expr += "0.9*sin(" + std::to_string(300 + 111 * k) + "*2*PI*t)";
    }
    const std::string make =
        "\"$1\" -v error -f lavfi -i 'aevalsrc=" + expr + ":s=44100:d=0.4' -c:a pcm_s16le -f wav -";
    pcmtest::RunResult wav = pcmtest::Run("/bin/sh", {"-c", make, "sh", ffmpeg});
    ASSERT_EQ(wav.status, 0) << wav.err;
    ASSERT_GE(wav.out.size(), 44u);
    EXPECT_EQ(pcmtest::GetLE32(wav.out, wav.out.find("data") + 4), 0xFFFFFFFFu);
    EXPECT_EQ(wav.out.substr(20, 2), channels > 2 ? "\xFE\xFF" : "\x01\x00"s);

    // rifcat at the end of FFmpeg's pipe.
    pcmtest::RunResult r =
        pcmtest::Run("/bin/sh", {"-c", make + " | \"$0\"", pcmtest::ProgramPath("rifcat"), ffmpeg});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.err, "");
    pcmtest::AuInfo au = pcmtest::ParseAu(r.out);
    EXPECT_EQ(au.rate, 44100u);
    EXPECT_EQ(au.channels, static_cast<std::uint32_t>(channels));

    // FFmpeg decoding the same WAV bytes from a pipe.
    pcmtest::RunOptions in;
    in.stdinData = wav.out;
    pcmtest::RunResult ref =
        pcmtest::Run(ffmpeg, {"-v", "error", "-f", "wav", "-i", "-", "-f", "s16le", "-"}, in);
    ASSERT_EQ(ref.status, 0) << ref.err;
    ASSERT_EQ(ref.out.size(), static_cast<std::size_t>(17640 * channels * 2));
    std::string swapped = ref.out;
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    ASSERT_EQ(au.data.size(), swapped.size());
    EXPECT_TRUE(au.data == swapped) << "samples differ from FFmpeg's decoding";
  }
};

TEST_F(RifcatFfmpeg, MonoThroughPipe) { Check(1); }

TEST_F(RifcatFfmpeg, StereoThroughPipe) { Check(2); }

TEST_F(RifcatFfmpeg, SixChannelsThroughPipe) { Check(6); }

// FFmpeg's layouts beyond the plain one: "-rf64 auto" reserves room for a
// ds64 chunk as a JUNK chunk before "fmt ", "-rf64 always" writes RF64 with
// ds64 (on a pipe, where it cannot go back, with ds64 sizes of 0). rifcat's
// samples equal FFmpeg's own decoding of each file, sample for sample, also
// when the files follow one another on one pipe.
TEST(RifcatFfmpegLayouts, JunkBeforeFmtAndRf64) {
  PCM_REQUIRE_TOOL("ffmpeg");
  const std::string ffmpeg = pcmtest::FindTool("ffmpeg");
  const std::string rifcat = pcmtest::ProgramPath("rifcat");
  pcmtest::TempDir dir;
  pcmtest::RunOptions inDir;
  inDir.cwd = dir.path();
  // make OPTIONS OUTPUT: FFmpeg writes 0.3 s of two tones, 16-bit stereo.
  auto make = [&](const std::string& options, const std::string& output) {
    return "\"" + ffmpeg +
           "\" -v error -f lavfi -i 'aevalsrc=0.9*sin(440*2*PI*t)|0.7*sin(1234*2*PI*t):s=48000:"
           "d=0.3' -c:a pcm_s16le " +
           options + " " + output;
  };
  auto sh = [&](const std::string& script) {
    return pcmtest::Run("/bin/sh", {"-c", script, rifcat}, inDir);
  };
  // FFmpeg's decoding of a file as big-endian samples, the AU data to expect.
  auto decoded = [&](const std::string& name) {
    pcmtest::RunResult r =
        pcmtest::Run(ffmpeg, {"-v", "error", "-i", name, "-f", "s16be", "-"}, inDir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 14400u * 2 * 2) << name;
    return r.out;
  };
  ASSERT_EQ(sh(make("-rf64 auto", "auto.wav")).status, 0);
  ASSERT_EQ(sh(make("-rf64 always", "always.wav")).status, 0);
  ASSERT_EQ(sh(make("-rf64 always -f wav", "- > pipe.wav")).status, 0);
  const std::string autoWav = pcmtest::ReadFile(dir / "auto.wav");
  const std::string alwaysWav = pcmtest::ReadFile(dir / "always.wav");
  const std::string pipeWav = pcmtest::ReadFile(dir / "pipe.wav");
  // The layouts these cases are about.
  ASSERT_GE(pipeWav.size(), 52u);
  EXPECT_EQ(autoWav.substr(0, 16), "RIFF" + autoWav.substr(4, 4) + "WAVEJUNK");
  EXPECT_EQ(alwaysWav.substr(0, 16), "RF64\xFF\xFF\xFF\xFFWAVEds64");
  EXPECT_EQ(pcmtest::GetLE32(alwaysWav, alwaysWav.find("data") + 4), 0xFFFFFFFFu);
  EXPECT_EQ(pipeWav.substr(20, 16), std::string(16, '\0')) << "ds64 sizes on a pipe";

  const std::string fromAuto = decoded("auto.wav"), fromAlways = decoded("always.wav");
  for (const char* name : {"auto.wav", "always.wav", "pipe.wav"}) {
    SCOPED_TRACE(name);
    pcmtest::RunResult r = pcmtest::Run(rifcat, {name}, inDir);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.err, "");
    pcmtest::AuInfo au = pcmtest::ParseAu(r.out);
    EXPECT_EQ(au.rate, 48000u);
    EXPECT_EQ(au.channels, 2u);
    // FFmpeg itself decodes no samples from the RF64 it wrote to a pipe;
    // its samples are those of the file it wrote to disk.
    const std::string& expected = std::string(name) == "auto.wav" ? fromAuto : fromAlways;
    ASSERT_EQ(au.data.size(), expected.size());
    EXPECT_TRUE(au.data == expected) << "samples differ from FFmpeg's decoding";
  }
  // FFmpeg's RF64 straight into rifcat, and its files one after another.
  pcmtest::RunResult piped = sh(make("-rf64 always -f wav", "- | \"$0\""));
  EXPECT_EQ(piped.status, 0);
  EXPECT_TRUE(pcmtest::ParseAu(piped.out).data == fromAlways);
  pcmtest::RunResult joined = sh("cat auto.wav always.wav auto.wav | \"$0\"");
  EXPECT_EQ(joined.status, 0);
  EXPECT_EQ(joined.err, "");
  EXPECT_TRUE(pcmtest::ParseAu(joined.out).data == fromAuto + fromAlways + fromAuto);
}

}  // namespace
