// AU stream layer: header acceptance, counts, both I/O modes, headerless
// data, the header written and fixed on close, write failures, and the
// standard streams and fatal exits through a driver process.
#include "austream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "audio_test_util.h"
#include "austream_internal.h"  // white-box cases: the carried byte, a long count
#include "bytes.h"
#include "failing_socket.h"
#include "msg.h"
#include "process.h"
#include "tempdir.h"

using audiotest::FedPipe;
using audiotest::Ramp;
using audiotest::Warning;
using pcmtest::AuHeader;
using pcmtest::PutBE32;
using pcmtest::SamplesBE;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// What one open call returned, together with the text it printed. The struct does not close the
// stream: a test that gets a non-null one has to pass it to AuClose itself.
struct Opened {
  AuStream* stream = nullptr;
  int numChannel = 0;
  float fSample = 0.0f;
  std::int64_t numSample = 0;
  std::string err;
};

// The capture covers the open call alone, so warnings from later reads or from the close are not
// in err. Google Test allows one stderr capture at a time, so this must not be called while a test
// has its own capture running.
Opened Open(const std::string& path, int nonBlocking = 0, int rawMode = 0, int rawHeaderSize = 0) {
  Opened o;
  CaptureStderr();
  o.stream = AuOpenReadNB(path.c_str(), nonBlocking, rawMode, rawHeaderSize, &o.numChannel,
                          &o.fSample, &o.numSample, nullptr);
  o.err = GetCapturedStderr();
  return o;
}

// Reads in blocks of 777 values until a call returns 0, so the end of the input is reached and
// whatever is reported there goes to standard error. Callers that check that text start a capture
// first. The stream stays open.
std::vector<std::int16_t> ReadAll(AuStream* s) {
  std::vector<std::int16_t> all;
  short data[777];
  std::int64_t n;
  while ((n = AuReadData(s, data, 777)) > 0) all.insert(all.end(), data, data + n);
  return all;
}

// Expected from an open in descriptor mode that succeeds. An open that is turned down prints its
// own line alone, even with nonBlocking set, and the rejection tests below rely on that.
const std::string kNonBlockingRead =
    Warning("AuOpenReadNB: NONBLOCKING - Unsupported mode in WIN32!");
const std::string kNonBlockingWrite =
    Warning("AuOpenWriteNB: NONBLOCKING - Unsupported mode in WIN32!");

// Builds a header word by word, for headers the harness builder cannot make.
std::string Words(std::initializer_list<std::uint32_t> words) {
  std::string s;
  for (std::uint32_t w : words) PutBE32(s, w);
  return s;
}

TEST(AuHeaderRead, AcceptsAndRejectsAsTheFormatSays) {
  const std::string data = SamplesBE(Ramp(500));  // 1000 bytes
  std::string info32 = AuHeader(8000, 1, 1000, 32);
  // Sets the eight info bytes to 0xB8 through 0xBF. If the reader took the data to start at 24 or
  // 28 instead of 32, these would come out as extra values ahead of the ramp.
  for (int k = 24; k < 32; ++k) info32[static_cast<size_t>(k)] = static_cast<char>(0xA0 + k);
  const std::string bad = "Unsupported audio format or header error";
  struct Case {
    const char* name;
    std::string image;
    const char* warning;  // null: accepted
    // The count reported on open, which need not match what can be read. With a data size of 10 it
    // is 5, although 500 values follow. With an unknown size, or another one that is negative as a
    // signed word, it comes from the file: (1028 - 28) / 2 = 500.
    std::int64_t numSample;
    size_t dataOffset;  // where the values delivered start in the image
  } cases[] = {
      {"header size 24", AuHeader(8000, 1, 1000, 24) + data, nullptr, 500, 24},
      {"header size 32 with info bytes", info32 + data, nullptr, 500, 32},
      {"header size 28", AuHeader(8000, 1, 1000, 28) + data, nullptr, 500, 28},
      {"header size 20", Words({0x2E736E64, 20, 1000, 3, 8000, 1}) + data, bad.c_str(), 0, 0},
      {"header size negative", Words({0x2E736E64, 0xFFFFFFF0, 1000, 3, 8000, 1}) + data,
       bad.c_str(), 0, 0},
      {"encoding 2", AuHeader(8000, 1, 1000, 28, 2) + data, bad.c_str(), 0, 0},
      {"encoding 6", AuHeader(8000, 1, 1000, 28, 6) + data, bad.c_str(), 0, 0},
      {"channels 0", AuHeader(8000, 0, 1000) + data, bad.c_str(), 0, 0},
      {"channels negative", AuHeader(8000, 0xFFFFFFFF, 1000) + data, bad.c_str(), 0, 0},
      {"header size beyond the file", Words({0x2E736E64, 2000, 1000, 3, 8000, 1}) + data,
       bad.c_str(), 0, 0},
      {"wrong magic", "RIFF" + AuHeader(8000, 1).substr(4) + data, "Wrong magic string", 0, 0},
      {"data size unknown", AuHeader(8000, 1, 0xFFFFFFFF) + data, nullptr, 500, 28},
      {"data size 0xFFFFFFFE", AuHeader(8000, 1, 0xFFFFFFFE) + data, nullptr, 500, 28},
      {"data size 0x80000000", AuHeader(8000, 1, 0x80000000) + data, nullptr, 500, 28},
      {"data size 1001", AuHeader(8000, 1, 1001) + data, nullptr, 500, 28},
      {"data size 10 over 1000 bytes", AuHeader(8000, 1, 10) + data, nullptr, 5, 28},
      {"data size 0", AuHeader(8000, 1, 0) + data, nullptr, 0, 28},
      {"unknown size, header only", AuHeader(8000, 1, 0xFFFFFFFF), nullptr, 0, 28},
  };
  pcmtest::TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir / "in.au";
    pcmtest::WriteFile(path, c.image);
    for (int nonBlocking = 0; nonBlocking < 2; ++nonBlocking) {
      SCOPED_TRACE(std::string(c.name) + (nonBlocking ? " (descriptor mode)" : " (stream mode)"));
      // Taken before the open so that the rejection branch can tell that the file was closed
      // again. A null stream leaves the caller nothing to close, so a descriptor still open at
      // that point would be lost.
      int fdsBefore = audiotest::OpenFdCount();
      Opened o = Open(path, nonBlocking);
      if (c.warning != nullptr) {
        EXPECT_EQ(o.stream, nullptr);
        // The whole text is compared, so this also shows that a rejected input in descriptor mode
        // does not get the NONBLOCKING line in addition.
        EXPECT_EQ(o.err,
                  Warning(std::string("AuOpenReadNB: ") + c.warning + " in \"" + path + "\""));
        EXPECT_EQ(audiotest::OpenFdCount(), fdsBefore) << "rejected input left open";
        continue;
      }
      ASSERT_NE(o.stream, nullptr) << o.err;
      EXPECT_EQ(o.err, nonBlocking ? kNonBlockingRead : "");
      EXPECT_EQ(o.numChannel, 1);
      EXPECT_EQ(o.fSample, 8000.0f);
      EXPECT_EQ(o.numSample, c.numSample);
      // Reading ignores the data size and goes on to the end of the input.
      EXPECT_EQ(ReadAll(o.stream), pcmtest::ParseBE(c.image.substr(c.dataOffset)));
      AuClose(o.stream);
    }
  }
}

