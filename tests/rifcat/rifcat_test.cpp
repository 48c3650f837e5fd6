// Black-box tests of rifcat: the real binary runs as a process on WAV images
// built in code; standard output bytes, standard error text and the exit
// status are checked exactly. Expected AU streams are built independently
// from the sample values (big-endian header words, big-endian samples).
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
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
       {Wav(2, 22050, Chunk("LIST", "INFOICMT\x06\0\0\0hello\0"s, -1) + Chunk("fact", Le32(13)) +
                          Data(b))},
       {}, "", Au(2, 22050, b), "", 0},
      {"OddChunkSkippedWithoutPad", {Wav(1, 8000, Chunk("junk", "abc") + Data(a))}, {}, "",
       Au(1, 8000, a), "", 0},
      {"ZeroSizeChunkSkipped", {Wav(1, 8000, Chunk("junk", "") + Data(a))}, {}, "",
       Au(1, 8000, a), "", 0},
      {"TwoDataChunks", {Wav(1, 8000, Data(a) + Chunk("LIST", "xy") + Data(b))}, {}, "",
       Au(1, 8000, Concat(a, b)), "", 0},
      {"ChunkAfterDataAtEnd", {Wav(1, 8000, Data(a) + Chunk("LIST", "abcd"))}, {}, "",
       Au(1, 8000, a), "", 0},
      {"RiffSizeIgnored",
       {"RIFF" + Le32(4) + "WAVE" + Fmt(1, 8000) + Data(a)}, {}, "", Au(1, 8000, a), "", 0},
      {"LaterZeroSizeDataEndsFile",
       {Wav(1, 8000, Data(a) + Chunk("data", "") + Data(b))}, {}, "", Au(1, 8000, a), "", 0},
      {"LaterUnknownSizeDataEndsFile",
       {Wav(1, 8000, Data(a) + Chunk("data", SamplesLE(b), 0xFFFFFFFF))}, {}, "",
       Au(1, 8000, a), "", 0},
      {"TwoFilesSameFormat", {monoA, Wav(1, 8000, Data(b))}, {}, "", Au(1, 8000, Concat(a, b)),
       "", 0},
      {"RateAndChannelsDifferWarnOnce",
       {monoA, Wav(2, 44100, Data(b)), Wav(2, 22050, Data(c))}, {}, "",
       Au(1, 8000, Concat(Concat(a, b), c)), std::string(kRateWarn) + kChanWarn, 0},
      {"WarningsComeSeparately",
       {monoA, Wav(1, 16000, Data(b)), Wav(2, 16000, Data(c)), Wav(1, 8000, Data(a))}, {}, "",
       Au(1, 8000, Concat(Concat(Concat(a, b), c), a)), std::string(kRateWarn) + kChanWarn, 0},
      {"WarningWithoutLineEndBeforeMessage", {monoA, Wav(1, 16000, "")}, {}, "",
       Au(1, 8000, a), std::string(kRateWarn) + kNoData, 1},
      {"TruncatedAfterOddByte", {truncOdd, monoA}, {}, "", truncOddOut, kEof, 0},
      {"TruncatedAtPieceBoundary",
       {(Riff(Fmt(2, 8000) + bigData)).substr(0, 44 + 8192)}, {}, "", Au(2, 8000, firstPiece),
       kEof, 0},
      {"TruncatedInSecondPiece", {(Riff(Fmt(2, 8000) + bigData)).substr(0, 44 + 8192 + 100)},
       {}, "", Au(2, 8000, Samples(big.begin(), big.begin() + 4096 + 50)), kEof, 0},
      {"TruncatedRightAfterSizeWord", {Riff(Fmt(1, 8000) + Chunk("data", "", 8))}, {}, "",
       Au(1, 8000), kEof, 0},
      {"OddDataSize", {Wav(1, 8000, Chunk("data", SamplesLE(a) + "x"))}, {}, "", Au(1, 8000),
       "odd data chunk size: 81\n", 1},
      {"OddSecondDataSize", {Wav(1, 8000, Data(a) + Chunk("data", "abc"))}, {}, "",
       Au(1, 8000, a), "odd data chunk size: 3\n", 1},
      {"FmtSize18", {Riff(Chunk("fmt ", fmt18) + Data(a))}, {}, "", "", kInvalid, 1},
      {"FormatTag3", {Riff(Chunk("fmt ", FmtPayload(1, 8000, 16, 3)) + Data(a))}, {}, "", "",
       kInvalid, 1},
      {"Bits8", {Riff(Chunk("fmt ", FmtPayload(1, 8000, 8)) + Data(a))}, {}, "", "", kInvalid,
       1},
      {"Bits24", {Riff(Chunk("fmt ", FmtPayload(1, 8000, 24)) + Data(a))}, {}, "", "", kInvalid,
       1},
      {"ChunkBeforeFmt", {Riff(Chunk("LIST", "abcd") + Fmt(1, 8000) + Data(a))}, {}, "", "",
       kInvalid, 1},
      {"NotRiff", {"RIFX" + monoA.substr(4)}, {}, "", "", kInvalid, 1},
      {"NotWave", {monoA.substr(0, 8) + "AVI " + monoA.substr(12)}, {}, "", "", kInvalid, 1},
      {"ZeroChannels", {Wav(0, 8000, Data(a))}, {}, "", "", kInvalid, 1},
      {"EmptyFile", {""}, {}, "", "", kInvalid, 1},
      {"SecondFileRejected", {monoA, Riff(Chunk("fmt ", FmtPayload(1, 8000, 8)))}, {}, "",
       Au(1, 8000, a), kInvalid, 1},
      {"NoDataChunk", {Wav(2, 48000, Chunk("LIST", "abcd"))}, {}, "", Au(2, 48000), kNoData, 1},
      {"FirstDataSizeZero", {Wav(1, 8000, Chunk("data", "") + Data(a))}, {}, "", Au(1, 8000),
       kNoData, 1},
      {"FirstDataSizeUnknown", {Wav(1, 8000, Chunk("data", SamplesLE(a), 0xFFFFFFFF))}, {}, "",
       Au(1, 8000), kNoData, 1},
      {"HelpAlone", {}, {"-h"}, "", "", "usage: $0 [wav-file(s)]\n", 0},
      {"HelpAmongNames", {monoA}, {"-h", "@0"}, "", Au(1, 8000, a), "could not open <-h>\n", 0},
      {"HelpTwice", {}, {"-h", "-h"}, "", "", "could not open <-h>\ncould not open <-h>\n", 0},
      {"OtherDashNameIsInput", {}, {"-x"}, "", "", "could not open <-x>\n", 0},
      {"NoNameOpens", {}, {"none1.wav", "none2.wav"}, "", "",
       "could not open <none1.wav>\ncould not open <none2.wav>\n", 0},
      {"MissingFileSkipped", {monoA}, {"none.wav", "@0"}, "", Au(1, 8000, a),
       "could not open <none.wav>\n", 0},
      {"StdinWithoutArguments", {}, {}, Wav(2, 8000, Data(big)), Au(2, 8000, big), "", 0},
      {"StdinAsDash", {monoA, Wav(1, 8000, Data(c))}, {"@0", "-", "@1"},
       Wav(1, 8000, Data(b)), Au(1, 8000, Concat(Concat(a, b), c)), "", 0},
      {"EmptyStdin", {}, {}, "", "", kInvalid, 1},
  };
}

