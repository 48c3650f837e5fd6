// The two stdio call patterns the programs were measured to need, each with
// and without its micro-optimisation, so that the benchmarks show what
// removing one would cost.
//
//   stdio_patterns pieces CALL in out
//     rifcat's copy: a 44-byte WAV header read and a 28-byte AU header
//     written (so the pieces lie at rifcat's offsets in the stdio buffers,
//     which decides the speed of the copies), then 8192-byte pieces
//     byte-swapped from in to out, both streams with 64 KiB stdio buffers,
//     each piece moved through fread and fwrite in calls of CALL bytes
//     (rifcat: 2048; 8192 is one call per piece).
//   stdio_patterns files pooled|alloc COUNT in out
//     the AU stream layer's named files: COUNT times, opens in and out with
//     256 KiB stdio buffers, copies in to out in 65536-byte blocks and closes
//     both. pooled: the two buffers are fixed static arrays (the layer's
//     pool); alloc: each file allocates its buffer and frees it at close.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kPieceSize = 8192;
constexpr std::size_t kStreamBufSize = 65536;
char inStreamBuf[kStreamBufSize];
char outStreamBuf[kStreamBufSize];
unsigned char piece[kPieceSize];

int Pieces(std::size_t call, const char* inName, const char* outName) {
  std::FILE* in = std::fopen(inName, "rb");
  std::FILE* out = std::fopen(outName, "wb");
  if (in == nullptr || out == nullptr) return 1;
  std::setvbuf(in, inStreamBuf, _IOFBF, kStreamBufSize);
  std::setvbuf(out, outStreamBuf, _IOFBF, kStreamBufSize);
  constexpr std::size_t kWavHeader = 44;
  constexpr std::size_t kAuHeader = 28;
  if (std::fread(piece, 1, kWavHeader, in) != kWavHeader) return 1;
  std::memset(piece, 0, kAuHeader);
  std::fwrite(piece, 1, kAuHeader, out);
  for (;;) {
    std::size_t got = 0;
    while (got < kPieceSize) {
      std::size_t ask = kPieceSize - got < call ? kPieceSize - got : call;
      std::size_t n = std::fread(piece + got, 1, ask, in);
      got += n;
      if (n < ask) break;
    }
    for (std::size_t i = 0; i + 1 < got; i += 2) {
      unsigned char low = piece[i];
      piece[i] = piece[i + 1];
      piece[i + 1] = low;
    }
    for (std::size_t done = 0; done < got; done += call) {
      std::fwrite(piece + done, 1, got - done < call ? got - done : call, out);
    }
    if (got < kPieceSize) break;
  }
  std::fclose(in);
  return std::fclose(out) == 0 ? 0 : 1;
}

constexpr std::size_t kFileBufferSize = 262144;
constexpr std::size_t kBlockBytes = 65536;
alignas(4096) unsigned char pooled[2][kFileBufferSize];
alignas(64) unsigned char block[kBlockBytes];

unsigned char* NewBuffer() {
  return static_cast<unsigned char*>(std::aligned_alloc(4096, kFileBufferSize));
}

int Files(bool pool, long count, const char* inName, const char* outName) {
  for (long k = 0; k < count; ++k) {
    std::FILE* in = std::fopen(inName, "rb");
    std::FILE* out = std::fopen(outName, "wb");
    if (in == nullptr || out == nullptr) return 1;
    unsigned char* inBuf = pool ? pooled[0] : NewBuffer();
    unsigned char* outBuf = pool ? pooled[1] : NewBuffer();
    if (inBuf == nullptr || outBuf == nullptr) return 1;
    std::setvbuf(in, reinterpret_cast<char*>(inBuf), _IOFBF, kFileBufferSize);
    std::setvbuf(out, reinterpret_cast<char*>(outBuf), _IOFBF, kFileBufferSize);
    std::size_t n;
    while ((n = std::fread(block, 1, kBlockBytes, in)) > 0) std::fwrite(block, 1, n, out);
    std::fclose(in);
    if (std::fclose(out) != 0) return 1;
    if (!pool) {
      std::free(inBuf);
      std::free(outBuf);
    }
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: stdio_patterns pieces CALL in out\n"
               "       stdio_patterns files pooled|alloc COUNT in out\n");
  return 2;
}

// A positive count, or -1.
long Count(const char* text) {
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && n > 0 ? n : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "pieces") == 0) {
    long call = Count(argv[2]);
    if (call < 1 || call > static_cast<long>(kPieceSize)) return Usage();
    return Pieces(static_cast<std::size_t>(call), argv[3], argv[4]);
  }
  if (argc == 6 && std::strcmp(argv[1], "files") == 0) {
    bool pool = std::strcmp(argv[2], "pooled") == 0;
    if (!pool && std::strcmp(argv[2], "alloc") != 0) return Usage();
    long count = Count(argv[3]);
    if (count < 1) return Usage();
    return Files(pool, count, argv[4], argv[5]);
  }
  return Usage();
}
