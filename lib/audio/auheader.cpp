#include "auheader.h"

#include <cmath>
#include <cstdint>

void AuPutWord(unsigned char* out, std::uint32_t word) {
  out[0] = static_cast<unsigned char>(word >> 24);
  out[1] = static_cast<unsigned char>(word >> 16);
  out[2] = static_cast<unsigned char>(word >> 8);
  out[3] = static_cast<unsigned char>(word);
}

std::uint32_t AuGetWord(const unsigned char* in) {
  return static_cast<std::uint32_t>(in[0]) << 24 | static_cast<std::uint32_t>(in[1]) << 16 |
         static_cast<std::uint32_t>(in[2]) << 8 | static_cast<std::uint32_t>(in[3]);
}

void AuEncodeHeader(int numChannel, float fSample, unsigned char out[kAuHeaderWrittenBytes]) {
  AuPutWord(out, kAuMagic);
  AuPutWord(out + 4, kAuHeaderWrittenBytes);
  AuPutWord(out + kAuDataSizeOffset, 0xFFFFFFFFu);
  AuPutWord(out + 12, kAuEncodingLinear16);
  AuPutWord(out + 16, static_cast<std::uint32_t>(AuRateWord(fSample)));
  AuPutWord(out + 20, static_cast<std::uint32_t>(numChannel));
  AuPutWord(out + 24, 0);
}

AuHeaderFields AuDecodeHeader(const unsigned char in[kAuHeaderReadBytes]) {
  AuHeaderFields h;
  h.magic = AuGetWord(in);
  h.headerSize = static_cast<std::int32_t>(AuGetWord(in + 4));
  h.dataSize = static_cast<std::int32_t>(AuGetWord(in + kAuDataSizeOffset));
  h.encoding = static_cast<std::int32_t>(AuGetWord(in + 12));
  h.sampleRate = static_cast<std::int32_t>(AuGetWord(in + 16));
  h.channels = static_cast<std::int32_t>(AuGetWord(in + 20));
  return h;
}

int AuHeaderAccepted(const AuHeaderFields& header) {
  return header.headerSize >= kAuHeaderReadBytes && header.encoding == kAuEncodingLinear16 &&
                 header.channels >= 1
             ? 1
             : 0;
}

std::int64_t AuCountFromDataSize(std::int32_t dataSize) {
  return dataSize >= 0 ? dataSize / 2 : -1;
}

std::int64_t AuCountFromSize(std::int64_t inputSize, std::int64_t headerSize) {
  if (inputSize >= 0 && inputSize >= headerSize) return (inputSize - headerSize) / 2;
  return -1;
}

std::uint32_t AuDataSizeWord(std::int64_t numValues) {
  if (numValues < 0 || numValues > 0x7FFFFFFFL / 2) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(2 * numValues);
}

int AuRateWord(float fSample) {
  double r = static_cast<double>(fSample) + 0.5;
  if (std::isnan(r)) return 0;
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(r);
}