TEST(AuHeaderRead, ShortFilesAreRejected) {
  pcmtest::TempDir dir;
  std::string full = AuHeader(8000, 1, 0, 24);
  // Cuts a 24-byte header at every shorter length. Below 4 bytes the magic itself is incomplete
  // and is reported as wrong. From 4 to 23 the magic matches and the missing rest counts as a
  // header error.
  for (size_t len = 0; len < 24; ++len) {
    SCOPED_TRACE("file of " + std::to_string(len) + " bytes");
    std::string path = dir / "short.au";
    pcmtest::WriteFile(path, full.substr(0, len));
    Opened o = Open(path);
    EXPECT_EQ(o.stream, nullptr);
    std::string what = len < 4 ? "Wrong magic string" : "Unsupported audio format or header error";
    EXPECT_EQ(o.err, Warning("AuOpenReadNB: " + what + " in \"" + path + "\""));
  }
}

TEST(AuHeaderRead, MissingFileWarns) {
  Opened o = Open("/nonexistent/x.au");
  EXPECT_EQ(o.stream, nullptr);
  EXPECT_EQ(o.err, Warning("AuOpenReadNB: Can not open \"/nonexistent/x.au\""));
  // The first open returned no stream, so overwriting the result drops nothing. In descriptor mode
  // the text is the same as in stream mode.
  o = Open("/nonexistent/x.au", 1);
  EXPECT_EQ(o.err, Warning("AuOpenReadNB: Can not open \"/nonexistent/x.au\""));
}

// A pipe has no size to work a count from, so the unknown data size is handed on as -1 where a
// regular file would give 600. The values themselves are still read to the end.
TEST(AuHeaderRead, UnknownSizeFromAPipeStaysUnknown) {
  std::string image = AuHeader(16000, 2, 0xFFFFFFFF) + SamplesBE(Ramp(600));
  for (int nonBlocking = 0; nonBlocking < 2; ++nonBlocking) {
    SCOPED_TRACE(nonBlocking ? "descriptor mode" : "stream mode");
    FedPipe pipe(image);
    Opened o = Open(pipe.path(), nonBlocking);
    ASSERT_NE(o.stream, nullptr) << o.err;
    EXPECT_EQ(o.numChannel, 2);
    EXPECT_EQ(o.numSample, -1);
    EXPECT_EQ(ReadAll(o.stream), Ramp(600));
    AuClose(o.stream);
  }
}

TEST(AuHeaderRead, StandardInputFromAFileOrAPipe) {
  std::string image = AuHeader(16000, 2, 0xFFFFFFFF) + SamplesBE({5, -6, 7});
  for (int nonBlocking = 0; nonBlocking < 2; ++nonBlocking) {
    SCOPED_TRACE(nonBlocking ? "descriptor mode" : "stream mode");
    pcmtest::RunOptions opt;
    // Three values make 6 data bytes after the 28-byte header. As a file, standard input is 34
    // bytes long and the count is (34 - 28) / 2 = 3; as a pipe it stays -1. The values printed are
    // the same both times.
    opt.stdinData = image;
    opt.stdinKind = pcmtest::StdinKind::kFile;
    auto r =
        pcmtest::Run(pcmtest::BinPath("audio_driver"), {"info", std::to_string(nonBlocking)}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "numChannel=2 fSample=16000.0 numSample=3\n5\n-6\n7\n");
    opt.stdinKind = pcmtest::StdinKind::kPipe;
    r = pcmtest::Run(pcmtest::BinPath("audio_driver"), {"info", std::to_string(nonBlocking)}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "numChannel=2 fSample=16000.0 numSample=-1\n5\n-6\n7\n");
    EXPECT_EQ(
        r.err,
        nonBlocking
            ? "audio_driver: WARNING: AuOpenReadNB: NONBLOCKING - Unsupported mode in WIN32!\n"
            : "");
  }
}

// Standard input belongs to the program, so an open that fails must leave descriptor 0 usable. The
// driver reports it open and then reads 'Z', code 90, the byte placed right after the 28-byte
// header. The encoding of 2 is what gets the header rejected.
TEST(AuHeaderRead, RejectedStandardInputIsNotClosed) {
  pcmtest::RunOptions opt;
  opt.stdinData = AuHeader(8000, 1, 0, 28, 2) + "Z";
  auto r = pcmtest::Run(pcmtest::BinPath("audio_driver"), {"stdreject"}, opt);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.err,
      "audio_driver: WARNING: AuOpenReadNB: Unsupported audio format or header error in \"-\"\n");
  EXPECT_EQ(r.out, "fd0 open\nnext byte 90\n");
}

TEST(AuReadData, OddTrailingByteAndWhereEofIsSet) {
  pcmtest::TempDir dir;
  // 40001 values and one byte more: longer than any internal block.
  std::vector<std::int16_t> values = Ramp(40001);
  std::string path = dir / "odd.au";
  pcmtest::WriteFile(path, AuHeader(8000, 1) + SamplesBE(values) + "\x7F");
  for (int nonBlocking = 0; nonBlocking < 2; ++nonBlocking) {
    SCOPED_TRACE(nonBlocking ? "descriptor mode" : "stream mode");
    Opened o = Open(path, nonBlocking);
    ASSERT_NE(o.stream, nullptr);
    // The filler 0x5555 separates entries the read left alone from entries it set to 0. The two
    // modes differ here: past the values delivered, descriptor mode zeroes the rest of the request
    // and stream mode does not touch it.
    std::vector<short> data(40000, 0x5555);
    // Exactly what was asked for: eof stays 0.
    ASSERT_EQ(AuReadData(o.stream, data.data(), 40000), 40000);
    // A request met in full does not look beyond its last value, so eof says nothing yet about
    // whether more data follow. Callers learn of the end from a later, short read.
    EXPECT_EQ(AuEnded(o.stream), 0);
    EXPECT_EQ(std::vector<std::int16_t>(data.begin(), data.end()),
              std::vector<std::int16_t>(values.begin(), values.begin() + 40000));
    std::fill(data.begin(), data.end(), 0x5555);
    // One whole value, then the odd byte is dropped and eof is set.
    EXPECT_EQ(AuReadData(o.stream, data.data(), 10), 1);
    EXPECT_EQ(data[0], values[40000]);
    EXPECT_EQ(AuEnded(o.stream), 1);
    for (int k = 1; k < 10; ++k) EXPECT_EQ(data[k], nonBlocking ? 0 : 0x5555) << "entry " << k;
    // The position counts delivered values, 40000 and then 1. The odd byte at the end adds nothing
    // to it.
    EXPECT_EQ(AuGetCurrentSample(o.stream), 40001);
    // After the end: 0 at once.
    std::fill(data.begin(), data.end(), 0x5555);
    EXPECT_EQ(AuReadData(o.stream, data.data(), 3), 0);
    EXPECT_EQ(data[0], nonBlocking ? 0 : 0x5555);
    AuClose(o.stream);
  }
}