class RifcatConversion : public testing::TestWithParam<Case> {};

TEST_P(RifcatConversion, OutputErrorsAndStatus) { CheckCase(GetParam(), 20.0); }

INSTANTIATE_TEST_SUITE_P(Cases, RifcatConversion, testing::ValuesIn(ConversionCases()),
                         [](const testing::TestParamInfo<Case>& c) { return c.param.name; });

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
       {head + Data(a) + Chunk("LIST", "abc", 0xFFFFFFF0)}, {}, "", Au(2, 44100, a), "", 0},
      {"HugeListBeforeData", {head + Chunk("LIST", "abc", 0xFFFFFFF0) + Data(a)}, {}, "",
       Au(2, 44100), kNoData, 1},
      {"Chunk7FFFFFFFBeforeData", {head + Chunk("junk", "ab", 0x7FFFFFFF) + Data(a)}, {}, "",
       Au(2, 44100), kNoData, 1},
      {"Chunk80000000BeforeData", {head + Chunk("junk", "ab", 0x80000000) + Data(a)}, {}, "",
       Au(2, 44100), kNoData, 1},
      {"ChunkFFFFFFF7BeforeData", {head + Chunk("junk", "ab", 0xFFFFFFF7) + Data(a)}, {}, "",
       Au(2, 44100), kNoData, 1},
      {"ChunkFFFFFFFFBeforeData", {head + Chunk("junk", "ab", 0xFFFFFFFF) + Data(a)}, {}, "",
       Au(2, 44100), kNoData, 1},
      // Data sizes with the top bit set are byte counts above 2 GiB.
      {"DataSize80000001", {head + Chunk("data", SamplesLE(a), 0x80000001)}, {}, "",
       Au(2, 44100), "odd data chunk size: 2147483649\n", 1},
      {"DataSizeFFFFFFFD", {head + Chunk("data", SamplesLE(a), 0xFFFFFFFD)}, {}, "",
       Au(2, 44100), "odd data chunk size: 4294967293\n", 1},
      {"DataSize80000000", {head + Chunk("data", SamplesLE(a), 0x80000000), head + Data(b)}, {},
       "", Au(2, 44100, a), kEof, 0},
      {"DataSizeFFFFFFFE", {head + Chunk("data", SamplesLE(a), 0xFFFFFFFE)}, {}, "",
       Au(2, 44100, a), kEof, 0},
      {"DataSizeFFFFFFFEOverPieces",
       {head + Chunk("data", SamplesLE(Values(10000, 7)), 0xFFFFFFFE)}, {}, "",
       Au(2, 44100, Values(10000, 7)), kEof, 0},
      // A size word cut short counts as missing, like a "data" chunk whose
      // size reads 0xFFFFFFFF.
      {"FirstDataSizeWordCut", {head + "data\x10"}, {}, "", Au(2, 44100), kNoData, 1},
      {"FirstDataSizeWordCutOdd", {head + "data\x11\x01\x02"}, {}, "", Au(2, 44100), kNoData, 1},
      {"LaterDataSizeWordCut", {head + Data(a) + "data\x11\x01"}, {}, "", Au(2, 44100, a), "",
       0},
      {"ChunkIdCut", {head + Data(a) + "LI"}, {}, "", Au(2, 44100, a), "", 0},
      {"HugeListThroughPipe", {}, {"-"}, head + Data(a) + Chunk("LIST", "", 0xFFFFFFF0),
       Au(2, 44100, a), "", 0},
  };
}

