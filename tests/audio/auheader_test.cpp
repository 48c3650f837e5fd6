// AU header codec: the exact bytes written, the fields read back, which
// headers are accepted, and the counts taken from the sizes.
#include "auheader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Keeps the low eight bits of the ints given, so hex constants and bytes read back from an array
// can be listed alike.
std::vector<unsigned char> Bytes(std::initializer_list<int> list) {
  std::vector<unsigned char> v;
  for (int b : list) v.push_back(static_cast<unsigned char>(b));
  return v;
}

// The 28 bytes are seven big-endian words: magic, header size 0x1C, data size 0xFFFFFFFF for
// unknown, encoding 3, rate, channels and a zero word. In the last case 22050.5 becomes 0x5623,
// which is 22051, and 300 channels become 0x012C.
TEST(AuHeaderCodec, EncodesTheHeaderWrittenOnOpen) {
  struct Case {
    int numChannel;
    float fSample;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {2, 44100.0f,
       Bytes({0x2E, 0x73, 0x6E, 0x64, 0,    0,    0, 0x1C, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
              0,    3,    0,    0,    0xAC, 0x44, 0, 0,    0,    2,    0,    0,    0, 0})},
      {1, 8000.0f, Bytes({0x2E, 0x73, 0x6E, 0x64, 0,    0, 0, 0x1C, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                          3,    0,    0,    0x1F, 0x40, 0, 0, 0,    1,    0,    0,    0,    0})},
      // The rate rounded half up; a channel count taken as it is.
      {300, 22050.5f,
       Bytes({0x2E, 0x73, 0x6E, 0x64, 0,    0,    0, 0x1C, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
              0,    3,    0,    0,    0x56, 0x23, 0, 0,    0x01, 0x2C, 0,    0,    0, 0})},
  };
  for (const Case& c : cases) {
    // Filled with 0x55 so that a byte the encoder leaves out shows up, the closing zeros included.
    std::vector<unsigned char> got(kAuHeaderWrittenBytes, 0x55);
    AuEncodeHeader(c.numChannel, c.fSample, got.data());
    EXPECT_EQ(got, c.bytes) << c.numChannel << " channels at " << c.fSample;
  }
}

TEST(AuHeaderCodec, WordsAreBigEndianAndDecodeSigned) {
  unsigned char w[4];
  AuPutWord(w, 0x01020304u);
  EXPECT_EQ(Bytes({w[0], w[1], w[2], w[3]}), Bytes({1, 2, 3, 4}));
  EXPECT_EQ(AuGetWord(w), 0x01020304u);
  std::vector<unsigned char> in =
      Bytes({0x2E, 0x73, 0x6E, 0x64, 0xFF, 0xFF, 0xFF, 0xF0, 0x80, 0, 0,    0,
             0,    0,    0,    6,    0xFF, 0xFF, 0xFF, 0xFF, 0,    0, 0x12, 0x34});
  // The input ends after the sixth word, so decoding must not look past byte 24. Sizes come back
  // as two's complement: 0xFFFFFFF0 is -16.
  AuHeaderFields h = AuDecodeHeader(in.data());
  EXPECT_EQ(h.magic, kAuMagic);
  EXPECT_EQ(h.headerSize, -16);
  EXPECT_EQ(h.dataSize, INT32_MIN);
  EXPECT_EQ(h.encoding, 6);
  EXPECT_EQ(h.sampleRate, -1);
  EXPECT_EQ(h.channels, 0x1234);
}

// Each rejected row spoils one field of an otherwise accepted header, so a failure points at one
// check.
TEST(AuHeaderCodec, AcceptedHeadersAndCounts) {
  struct Case {
    const char* what;
    AuHeaderFields header;
    int accepted;
  } cases[] = {
      {"written", {kAuMagic, 28, -1, 3, 8000, 1}, 1},
      {"no info bytes", {kAuMagic, 24, 0, 3, 0, 1}, 1},
      {"rate not checked", {kAuMagic, 32, 10, 3, -5, 2}, 1},
      {"header size 20", {kAuMagic, 20, 10, 3, 8000, 1}, 0},
      {"header size negative", {kAuMagic, -16, 10, 3, 8000, 1}, 0},
      {"8-bit", {kAuMagic, 28, 10, 2, 8000, 1}, 0},
      {"float", {kAuMagic, 28, 10, 6, 8000, 1}, 0},
      {"no channel", {kAuMagic, 28, 10, 3, 8000, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(AuHeaderAccepted(c.header), c.accepted) << c.what;

  // Two bytes make a value and an odd one is dropped, so 1001 gives 500. A negative data size
  // gives -1, for unknown.
  EXPECT_EQ(AuCountFromDataSize(1001), 500);
  EXPECT_EQ(AuCountFromDataSize(0), 0);
  EXPECT_EQ(AuCountFromDataSize(-1), -1);
  EXPECT_EQ(AuCountFromDataSize(INT32_MIN), -1);
  // The header is taken off first: (1028 - 28) / 2 is 500. A size smaller than the header gives
  // -1, not a count of 0.
  EXPECT_EQ(AuCountFromSize(1028, 28), 500);
  EXPECT_EQ(AuCountFromSize(1029, 28), 500);
  EXPECT_EQ(AuCountFromSize(28, 28), 0);
  EXPECT_EQ(AuCountFromSize(27, 28), -1);
  EXPECT_EQ(AuCountFromSize(-1, 28), -1);
  EXPECT_EQ(AuCountFromSize(1100, 0), 550);
}

}  // namespace