// The end of an input, told apart in both modes: a read error is reported
// with the name and the system's text and counts as a failure; data that
// end before the header's data size give a warning only; the data size
// never stops the reading.
TEST(AuReadData, ReadErrorsAndShortInputs) {
  const std::vector<std::int16_t> values = Ramp(300);
  for (int nonBlocking = 0; nonBlocking < 2; ++nonBlocking) {
    SCOPED_TRACE(nonBlocking ? "descriptor mode" : "stream mode");
    const std::string warn = nonBlocking ? kNonBlockingRead : "";
    // Standard input on a socket that is reset after the data.
    int sock = pcmtest::ResetSocketWith(AuHeader(8000, 1, 600) + SamplesBE(values));
    ASSERT_GE(sock, 0);
    // Keeps the real standard input so that it can be put back. Until the second dup2, descriptor
    // 0 is the socket and opening "-" reads from it.
    int saved = dup(0);
    ASSERT_EQ(dup2(sock, 0), 0);
    close(sock);
    // The end and error flags of stdin outlast the descriptor beneath it. They are cleared here,
    // and again once descriptor 0 is restored, so that a flag set by one input does not stop reads
    // from the next.
    clearerr(stdin);
    // The failure count belongs to the whole process and earlier tests or the previous round may
    // have raised it, so the checks compare with this starting value.
    const int failures = MsgFailureCount();
    Opened o = Open("-", nonBlocking);
    ASSERT_NE(o.stream, nullptr);
    CaptureStderr();
    std::vector<std::int16_t> got = ReadAll(o.stream);
    EXPECT_EQ(GetCapturedStderr(),
              Warning("AuReadData: Can not read \"-\": Connection reset by peer"));
    AuClose(o.stream);
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    EXPECT_EQ(o.err, warn);
    // The values that arrived ahead of the reset are delivered in full; the error does not discard
    // them.
    EXPECT_EQ(got, values);
    EXPECT_EQ(MsgFailureCount(), failures + 1);

    pcmtest::TempDir dir;
    struct Case {
      std::string image;
      std::string err;
    } cases[] = {
        {AuHeader(8000, 1, 1000) + SamplesBE(values), "ends after 600 of 1000 data bytes"},
        {AuHeader(8000, 1, 1001) + SamplesBE(values) + "x", "ends after 600 of 1001 data bytes"},
        {AuHeader(8000, 1, 601) + SamplesBE(values) + "x", ""},
        {AuHeader(8000, 1, 600) + SamplesBE(values), ""},
        {AuHeader(8000, 1, 400) + SamplesBE(values), ""},
        {AuHeader(8000, 1) + SamplesBE(values), ""},
    };
    // The count in the message is of bytes delivered as whole values, so 601 bytes against a
    // declared 1001 read "600 of 1001". Where the file does hold the declared 601 bytes, the odd
    // last byte causes no warning. Data running past the declared size, 600 bytes against 400, are
    // read without one too.
    for (const Case& c : cases) {
      std::string path = dir / "short.au";
      pcmtest::WriteFile(path, c.image);
      Opened f = Open(path, nonBlocking);
      ASSERT_NE(f.stream, nullptr);
      CaptureStderr();
      got = ReadAll(f.stream);
      EXPECT_EQ(GetCapturedStderr(),
                c.err.empty() ? "" : Warning("AuReadData: \"" + path + "\" " + c.err));
      AuClose(f.stream);
      EXPECT_EQ(got, values) << c.err;
    }
    // Still one more than at the start of the round, which came from the reset socket. Files that
    // end early give a warning but do not count as failures.
    EXPECT_EQ(MsgFailureCount(), failures + 1);
  }
}

TEST(AuReadData, HeaderlessWithSkippedBytesAndByteExchange) {
  pcmtest::TempDir dir;
  std::string path = dir / "raw.pcm";
  std::string image(100, '\x33');
  // The 100 bytes to skip are followed by the pair 01 02 and 499 ramp values: 100 + 2 + 998 = 1100
  // bytes. The expected count is (1100 - 100) / 2 = 500.
  image += "\x01\x02";
  image += SamplesBE(Ramp(499));
  ASSERT_EQ(image.size(), 1100u);
  pcmtest::WriteFile(path, image);
  for (int nonBlocking = 0; nonBlocking < 2; ++nonBlocking) {
    for (int rawMode = 1; rawMode <= 2; ++rawMode) {
      SCOPED_TRACE("rawMode " + std::to_string(rawMode) +
                   (nonBlocking ? " descriptor" : " stream"));
      Opened o = Open(path, nonBlocking, rawMode, 100);
      ASSERT_NE(o.stream, nullptr);
      // Headerless data carry no channel count or rate, so both come back as -1 and the caller has
      // to supply them. The number of values can still be worked out from the file size.
      EXPECT_EQ(o.numChannel, -1);
      EXPECT_EQ(o.fSample, -1.0f);
      EXPECT_EQ(o.numSample, 500);
      short v[2];
      ASSERT_EQ(AuReadData(o.stream, v, 2), 2);
      EXPECT_EQ(v[0], rawMode == 2 ? 0x0201 : 0x0102);
      // The value is held unsigned while its bytes are exchanged, because shifting a negative one
      // right would bring in copies of the sign bit. Mode 1 takes the high byte first, as AU data
      // do, and mode 2 takes the low byte first.
      std::uint16_t r = static_cast<std::uint16_t>(Ramp(1)[0]);
      EXPECT_EQ(static_cast<std::uint16_t>(v[1]), rawMode == 2 ? ((r & 0xFF) << 8 | r >> 8) : r);
      AuClose(o.stream);
    }
  }
  // No header to skip: the count covers the whole file.
  Opened o = Open(path, 0, 1, 0);
  EXPECT_EQ(o.numSample, 550);
  AuClose(o.stream);
  // A negative header size skips nothing, like 0: 1100 / 2 = 550.
  o = Open(path, 0, 1, -5);
  EXPECT_EQ(o.numSample, 550);
  AuClose(o.stream);
}

// Returns the file as it stands after AuClose, since the data size word is not filled in before
// that. The capture spans open, write and close, so err holds the text of all three, and no other
// capture may be running. If the open fails, nothing is written and the file is read as it is.
std::string WriteAndClose(const std::string& path, int nonBlocking, int rawMode, int numChannel,
                          float fSample, const std::vector<short>& values,
                          std::string* err = nullptr) {
  CaptureStderr();
  AuStream* s = AuOpenWriteNB(path.c_str(), nonBlocking, rawMode, numChannel, fSample, nullptr);
  if (s != nullptr) {
    EXPECT_EQ(AuWriteData(s, values.data(), static_cast<std::int64_t>(values.size())),
              static_cast<std::int64_t>(values.size()));
    AuClose(s);
  }
  std::string e = GetCapturedStderr();
  if (err != nullptr) *err = e;
  return pcmtest::ReadFile(path);
}