class RifcatHostile : public testing::TestWithParam<Case> {};

TEST_P(RifcatHostile, EndsCleanly) { CheckCase(GetParam(), 10.0); }

INSTANTIATE_TEST_SUITE_P(Cases, RifcatHostile, testing::ValuesIn(HostileCases()),
                         [](const testing::TestParamInfo<Case>& c) { return c.param.name; });

// With both streams on one pipe, a message comes after the data written
// before it.
TEST(RifcatStreams, MessagesKeepTheirPlaceInOneStream) {
  pcmtest::TempDir dir;
  const Samples a = Values(3000, 8), b = Values(5, 9);
  pcmtest::WriteFile(dir / "a.wav", Wav(1, 8000, Data(a)));
  pcmtest::WriteFile(dir / "b.wav", Wav(1, 16000, Data(b)));
  pcmtest::WriteFile(dir / "c.wav", Wav(1, 16000, Chunk("data", "abc")));
  pcmtest::RunResult r = pcmtest::Run(
      "/bin/sh",
      {"-c", "\"$0\" a.wav none.wav b.wav c.wav 2>&1", pcmtest::ProgramPath("rifcat")},
      [&] {
        pcmtest::RunOptions o;
        o.cwd = dir.path();
        return o;
      }());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out == Au(1, 8000, a) + "could not open <none.wav>\n" + kRateWarn + SamplesBE(b) +
                           "odd data chunk size: 3\n");
}

// A data chunk above 2 GiB is copied in full: the count is unsigned, so the
// chunk after it is found. The big chunk is a hole in a sparse file except
// for a marker at its end; only the tail of the output is kept.
TEST(RifcatLargeChunk, DataAbove2GiBCopiedInFull) {
  pcmtest::TempDir dir;
  const std::uint32_t bigSize = 0x80000004u;
  const Samples marker = {0x1234, -2}, last = {0x5678, -30000};
  std::string wav = Riff(Fmt(2, 48000)).substr(0, 36) + "data" + Le32(bigSize);
  const std::string path = dir / "big.wav";
  pcmtest::WriteFile(path, wav);
  {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, static_cast<off_t>(wav.size()) + bigSize - 4, SEEK_SET), 0);
    std::string tail = SamplesLE(marker) + Data(last);
    ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  pcmtest::RunOptions options;
  options.timeoutSeconds = 120.0;
  pcmtest::RunResult r = pcmtest::Run(
      "/bin/sh", {"-c", "{ \"$0\" \"$1\"; echo \"status $?\" >&2; } | tail -c 12",
                  pcmtest::ProgramPath("rifcat"), path},
      options);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.err, "status 0\n");
  EXPECT_EQ(r.out, std::string(4, '\0') + SamplesBE(marker) + SamplesBE(last));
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

}  // namespace
