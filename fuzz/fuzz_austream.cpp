// AU stream layer: header checks and value reads of arbitrary bytes, from a
// regular file or a pipe, in stream or descriptor mode, with or without the
// header; the values read are written to a new AU file and must come back
// exactly, with the data size fixed in its header.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "auheader.h"
#include "austream.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::Reader control{data, size};
  const unsigned mode = control.Byte();
  const bool usePipe = mode & 1;
  const int nonBlocking = (mode >> 1) & 1;
  const int rawMode = static_cast<int>((mode >> 2) % 3);
  const int rawHeaderSize = static_cast<int>(control.Byte()) - 16;
  const unsigned pieceSeed = control.Byte();
  const std::uint8_t* input = control.data;
  size_t inputSize = control.size;
  if (usePipe && inputSize > 60000) inputSize = 60000;

  static const std::string inPath = fuzz::ScratchPath("austream-in");
  static const std::string outPath = fuzz::ScratchPath("austream-out");
  std::string name = inPath;
  int pipeFd = -1;
  if (usePipe) {
    pipeFd = fuzz::PipeWith(input, inputSize, &name);
    if (pipeFd < 0) return 0;
  } else {
    fuzz::WriteScratch(inPath, input, inputSize);
  }

  // The status-returning layer: warnings dropped, and no fatal condition is
  // expected from well-formed calls.
  AuReport report = {};
  int numChannel = 0;
  float fSample = 0;
  std::int64_t numSample = 0;
  AuStream* in = AuOpenReadNBStatus(name.c_str(), nonBlocking, rawMode, rawHeaderSize, &numChannel,
                                    &fSample, &numSample, nullptr, &report);
  if (report.status != kAuOk) std::abort();
  if (in != nullptr) {
    // Where the sample data start in the input.
    size_t dataStart = 0;
    if (rawMode == 0) {
      std::uint32_t headerSize = AuGetWord(input + 4);
      dataStart = headerSize < 24 ? 24 : headerSize;
      if (numChannel < 1 || dataStart > inputSize) std::abort();
    } else {
      dataStart = rawHeaderSize > 0 ? static_cast<size_t>(rawHeaderSize) : 0;
      if (dataStart > inputSize) dataStart = inputSize;
    }
    const std::int64_t expected = static_cast<std::int64_t>((inputSize - dataStart) / 2);

    AuStream* out = AuOpenWriteNBStatus(outPath.c_str(), nonBlocking & (mode >> 5), 0, 2, 8000.0f,
                                        nullptr, &report);
    if (out == nullptr) std::abort();
    std::vector<short> values(4096);
    std::int64_t total = 0;
    unsigned piece = pieceSeed;
    for (;;) {
      piece = piece * 1103515245u + 12345u;
      std::int64_t want = 1 + static_cast<std::int64_t>((piece >> 16) % 4096);
      std::int64_t got = AuReadDataStatus(in, values.data(), want, &report);
      if (got < 0 || got > want) std::abort();
      AuWriteDataStatus(out, values.data(), got, &report);
      total += got;
      if (got < want) break;
    }
    if (AuReadDataStatus(in, values.data(), 16, &report) != 0) std::abort();
    if (total != expected || AuGetCurrentSample(in) != total) std::abort();
    AuCloseStatus(in, &report);
    AuCloseStatus(out, &report);
    if (report.status != kAuOk) std::abort();

    // The copy: the 28-byte header with the data size, then the same bytes
    // (swapped back where the input held them little-endian).
    FILE* f = std::fopen(outPath.c_str(), "rb");
    if (f == nullptr) std::abort();
    std::vector<std::uint8_t> copy(28 + 2 * static_cast<size_t>(total) + 1);
    size_t n = std::fread(copy.data(), 1, copy.size(), f);
    std::fclose(f);
    if (n != 28 + 2 * static_cast<size_t>(total)) std::abort();
    if (AuGetWord(copy.data() + kAuDataSizeOffset) != 2 * static_cast<std::uint32_t>(total))
      std::abort();
    for (std::int64_t k = 0; k < 2 * total; k += 2) {
      const std::uint8_t* src = input + dataStart + k;
      std::uint8_t hi = rawMode == 2 ? src[1] : src[0];
      std::uint8_t lo = rawMode == 2 ? src[0] : src[1];
      if (copy[28 + k] != hi || copy[28 + k + 1] != lo) std::abort();
    }
  }
  if (pipeFd >= 0) close(pipeFd);
  return 0;
}