TEST(AuWrite, ExactHeaderAndDataBytes) {
  pcmtest::TempDir dir;
  // The length is given because the text contains zero bytes, at which a plain C string would end.
  // It is 28 header bytes and 4 data bytes. -2 is stored as FF FE.
  const std::string mono8000(
      "\x2E\x73\x6E\x64\x00\x00\x00\x1C\x00\x00\x00\x04\x00\x00\x00\x03"
      "\x00\x00\x1F\x40\x00\x00\x00\x01\x00\x00\x00\x00\x00\x01\xFF\xFE",
      32);
  // The data size word is 4 here as well. It counts the bytes of the values passed in, whatever
  // the number of channels, so two values in stereo are one frame and still 4 bytes.
  const std::string stereo44100(
      "\x2E\x73\x6E\x64\x00\x00\x00\x1C\x00\x00\x00\x04\x00\x00\x00\x03"
      "\x00\x00\xAC\x44\x00\x00\x00\x02\x00\x00\x00\x00\x00\x01\xFF\xFE",
      32);
  for (int nonBlocking = 0; nonBlocking < 2; ++nonBlocking) {
    SCOPED_TRACE(nonBlocking ? "descriptor mode" : "stream mode");
    std::string err;
    EXPECT_EQ(WriteAndClose(dir / "m.au", nonBlocking, 0, 1, 8000.0f, {1, -2}, &err), mono8000);
    EXPECT_EQ(err, nonBlocking ? kNonBlockingWrite : "");
    EXPECT_EQ(WriteAndClose(dir / "s.au", nonBlocking, 0, 2, 44100.0f, {1, -2}), stereo44100);
    // With a raw mode no header is written, and the channel count and rate leave no trace in the
    // file. Mode 2 puts the low byte first, so 1 is 01 00; mode 1 below gives 00 01.
    EXPECT_EQ(WriteAndClose(dir / "r.raw", nonBlocking, 2, 2, 44100.0f, {1, -2}),
              std::string("\x01\x00\xFE\xFF", 4));
    EXPECT_EQ(WriteAndClose(dir / "r1.raw", nonBlocking, 1, 2, 44100.0f, {1, -2}),
              std::string("\x00\x01\xFF\xFE", 4));
  }
}

TEST(AuWrite, SampleRateWordIsRoundedAndSaturated) {
  // The results fit adding 0.5 and cutting toward zero: 8000.49 gives 8000, and -1.7 becomes -1.2
  // and then -1, not -2. 2147483520 is the largest float below 2^31 and passes unchanged. Larger
  // values and infinities go to the nearest end of the 32-bit range, since converting them
  // directly would be undefined in C++. NaN gives 0.
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float fSample;
    std::int32_t word;
  } cases[] = {
      {44100.0f, 44100},
      {22050.5f, 22051},
      {8000.49f, 8000},
      {0.0f, 0},
      {-0.4f, 0},
      {-1.7f, -1},
      {2147483520.0f, 2147483520},
      {3e9f, INT32_MAX},
      {inf, INT32_MAX},
      {-3e9f, INT32_MIN},
      {-inf, INT32_MIN},
      {std::nanf(""), 0},
  };
  pcmtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fSample);
    EXPECT_EQ(AuRateWord(c.fSample), c.word);
    // An empty write followed by a close is enough, as the rate word at offset 16 is part of the
    // header. Reading it back shows that the file gets the same word that AuRateWord returns,
    // negative rates included.
    std::string image = WriteAndClose(dir / "rate.au", 0, 0, 1, c.fSample, {});
    EXPECT_EQ(pcmtest::GetBE32(image, 16), static_cast<std::uint32_t>(c.word));
  }
}

TEST(AuWrite, DataSizeAfterCloseOnAFileAndOnAPipe) {
  pcmtest::TempDir dir;
  std::vector<short> frames(2000);
  for (size_t k = 0; k < frames.size(); ++k) frames[k] = static_cast<short>(k);
  for (int nonBlocking = 0; nonBlocking < 2; ++nonBlocking) {
    SCOPED_TRACE(nonBlocking ? "descriptor mode" : "stream mode");
    // 2000 values in two channels are 1000 frames, and the word at offset 8 has to be 4000, the
    // bytes of all channels together.
    std::string image = WriteAndClose(dir / "f.au", nonBlocking, 0, 2, 8000.0f, frames);
    EXPECT_EQ(pcmtest::GetBE32(image, 8), 4000u);
    EXPECT_EQ(image.size(), 28u + 4000u);
    // Standard output: a pipe keeps "unknown", a regular file gets the size.
    pcmtest::RunOptions opt;
    auto r = pcmtest::Run(pcmtest::BinPath("audio_driver"),
                          {"write", "1000", std::to_string(nonBlocking)}, opt);
    EXPECT_EQ(r.status, 0);
    // Stops the test if the output is short, because the substr below throws when its start lies
    // past the end.
    ASSERT_EQ(r.out.size(), 28u + 2000u);
    EXPECT_EQ(pcmtest::GetBE32(r.out, 8), 0xFFFFFFFFu);
    // The last two bytes are value 999, which the driver's pattern makes 999 * 3 - 7 = 2990.
    // Finding it at offset 28 + 1998 shows that nothing in front was lost or added.
    EXPECT_EQ(pcmtest::ParseBE(r.out.substr(1998 + 28)), std::vector<std::int16_t>{999 * 3 - 7});
    EXPECT_EQ(
        r.err,
        nonBlocking
            ? "audio_driver: WARNING: AuOpenWriteNB: NONBLOCKING - Unsupported mode in WIN32!\n"
            : "");
    // In a regular file the close can go back to the header, so the same 1000 values now leave
    // 2000 in the size word.
    opt.stdoutToFile = true;
    r = pcmtest::Run(pcmtest::BinPath("audio_driver"),
                     {"write", "1000", std::to_string(nonBlocking)}, opt);
    ASSERT_EQ(r.out.size(), 28u + 2000u);
    EXPECT_EQ(pcmtest::GetBE32(r.out, 8), 2000u);
  }
}

TEST(AuWrite, StandardOutputFileWithDataBeforeOrAppending) {
  // The size is fixed where this stream's header is, and later output goes
  // after the data; an appending output cannot be rewritten in place.
  const std::string data = SamplesBE({1, 2, 3});
  for (int nonBlocking = 0; nonBlocking < 2; ++nonBlocking) {
    SCOPED_TRACE(nonBlocking ? "descriptor mode" : "stream mode");
    pcmtest::RunOptions opt;
    opt.stdoutToFile = true;
    // The header starts at byte 6, after "PREFIX", so its size word is at byte 14 of the file. A
    // fix at byte 8 would spoil the header's magic. The position must also return to the end
    // afterwards, or "TAIL" would overwrite the data.
    auto r = pcmtest::Run(pcmtest::BinPath("audio_driver"),
                          {"positioned", "prefix", std::to_string(nonBlocking)}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == "PREFIX" + AuHeader(8000, 1, 6) + data + "TAIL") << r.out.size();
    // Writes to a file opened for appending go to its end whatever the position. A size written on
    // close would land behind the data, so the word has to stay at "unknown".
    r = pcmtest::Run(pcmtest::BinPath("audio_driver"),
                     {"positioned", "append", std::to_string(nonBlocking)}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == AuHeader(8000, 1) + data + "TAIL") << r.out.size();
  }
}

