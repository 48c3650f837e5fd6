// Audio file layer: an arbitrary input opened for reading, then a sequence
// of reads (per channel or interleaved), seeks and writes to an output, with
// sample values taken from the input's own bytes (NaN, infinities and
// out-of-range values included).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audiofile.h"
#include "fuzz_support.h"
#include "vectorlevel.h"

namespace {

constexpr int kMaxBufChannels = 16;
// Requests are mostly short (cheap executions); one in eight is long enough
// to cross the layer's 16384-value pieces.
constexpr std::int64_t kShortRequest = 256;
constexpr std::int64_t kMaxRequest = 20000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Quiet();
  if (size < 8) return 0;
  // The first 8 bytes are the operations; the rest is the input file.
  fuzz::Reader ops{data, 8};
  fuzz::Reader rest{data + 8, size - 8};
  const unsigned mode = ops.Byte();
  const bool usePipe = mode & 1;
  // Every conversion loop: the plain one and, where the processor has them,
  // the SSE2 and AVX2 ones.
  VectorSetLevel(static_cast<int>((mode >> 1) % 3));

  static const std::string inPath = fuzz::ScratchPath("audiofile-in");
  static const std::string outPath = fuzz::ScratchPath("audiofile-out.au");
  std::string name = inPath;
  int pipeFd = -1;
  if (usePipe) {
    pipeFd = fuzz::PipeWith(rest.data, rest.size, &name);
    if (pipeFd < 0) return 0;
  } else {
    fuzz::WriteScratch(inPath, rest.data, rest.size);
  }
  // The status-returning layer: warnings dropped; every call below is well
  // formed, so a fatal condition is a fault.
  AuReport report = {};
  int numChannel = 0;
  float fSample = 0;
  std::int64_t numSample = 0;
  AudioFile* in = AudioOpenReadStatus(name.c_str(), &numChannel, &fSample, &numSample, &report);
  if (in != nullptr) {
    if (numChannel < 1) std::abort();
    const bool perChannel = numChannel <= kMaxBufChannels;
    const int bufChannels = perChannel ? numChannel : 1;
    AudioFile* out =
        AudioOpenWriteStatus(outPath.c_str(), outPath.c_str(), bufChannels, fSample, &report);
    if (out == nullptr) std::abort();
    static std::vector<std::vector<float>> store(kMaxBufChannels, std::vector<float>(kMaxRequest));
    std::vector<float*> bufs;
    for (int c = 0; c < bufChannels; ++c) bufs.push_back(store[static_cast<size_t>(c)].data());
    static std::vector<float> inter(kMaxRequest);
    float* interPtr = inter.data();

    unsigned seed = ops.U32();
    // 24 operations drawn from a generator seeded by the input. Once the
    // input has ended, requests stay short: they only yield silence.
    int shortReads = 0;
    for (int step = 0; step < 24; ++step) {
      seed = seed * 1103515245u + 12345u;
      unsigned op = (seed >> 16) & 7;
      std::int64_t n = static_cast<std::int64_t>(
          (seed >> 19) % ((seed & 0x70) == 0x70 ? kMaxRequest : kShortRequest));
      if (shortReads > 1) n %= 16;
      std::int64_t target = static_cast<std::int64_t>((seed >> 8) % 600) - 300;
      std::int64_t before = AudioGetCurrentSample(in);
      switch (op) {
        case 0:
        case 1:
          if (perChannel) {
            std::int64_t got = AudioReadDataStatus(in, 0, bufs.data(), n, &report);
            if (got < 0 || got > n) std::abort();
            shortReads += got < n;
            AudioWriteDataStatus(out, 0, bufs.data(), got, &report);
          }
          break;
        case 2: {
          // The interleaved form: counts of values, whole frames.
          std::int64_t got =
              AudioReadDataStatus(in, 1, &interPtr, n / numChannel, &report) * numChannel;
          if (got < 0 || got > n) std::abort();
          shortReads += got < n / numChannel * numChannel;
          // Reinterpret some of the bytes read as float bit patterns to
          // reach NaN, infinities and huge values in the conversion.
          if (got > 0 && (seed & 0x100)) {
            for (std::int64_t k = 0; k + 1 < got; k += 2) {
              auto half = [](float v) {
                return static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
              };
              std::uint32_t bits =
                  static_cast<std::uint32_t>(half(inter[k])) << 16 | half(inter[k + 1]);
              std::memcpy(&inter[k], &bits, sizeof bits);
            }
          }
          if (!perChannel || numChannel == 1)
            AudioWriteDataStatus(out, 1, &interPtr, got / numChannel, &report);
          break;
        }
        case 3:
          AudioSeekStatus(in, target, &report);
          if (target >= before && before > 0 && AudioGetCurrentSample(in) != target) std::abort();
          break;
        case 4:
          if (target >= AudioGetCurrentSample(out) || AudioGetCurrentSample(out) <= 0)
            AudioSeekStatus(out, target, &report);
          break;
        case 5:
          if (AudioGetNumSample(in) != numSample) std::abort();
          break;
        default:
          if (perChannel) {
            // Gain to reach clipping on the way out.
            std::int64_t got = AudioReadDataStatus(in, 0, bufs.data(), n, &report);
            shortReads += got < n;
            for (int c = 0; c < bufChannels; ++c)
              for (std::int64_t k = 0; k < got; ++k)
                store[static_cast<size_t>(c)][static_cast<size_t>(k)] *= 3.0f;
            AudioWriteDataStatus(out, 0, bufs.data(), got, &report);
          }
          break;
      }
      if (report.status != kAuOk) std::abort();
      if (AudioGetCurrentSample(in) < before && before > 0) std::abort();
    }
    AudioCloseStatus(in, &report);
    AudioCloseStatus(out, &report);
  }
  if (report.status != kAuOk) std::abort();
  if (pipeFd >= 0) close(pipeFd);
  return 0;
}
