// rifcat: converts WAV files (RIFF, 16-bit PCM) into one AU stream on
// standard output. The AU header comes from the first file that passes the
// header checks; the sample data of every file follow in argument order,
// byte-swapped from little-endian to big-endian.
//
// The program is a filter: it never seeks, reads every input front to back
// and moves data through one fixed 8192-byte piece buffer, so inputs of any
// length stream through in constant memory. It uses only the C++ standard
// library. Messages are bare lines on standard error.
//
// On POSIX systems standard input and output carry bytes unchanged; there is
// no text mode to switch off.
#include "rifcat.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kPieceSize = 8192;

// Fixed stdio buffers for the standard streams and the named input, so that
// each 8192-byte piece costs a copy rather than a system call. They are
// static storage, not allocations, and their size never depends on the input.
constexpr std::size_t kStreamBufSize = 65536;
char fileStreamBuf[kStreamBufSize];

// The one piece buffer used for skipping chunks and for copying sample data.
unsigned char pieceBuf[kPieceSize];

// A piece moves through stdio in calls of at most this many bytes: glibc
// copies 4 KiB and more with "rep movsb", which on some x86 hosts (AMD EPYC
// under KVM here) runs at a fraction of the speed of its vector copy.
constexpr std::size_t kStdioCallSize = 2048;

// Four-character identifiers as little-endian words.
constexpr std::int32_t kIdRiff = 0x46464952;  // "RIFF"
constexpr std::int32_t kIdWave = 0x45564157;  // "WAVE"
constexpr std::int32_t kIdFmt = 0x20746D66;   // "fmt "
constexpr std::int32_t kIdData = 0x61746164;  // "data"

// State of the AU stream being written.
struct StreamFormat {
  std::int32_t rate;      // rate in the AU header; -1 once another rate was met
  std::int32_t channels;  // channels in the AU header; -1 once another count
                          // was met; 0 while no AU header has been written
};

// Reads a little-endian 32-bit word byte by byte. A byte past the end of the
// input reads as -1 and is combined like any other, so a word cut short by
// the end of the input comes out negative.
std::int32_t WavGetLE32(std::FILE* file) {
  std::uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    int c = getc_unlocked(file);
    value |= static_cast<std::uint32_t>(c) << shift;
  }
  return static_cast<std::int32_t>(value);
}

// Reads a little-endian 16-bit word: 0 to 65535, negative past the end.
std::int32_t WavGetLE16(std::FILE* file) {
  int b0 = getc_unlocked(file);
  int b1 = getc_unlocked(file);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b0) |
                                   (static_cast<std::uint32_t>(b1) << 8));
}

// Writes a 32-bit word to standard output, most significant byte first.
void AuPutBE32(std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    putc_unlocked(static_cast<int>((value >> shift) & 0xFF), stdout);
  }
}

// Prints a message on standard error after what was written so far on
// standard output, so that both keep their order when they share a file.
void Report(const char* text) {
  std::fflush(stdout);
  std::fputs(text, stderr);
}

// Reads up to count bytes into buffer; returns the count read, which is
// short only at the end of the input or on a read error.
std::size_t PieceRead(unsigned char* buffer, std::size_t count, std::FILE* file) {
  std::size_t got = 0;
  while (got < count) {
    std::size_t ask = count - got < kStdioCallSize ? count - got : kStdioCallSize;
    std::size_t n = std::fread(buffer + got, 1, ask, file);
    got += n;
    if (n < ask) break;
  }
  return got;
}

// Writes count bytes of buffer to standard output; write errors are ignored.
void PieceWrite(const unsigned char* buffer, std::size_t count) {
  for (std::size_t done = 0; done < count; done += kStdioCallSize) {
    std::size_t n = count - done < kStdioCallSize ? count - done : kStdioCallSize;
    std::fwrite(buffer + done, 1, n, stdout);
  }
}

// Reads and checks the WAV header up to the end of the format chunk, each
// field checked as soon as it is read. Writes the AU header for the first
// file and compares later files with it. Returns 0, or -1 on a failed check.
int WavReadHeader(std::FILE* file, StreamFormat* format) {
  if (WavGetLE32(file) != kIdRiff) return -1;
  WavGetLE32(file);  // RIFF size: not used; the chunk walk ends at end of input
  if (WavGetLE32(file) != kIdWave) return -1;
  if (WavGetLE32(file) != kIdFmt) return -1;
  if (WavGetLE32(file) != 16) return -1;
  if (WavGetLE16(file) != 1) return -1;
  std::int32_t channels = WavGetLE16(file);
  // No channels (or a count cut short) cannot describe sample data, and 0
  // would also read as "no AU header written yet" for the next file.
  if (channels <= 0) return -1;
  std::int32_t rate = WavGetLE32(file);
  WavGetLE32(file);  // byte rate
  WavGetLE16(file);  // block alignment
  if (WavGetLE16(file) != 16) return -1;

  if (format->channels == 0) {
    format->rate = rate;
    format->channels = channels;
    AuPutBE32(0x2E736E64u);  // ".snd"
    AuPutBE32(28);           // header size
    AuPutBE32(0xFFFFFFFFu);  // data size unknown
    AuPutBE32(3);            // 16-bit linear PCM
    AuPutBE32(static_cast<std::uint32_t>(rate));
    AuPutBE32(static_cast<std::uint32_t>(channels));
    AuPutBE32(0);  // info bytes
    return 0;
  }
  if (format->rate >= 0 && rate != format->rate) {
    Report("Warning: files have different sample rates");
    format->rate = -1;
  }
  if (format->channels >= 0 && channels != format->channels) {
    Report("Warning: files have different number of channels");
    format->channels = -1;
  }
  return 0;
}

