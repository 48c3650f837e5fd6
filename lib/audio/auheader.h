// AU file header: the one place that encodes and decodes the header the
// audio library writes and accepts. Every field is a 32-bit word stored most
// significant byte first:
//
//   offset  0  magic        ".snd" (0x2E736E64)
//   offset  4  header size  offset of the first sample byte, at least 24
//   offset  8  data size    sample data bytes; a word with its top bit set
//                           (0xFFFFFFFF is what is written) means unknown
//   offset 12  encoding     3 = 16-bit linear PCM, the only one accepted
//   offset 16  sample rate  samples per second per channel
//   offset 20  channels     interleaved channels, at least 1
//   offset 24  info         header size - 24 bytes; written as four zeros
//
// Sample data follow at the header size: 16-bit two's-complement values,
// high byte first, channels interleaved. The functions here work on bytes in
// memory only; the AU stream layer (austream.h) reads and writes them. No
// state; nothing is printed.
#pragma once

#include <cstdint>

constexpr std::uint32_t kAuMagic = 0x2E736E64;  // ".snd"
constexpr int kAuEncodingLinear16 = 3;
// The words read on input: magic to channels.
constexpr int kAuHeaderReadBytes = 24;
// The header written: the six words and four zero info bytes.
constexpr int kAuHeaderWrittenBytes = 28;
// Where the data size word lies, rewritten when an output is closed.
constexpr int kAuDataSizeOffset = 8;

// The fields of a header as read, each word taken as a signed 32-bit value.
struct AuHeaderFields {
  std::uint32_t magic;
  std::int32_t headerSize;
  std::int32_t dataSize;
  std::int32_t encoding;
  std::int32_t sampleRate;
  std::int32_t channels;
};

// Stores word at out[0..3], most significant byte first.
void AuPutWord(unsigned char* out, std::uint32_t word);
// The word at in[0..3], most significant byte first.
std::uint32_t AuGetWord(const unsigned char* in);

// Fills out with the 28 header bytes written on open: magic, header size 28,
// data size 0xFFFFFFFF (unknown until the output is closed), encoding 3, the
// rate word AuRateWord(fSample), numChannel, four zero info bytes.
void AuEncodeHeader(int numChannel, float fSample, unsigned char out[kAuHeaderWrittenBytes]);

// The six words of the 24 bytes at in.
AuHeaderFields AuDecodeHeader(const unsigned char in[kAuHeaderReadBytes]);

// 1 when a header with the right magic is accepted: header size at least
// 24, encoding 3, at least one channel; else 0. (The reader also rejects a
// header that the input ends in.)
int AuHeaderAccepted(const AuHeaderFields& header);

// The count of 16-bit values the data size gives, or -1 when it is unknown
// (top bit set): the reader then takes AuCountFromSize.
std::int64_t AuCountFromDataSize(std::int32_t dataSize);

// The count of 16-bit values behind headerSize bytes of an input of
// inputSize bytes ((inputSize - headerSize) / 2), or -1 when the input size
// is unknown (-1) or smaller than the header.
std::int64_t AuCountFromSize(std::int64_t inputSize, std::int64_t headerSize);

// The data size word written on close for a count of values: twice the
// count, or 0xFFFFFFFF ("unknown") when that does not fit a non-negative
// 32-bit word.
std::uint32_t AuDataSizeWord(std::int64_t numValues);

// The sample rate word written into the header: the integer part of
// fSample + 0.5, saturated to the int range; NaN gives 0.
int AuRateWord(float fSample);