TEST(AuWrite, DataSizeWordForLargeCounts) {
  // Twice the count must fit a non-negative 32-bit word; otherwise the
  // header says "unknown".
  struct Case {
    std::int64_t values;
    std::uint32_t word;
  } cases[] = {
      {0, 0},
      {2000, 4000},
      {0x3FFFFFFF, 0x7FFFFFFE},
      {0x40000000, 0xFFFFFFFF},
      {0x7FFFFFFF, 0xFFFFFFFF},
      {0x80000000L, 0xFFFFFFFF},
      {0x100000000L, 0xFFFFFFFF},
      {INT64_MAX, 0xFFFFFFFF},
      {-1, 0xFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(AuDataSizeWord(c.values), c.word) << c.values;
  // The same rule on close, with the count of a long stream.
  pcmtest::TempDir dir;
  std::string path = dir / "big.au";
  AuStream* s = AuOpenWrite(path.c_str(), 1, 8000.0f);
  ASSERT_NE(s, nullptr);
  // Sets the position directly, because writing this many values would take 2 GiB. AuClose works
  // out the size word from this field, so the file holds nothing but a header and yet goes through
  // the case of a long stream.
  s->currentSample = 0x40000000L;
  AuClose(s);
  EXPECT_EQ(pcmtest::GetBE32(pcmtest::ReadFile(path), 8), 0xFFFFFFFFu);
}

TEST(AuWrite, FailedWritesWarnAtTheEndOfEveryCall) {
  // Each write to /dev/full fails for lack of space. 300000 values are 600000 bytes, too many to
  // stay in the buffer, so the failure shows inside AuWriteData and not first on close.
  std::vector<short> values(300000, 7);  // more than the file buffer holds
  const int failures = MsgFailureCount();
  CaptureStderr();
  AuStream* s = AuOpenWrite("/dev/full", 1, 8000.0f);
  ASSERT_NE(s, nullptr);
  // The return value does not reveal the failure: it is the full count, and the position moves on
  // by the values that were lost. A caller has to look at AuEnded or the warning.
  EXPECT_EQ(AuWriteData(s, values.data(), 300000), 300000);
  EXPECT_EQ(AuEnded(s), 1);
  EXPECT_EQ(AuWriteData(s, values.data(), 1), 1);
  EXPECT_EQ(AuGetCurrentSample(s), 300001);
  AuClose(s);
  const std::string failed = Warning("AuWriteDate: Can not write to au stream");
  // Two lines for two calls and none from AuClose: a stream that has already reported a failed
  // write does not report it again when closed.
  EXPECT_EQ(GetCapturedStderr(), failed + failed);
  // One stream, one failure for the exit status.
  EXPECT_EQ(MsgFailureCount(), failures + 1);

  // A failure that shows only when the last buffered bytes leave, on close:
  // one line naming the file and the reason.
  CaptureStderr();
  s = AuOpenWrite("/dev/full", 1, 8000.0f);
  // The header and one value fit in the buffer, so this call succeeds without a warning. The error
  // comes up when AuClose sends the buffer out, which is why the close has to report it.
  EXPECT_EQ(AuWriteData(s, values.data(), 1), 1);
  AuClose(s);
  EXPECT_EQ(GetCapturedStderr(),
            Warning("AuClose: Can not write to \"/dev/full\": No space left on device"));
  EXPECT_EQ(MsgFailureCount(), failures + 2);

  // Descriptor mode: the header write fails at once.
  CaptureStderr();
  // Descriptor mode writes the header straight to the device, so the open itself fails and returns
  // null. No NONBLOCKING line appears, and the failure counts toward the exit status.
  EXPECT_EQ(AuOpenWriteNB("/dev/full", 1, 0, 1, 8000.0f, nullptr), nullptr);
  EXPECT_EQ(GetCapturedStderr(), Warning("AuOpenWriteNB: Can not write to \"/dev/full\""));
  EXPECT_EQ(MsgFailureCount(), failures + 3);

  CaptureStderr();
  EXPECT_EQ(AuOpenWrite("/nonexistent/x.au", 1, 8000.0f), nullptr);
  EXPECT_EQ(GetCapturedStderr(), Warning("AuOpenWriteNB: Can not open \"/nonexistent/x.au\""));
}

// A pipe whose ends the test holds itself; the stream opens one end by name.
struct OwnPipe {
  // fds[0] is the reading end and fds[1] the writing end. A test that closes one early must set it
  // to -1, or the destructor would close that number again, and by then it may belong to another
  // file.
  int fds[2];
  // EXPECT and not ASSERT, as the latter returns from the function and Google Test does not allow
  // it in a constructor.
  OwnPipe() { EXPECT_EQ(pipe(fds), 0); }
  ~OwnPipe() {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  // On Linux, opening this name opens the pipe afresh, so the stream gets a descriptor of its own.
  // Closing the stream leaves the test's end open, and flags set on one do not carry over to the
  // other.
  std::string Path(int end) const { return "/dev/fd/" + std::to_string(fds[end]); }
};

// Adds the flag to those already set. The function returns void because ASSERT needs that; if it
// fails, this helper ends but the calling test goes on.
void SetNonBlocking(int fd) { ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0); }

TEST(AuDescriptorMode, ReadsSplitAtOddByteCountsCarryTheByte) {
  std::vector<std::int16_t> values = Ramp(3000);
  std::string bytes = SamplesBE(values);
  OwnPipe p;
  // The header has to be in the pipe before the open, which reads it at once. With one thread
  // doing both sides, an empty pipe would block here for good.
  audiotest::WriteAll(p.fds[1], AuHeader(8000, 1).data(), 28);
  int fd = -1;
  int numChannel;
  float fSample;
  std::int64_t numSample;
  CaptureStderr();
  AuStream* s = AuOpenReadNB(p.Path(0).c_str(), 1, 0, 0, &numChannel, &fSample, &numSample, &fd);
  EXPECT_EQ(GetCapturedStderr(), kNonBlockingRead);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(fd, s->fd);
  // Would-block stops a transfer; the stream is never made non-blocking
  // itself, the test does it to see every split.
  SetNonBlocking(fd);
  std::vector<std::int16_t> got;
  std::vector<short> data(4000);
  size_t at = 0;
  bool carried = false;
  // Pieces of 1, 3, 5, ... bytes bring the total to 1, 4, 9, 16, and so on, so every other round
  // ends in the middle of a value. After the first byte the read returns 0 and keeps it; with the
  // next three there are 4 bytes, which make two values.
  for (size_t piece = 1; at < bytes.size(); piece += 2) {
    size_t n = std::min(piece, bytes.size() - at);
    audiotest::WriteAll(p.fds[1], bytes.data() + at, n);
    at += n;
    std::int64_t want = static_cast<std::int64_t>(values.size() - got.size());
    std::int64_t r = AuReadData(s, data.data(), want);
    got.insert(got.end(), data.begin(), data.begin() + r);
    // The request is for everything still missing, so it usually comes up short. The entries past
    // those delivered must then be 0, as descriptor mode promises its caller.
    for (std::int64_t k = r; k < want; ++k) ASSERT_EQ(data[static_cast<size_t>(k)], 0);
    // -1 means that no byte is held over. The flag makes sure that at least one read did end on
    // half a value, without which the comparison of values would prove little.
    carried |= s->pendingByte != -1;
    // Running out of data for now must not look like the end: the next round still has to get
    // values from this stream.
    ASSERT_EQ(AuEnded(s), 0);
  }
  EXPECT_TRUE(carried);
  EXPECT_EQ(got, values);
  // Closing the last writing end is what turns an empty pipe into an end of input, so the next
  // read returns 0 and sets eof instead of stopping on would-block.
  close(p.fds[1]);
  p.fds[1] = -1;
  EXPECT_EQ(AuReadData(s, data.data(), 5), 0);
  EXPECT_EQ(AuEnded(s), 1);
  AuClose(s);
}

TEST(AuDescriptorMode, WriteTakenAtAnOddCountCountsTheHalfSentValue) {
  // A file size limit makes the system take an odd number of bytes: the
  // value whose high byte went out counts as written and its low byte waits.
  pcmtest::TempDir dir;
  std::string path = dir / "limited.raw";
  std::string report = dir / "report";
  std::vector<short> values(4000);
  for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<short>(k * 37 + 45536);
  // The size limit and the ignored signal apply to a whole process, so they are set in a child.
  // The child cannot pass Google Test results back; it writes what it saw to a report file that
  // the parent compares.
  pid_t pid = fork();
  if (pid == 0) {
    int err = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    // By default SIGXFSZ kills a process that writes past its limit. Ignored, it lets the write
    // fail with an error that the stream layer can handle.
    signal(SIGXFSZ, SIG_IGN);
    // Raw mode writes no header, so 4097 bytes are 2048 whole values and the high byte of
    // values[2048]. That makes 2049 values written, with the low byte of the last one left in
    // pendingByte.
    rlimit limit = {4097, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    AuStream* s = AuOpenWriteNB(path.c_str(), 1, 1, 1, 8000.0f, nullptr);
    std::int64_t r = AuWriteData(s, values.data(), 4000);
    std::fprintf(stderr, "r=%" PRId64 " pending=%d eof=%d\n", r, s->pendingByte, AuEnded(s));
    // Leaves without exit handlers and without flushing stdio buffers copied from the parent,
    // which would otherwise be written twice.
    _exit(0);
  }
  int status;
  // The report and the output are complete once the child has ended, so both are read after this.
  waitpid(pid, &status, 0);
  // For k = 2048, 2048 * 37 + 45536 = 121312, which wraps to 55776, or 0xD9E0. The byte left
  // waiting is 0xE0, 224.
  std::string low = std::to_string(static_cast<std::uint16_t>(values[2048]) & 0xFF);
  EXPECT_EQ(pcmtest::ReadFile(report), kNonBlockingWrite +
                                           Warning("AuWriteDate: Can not write to au stream") +
                                           "r=2049 pending=" + low + " eof=1\n");
  std::string expected =
      pcmtest::SamplesBE(std::vector<std::int16_t>(values.begin(), values.end()));
  EXPECT_TRUE(pcmtest::ReadFile(path) == expected.substr(0, 4097));
}

TEST(AuDescriptorMode, CarriedByteLeadsTheNextTransferOnce) {
  std::vector<short> values(20000);
  for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<short>(k * 37 + 45536);
  std::string expected =
      pcmtest::SamplesBE(std::vector<std::int16_t>(values.begin(), values.end()));
  OwnPipe p;
  // The values take 40000 bytes, so a pipe of 4096 fills many times over and the writes have to
  // stop and resume.
  fcntl(p.fds[1], F_SETPIPE_SZ, 4096);
  int fd = -1;
  CaptureStderr();
  AuStream* s = AuOpenWriteNB(p.Path(1).c_str(), 1, 1, 1, 8000.0f, &fd);
  EXPECT_EQ(GetCapturedStderr(), kNonBlockingWrite);
  ASSERT_NE(s, nullptr);
  SetNonBlocking(fd);
  // Both ends have to be non-blocking, as one thread writes and drains in turn. A blocking write
  // to the full pipe, or a blocking read from the empty one, would hang the test.
  SetNonBlocking(p.fds[0]);
  // A byte left from a transfer stopped by would-block, as a split like the
  // one above leaves it; a foreign byte in the pipe splits the transfers.
  s->pendingByte = 'P';
  audiotest::WriteAll(p.fds[1], "!", 1);
  std::string got;
  std::int64_t done = 0;
  char chunk[65536];
  int rounds = 0;
  // Goes on while a byte is held over, even when all values are counted: the last value counts as
  // written once its high byte is out. The further call then asks for 0 values and has to send the
  // waiting byte. The limit of 1000 rounds turns a stall into a failed check.
  for (; rounds < 1000 && (done < static_cast<std::int64_t>(values.size()) || s->pendingByte != -1);
       ++rounds) {
    // The next call starts after the values reported as taken. A half-sent value is among them, so
    // it must not be passed again; the stream finishes it from pendingByte.
    done += AuWriteData(s, values.data() + done, static_cast<std::int64_t>(values.size()) - done);
    ssize_t n;
    while ((n = read(p.fds[0], chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<size_t>(n));
  }
  EXPECT_GT(rounds, 2) << "the pipe never filled";
  EXPECT_EQ(AuEnded(s), 0);
  // The planted 'P' goes out but is not a value of this stream, so the position equals the number
  // of values passed in.
  EXPECT_EQ(AuGetCurrentSample(s), static_cast<std::int64_t>(values.size()));
  // The order matters as much as the content: the held byte comes before the first value, and
  // once. Sent late, twice or not at all, it would shift or spoil the bytes after it.
  EXPECT_TRUE(got == "!P" + expected)
      << "bytes lost or repeated: got " << got.size() << " of " << expected.size() + 2;
  AuClose(s);
}

TEST(AuDescriptorMode, BlockingTransfersThroughRealPipesLoseNothing) {
  // A forked writer feeds the data in odd pieces with pauses, so the reads
  // come back short at odd byte counts.
  std::vector<std::int16_t> values = Ramp(30000);
  std::string image = AuHeader(8000, 3, 0xFFFFFFFF, 32) + SamplesBE(values);
  FedPipe feeder(image, {1, 3, 4097, 5, 8191, 333, 7}, 200);
  Opened o = Open(feeder.path(), 1);
  ASSERT_NE(o.stream, nullptr);
  EXPECT_EQ(o.numChannel, 3);
  // The reads here block, so a short one means a piece boundary and not the end. The 32-byte
  // header is itself cut up by pieces of 1 and 3 bytes, and the open has to put it together.
  EXPECT_EQ(ReadAll(o.stream), values);
  AuClose(o.stream);

  // Writing into a small pipe drained by a slow forked reader, with a timer
  // interrupting the blocked writes.
  pcmtest::TempDir dir;
  std::string sink = dir / "sink";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  pid_t pid = fork();
  if (pid == 0) {
    // The child must give up its copy of the writing end, or its own read would wait forever for
    // data from itself and not see the end of the pipe.
    close(fds[1]);
    int out = open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char buf[4096];
    // Small and odd read sizes free the pipe in uneven steps, so the writer on the other side
    // cannot count on room for whole values.
    size_t sizes[] = {1, 333, 7, 4095, 5};
    for (int k = 0;; ++k) {
      ssize_t n = read(fds[0], buf, sizes[k % 5]);
      if (n <= 0) break;
      audiotest::WriteAll(out, buf, static_cast<size_t>(n));
      if (k % 7 == 0) usleep(100);
    }
    _exit(0);
  }
  close(fds[0]);
  // The handler does nothing, but it has to be there: the default action of SIGALRM would end the
  // process. The timer fires every 300 microseconds and cuts into writes waiting for the reader.
  struct sigaction sa = {};
  sa.sa_handler = [](int) {};
  sigaction(SIGALRM, &sa, nullptr);  // no SA_RESTART: blocked writes return short
  itimerval timer = {{0, 300}, {0, 300}};
  setitimer(ITIMER_REAL, &timer, nullptr);
  std::vector<short> out(values.begin(), values.end());
  AuStream* s =
      AuOpenWriteNB(("/dev/fd/" + std::to_string(fds[1])).c_str(), 1, 0, 3, 8000.0f, nullptr);
  ASSERT_NE(s, nullptr);
  for (size_t at = 0; at < out.size(); at += 4999) {
    std::int64_t n = static_cast<std::int64_t>(std::min<size_t>(4999, out.size() - at));
    // In blocking use an interrupted or partial write is not passed on to the caller: each call
    // has to take its full count. 30000 values go in six blocks of 4999 and a last one of 6.
    EXPECT_EQ(AuWriteData(s, out.data() + at, n), n);
  }
  AuClose(s);
  // A timer value of zero switches the timer off, so that the waiting and reading below are not
  // interrupted.
  itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  // The stream had its own descriptor for the pipe, so AuClose has not closed this one. While it
  // is open the child sees no end of input, and the waitpid below would not return.
  close(fds[1]);
  int status;
  waitpid(pid, &status, 0);
  std::string written = pcmtest::ReadFile(sink);
  ASSERT_EQ(written.size(), 28u + 60000u);
  // The size word still says unknown, as the pipe offers no way back to the header on close.
  EXPECT_EQ(pcmtest::GetBE32(written, 8), 0xFFFFFFFFu);
  EXPECT_TRUE(pcmtest::ParseBE(written.substr(28)) == values);
}

// The two layers trace to different places: the stream layer to standard error, the layer above it
// to standard output. The single value in "AuWriteData: numSample=1" comes from the seek to 3 in
// an output that stands at 2, which fills the gap. The header is then fixed for 3 values, while
// closing the input fixes nothing.
TEST(AuTraces, StreamLayerTracesGoToStandardError) {
  pcmtest::TempDir dir;
  auto r = pcmtest::Run(pcmtest::BinPath("audio_driver"), {"traces", dir / "t.au"});
  EXPECT_EQ(r.status, 0);
  std::string path = dir / "t.au";
  EXPECT_EQ(r.err,
            "AuInit: debugLevel=2\n"
            "AuOpenWriteNB: fileName=\"" +
                path +
                "\"\n"
                "AuOpenWriteNB: numChannel=1 fSample=8000.0\n"
                "AuWriteData: numSample=2\n"
                "AuWriteData: numSample=1\n"
                "AuClose: currentSample=3\n"
                "AuClose: fixing numSample in header\n"
                "AuOpenReadNB: fileName=\"" +
                path +
                "\"\n"
                "AuOpenReadNB: numChannel=1 fSample=8000.0 numSample=3\n"
                "AuReadData: numSample=2\n"
                "AuClose: currentSample=2\n");
  EXPECT_EQ(r.out,
            "AudioInit: formatString=\"(null)\"\n"
            "AudioInit: debugLevel=2\n"
            "AudioInit: only 16 bit .au format supported\n"
            "AudioOpenWrite: fileName=\"" +
                path +
                "\"  format=\"au\"\n"
                "AudioOpenWrite: numChannel=1  fSample=8000.0\n"
                "AudioWriteData: numSample=2 (currentSample=0)\n"
                "AudioSeek: curSample=3 (currentSample=2)\n"
                "AudioClose: (currentSample=3)\n"
                "AudioOpenRead: fileName=\"" +
                path +
                "\"\n"
                "AudioOpenRead: numChannel=1  fSample=8000.0  numSample=3\n"
                "AudioReadData: numSample=2 (currentSample=0)\n"
                "AudioClose: (currentSample=2)\n");
}

TEST(AuTraces, UnknownSizeTraceShowsTheInputSize) {
  pcmtest::TempDir dir;
  std::string path = dir / "u.au";
  pcmtest::WriteFile(path, AuHeader(8000, 1) + SamplesBE({1, 2}));
  // The trace level holds for the whole process. It is put back to 0 right after the open and
  // ahead of the ASSERT, so that a failure here does not leave traces on for tests that compare
  // standard error exactly.
  AuInit(1);
  Opened o = Open(path);
  AuInit(0);
  ASSERT_NE(o.stream, nullptr);
  AuClose(o.stream);
  // The file has 28 header bytes and 4 data bytes, 32 in all, which gives 2 values. The line with
  // the file size appears because the header's size is unknown; the trace test above, with a known
  // size, has none.
  EXPECT_EQ(o.err, "AuOpenReadNB: fileName=\"" + path +
                       "\"\n"
                       "AuOpenReadNB: calc numSample from filesize=32\n"
                       "AuOpenReadNB: numChannel=1 fSample=8000.0 numSample=2\n");
}

// Wrong-direction calls and failed allocations end the process.
TEST(AuFatal, MisuseAndAllocationFailuresExit) {
  pcmtest::TempDir dir;
  std::string in = dir / "in.au";
  pcmtest::WriteFile(in, AuHeader(8000, 1) + SamplesBE({1, 2, 3}));
  struct Case {
    const char* what;
    bool onInput;
    // The exit status the parent sees is the low eight bits of the error code, so a code of -1 in
    // the message arrives as 255.
    int status;
    const char* message;
  } cases[] = {
      {"au-read-on-output", false, 1, "ERROR[1]: AuReadData: stream not in read mode"},
      {"au-write-on-input", true, 1, "ERROR[1]: AuWriteData: audio file not in write mode"},
      {"read-on-output", false, 1, "ERROR[1]: AudioReadData: audio file not in read mode"},
      {"values-on-output", false, 1, "ERROR[1]: AudioReadValues: audio file not in read mode"},
      {"write-on-input", true, 1, "ERROR[1]: AudioWriteData: audio file not in write mode"},
      {"seek-back-output", false, 1, "ERROR[1]: AudioSeek: error seeking backwards in output file"},
      {"alloc-au-read", true, 255, "ERROR[-1]: AuOpenReadNB: Can not allocate memory"},
      {"alloc-au-read-buffer", true, 255, "ERROR[-1]: AuOpenReadNB: Can not allocate buffer"},
      {"alloc-au-write", false, 255, "ERROR[-1]: AuOpenWriteNB: Can not allocate memory"},
      {"alloc-au-write-buffer", false, 255, "ERROR[-1]: AuOpenWriteNB: Can not allocate buffer"},
      {"alloc-audio-read", true, 1, "ERROR[1]: AudioOpenRead: memory allocation error"},
      {"alloc-audio-write", false, 1, "ERROR[1]: AudioOpenWrite: memory allocation error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases that misuse an input get the prepared file, the others a file to write. The name must
    // fit the direction, since the driver opens it before the step that fails.
    std::string path = c.onInput ? in : dir / "out.au";
    auto r = pcmtest::Run(pcmtest::BinPath("audio_driver"), {c.what, path});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, std::string("audio_driver: ") + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  // The output left by the fatal backward seek keeps "unknown" as its size.
  std::string left = pcmtest::ReadFile(dir / "out.au");
  EXPECT_EQ(pcmtest::GetBE32(left, 8), 0xFFFFFFFFu);

  // The status-returning layer hands the same condition back and prints
  // nothing: the caller goes on. A backward seek leaves the position.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("status ") + c.what);
    std::string path = c.onInput ? in : dir / "out.au";
    auto r = pcmtest::Run(pcmtest::BinPath("audio_driver"), {"status", c.what, path});
    std::string message = c.message;
    // Takes the code and the text out of the expected message, so one table serves both passes.
    // "ERROR[" is 6 characters long: "ERROR[-1]: AuOpenReadNB: ..." gives "-1" and the part after
    // "]: ".
    std::string code = message.substr(6, message.find(']') - 6);
    std::string text = message.substr(message.find("]: ") + 3);
    std::string position = std::string(c.what) == "seek-back-output" ? "position 100\n" : "";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, position + "fatal " + code + ": " + text + "\nreturned\n");
  }
}

// The status-returning layer: each warning goes to the report, with its
// failure flag, and nothing is printed or counted.
TEST(AuStatus, WarningsGoToTheReport) {
  pcmtest::TempDir dir;
  std::string good = dir / "good.au";
  pcmtest::WriteFile(good, AuHeader(8000, 1, 6) + SamplesBE({1, 2}));
  std::string magic = dir / "magic.au";
  pcmtest::WriteFile(magic, "RIFF" + AuHeader(8000, 1).substr(4));
  std::string mono0 = dir / "mono0.au";
  pcmtest::WriteFile(mono0, AuHeader(8000, 0));
  const std::string missing = dir / "missing.au";
  // A name of 600 characters is longer than the file system accepts, so the open fails and the
  // warning has to carry the name uncut.
  const std::string longName = dir / std::string(600, 'x');
  struct Case {
    std::string path;
    int nonBlocking;
    bool opens;
    // Expected report lines, as the message, a bar, and 1 if the warning counts as a failure for
    // the exit status or 0 if not.
    std::vector<std::string> lines;
  } cases[] = {
      {magic, 0, false, {"AuOpenReadNB: Wrong magic string in \"" + magic + "\"|0"}},
      {mono0,
       0,
       false,
       {"AuOpenReadNB: Unsupported audio format or header error in \"" + mono0 + "\"|0"}},
      {missing, 1, false, {"AuOpenReadNB: Can not open \"" + missing + "\"|0"}},
      // A line longer than the formatting array of the layer comes whole.
      {longName, 0, false, {"AuOpenReadNB: Can not open \"" + longName + "\"|0"}},
      // The data end before the 6 bytes the header declares.
      {good, 0, true, {"AuReadData: \"" + good + "\" ends after 4 of 6 data bytes|0"}},
      {good,
       1,
       true,
       {"AuOpenReadNB: NONBLOCKING - Unsupported mode in WIN32!|0",
        "AuReadData: \"" + good + "\" ends after 4 of 6 data bytes|0"}},
  };
  const int failures = MsgFailureCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    audiotest::Collected got;
    int numChannel;
    float fSample;
    std::int64_t numSample;
    CaptureStderr();
    AuStream* s = AuOpenReadNBStatus(c.path.c_str(), c.nonBlocking, 0, 0, &numChannel, &fSample,
                                     &numSample, nullptr, &got.report);
    EXPECT_EQ(s != nullptr, c.opens);
    if (s != nullptr) {
      short data[8];
      // Asks for 8 values of a file that holds 2, so the end is reached in this call and the
      // warning about short data comes from it.
      EXPECT_EQ(AuReadDataStatus(s, data, 8, &got.report), 2);
      AuCloseStatus(s, &got.report);
    }
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(got.lines, c.lines);
    // Warnings do not change the status, not even when the open returned null. A caller tells a
    // rejected input by the null stream, and the status is left for fatal conditions.
    EXPECT_EQ(got.report.status, kAuOk);
  }

  // Write failures: the first line of a stream is the failure for the exit
  // status, the repetitions are not.
  audiotest::Collected got;
  CaptureStderr();
  AuStream* s = AuOpenWriteNBStatus("/dev/full", 1, 0, 1, 8000.0f, nullptr, &got.report);
  EXPECT_EQ(s, nullptr);
  std::vector<short> values(300000, 7);
  s = AuOpenWriteNBStatus("/dev/full", 0, 0, 1, 8000.0f, nullptr, &got.report);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(AuWriteDataStatus(s, values.data(), 300000, &got.report), 300000);
  // The second failed write on the same stream is reported again but with flag 0, so a caller
  // adding up the flags counts the stream once.
  EXPECT_EQ(AuWriteDataStatus(s, values.data(), 1, &got.report), 1);
  AuCloseStatus(s, &got.report);
  s = AuOpenWriteNBStatus("/dev/full", 0, 0, 1, 8000.0f, nullptr, &got.report);
  // Nothing was written after the open, yet the buffered header still has to go out. The close is
  // the first to see the error here, so its line carries flag 1.
  AuCloseStatus(s, &got.report);
  EXPECT_EQ(GetCapturedStderr(), "");
  const std::vector<std::string> lines = {
      "AuOpenWriteNB: Can not write to \"/dev/full\"|1",
      "AuWriteDate: Can not write to au stream|1",
      "AuWriteDate: Can not write to au stream|0",
      "AuClose: Can not write to \"/dev/full\": No space left on device|1",
  };
  EXPECT_EQ(got.lines, lines);
  // The flags in the report replace the process-wide count, which must not have moved in either
  // half of this test. A caller of these functions has to do its own counting.
  EXPECT_EQ(MsgFailureCount(), failures);

  // A report without a warning function drops the lines.
  AuReport quiet = {};
  int numChannel;
  float fSample;
  std::int64_t numSample;
  CaptureStderr();
  EXPECT_EQ(AuOpenReadNBStatus(magic.c_str(), 0, 0, 0, &numChannel, &fSample, &numSample, nullptr,
                               &quiet),
            nullptr);
  EXPECT_EQ(GetCapturedStderr(), "");
}

}  // namespace