// Walks the chunks from the current position to the next "data" chunk and
// returns its size field (the stream then stands on its first data byte), or
// -1 when the input ends first. Other chunks are skipped by their declared
// size as an unsigned count, without a pad byte after an odd size. A "data"
// size field cut short by the end of the input counts as missing (-1).
std::int32_t WavFindData(std::FILE* file, unsigned char* buffer) {
  for (;;) {
    std::int32_t id = WavGetLE32(file);
    std::int32_t size = WavGetLE32(file);
    if (id == kIdData) {
      if (size < 0 && (std::feof(file) || std::ferror(file))) return -1;
      return size;
    }
    std::uint32_t remaining = static_cast<std::uint32_t>(size);
    while (remaining > 0) {
      std::size_t piece = remaining < kPieceSize ? remaining : kPieceSize;
      if (PieceRead(buffer, piece, file) != piece) return -1;
      remaining -= static_cast<std::uint32_t>(piece);
    }
  }
}

// Exchanges the two bytes of every 16-bit sample; count is even.
void SwapBytePairs(unsigned char* buffer, std::size_t count) {
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    unsigned char low = buffer[i];
    buffer[i] = buffer[i + 1];
    buffer[i + 1] = low;
  }
}

// Copies one data chunk of count bytes (even) to standard output,
// byte-swapped. When the input ends inside the chunk, writes what arrived
// (an odd last byte completed by a zero high byte), reports the end and
// returns false: the run ends there with status 0.
bool WavCopyData(std::FILE* file, unsigned char* buffer, std::uint32_t count) {
  while (count > 0) {
    std::size_t piece = count < kPieceSize ? count : kPieceSize;
    std::size_t got = PieceRead(buffer, piece, file);
    if (got < piece) {
      buffer[got] = 0;  // got < piece <= kPieceSize: inside the buffer
      if (got % 2 != 0) ++got;
      SwapBytePairs(buffer, got);
      if (got > 0) PieceWrite(buffer, got);
      Report("unexpected end of file\n");
      return false;
    }
    SwapBytePairs(buffer, piece);
    PieceWrite(buffer, piece);
    count -= static_cast<std::uint32_t>(piece);
  }
  return true;
}

// WavConvert's result when the run goes on with the next input.
constexpr int kGoOn = -1;

// Converts one opened input: header, then every data chunk in file order.
// Returns kGoOn, or the exit status that ends the run: 1 for a rejected
// file, 0 when the input ended inside its sample data.
int WavConvert(std::FILE* file, StreamFormat* format) {
  if (WavReadHeader(file, format) != 0) {
    Report("invalid or unsupported wave file\n");
    return 1;
  }
  std::int32_t size = WavFindData(file, pieceBuf);
  if (size == -1 || size == 0) {
    Report("no data chunk found\n");
    return 1;
  }
  while (size != -1 && size != 0) {
    // Sizes with the top bit set are byte counts above 2 GiB, not negative.
    std::uint32_t count = static_cast<std::uint32_t>(size);
    if (count % 2 != 0) {
      std::fflush(stdout);
      std::fprintf(stderr, "odd data chunk size: %li\n", static_cast<long>(count));
      return 1;
    }
    if (!WavCopyData(file, pieceBuf, count)) return 0;
    size = WavFindData(file, pieceBuf);
  }
  return kGoOn;
}

}  // namespace

int RifcatMain(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(stderr, "usage: %s [wav-file(s)]\n", argv[0]);
    return 0;
  }

  StreamFormat format = {0, 0};
  int numInput = argc > 1 ? argc - 1 : 1;
  for (int i = 0; i < numInput; ++i) {
    const char* name = argc > 1 ? argv[i + 1] : "-";
    std::FILE* file;
    if (std::strcmp(name, "-") == 0) {
      file = stdin;
    } else {
      file = std::fopen(name, "rb");
      if (file == nullptr) {
        std::fflush(stdout);
        std::fprintf(stderr, "could not open <%s>\n", name);
        continue;
      }
      std::setvbuf(file, fileStreamBuf, _IOFBF, kStreamBufSize);
    }
    int status = WavConvert(file, &format);
    if (file != stdin) std::fclose(file);
    if (status != kGoOn) return status;
  }
  return 0;
}
