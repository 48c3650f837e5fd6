// rifcat: converts WAV files (RIFF, 16-bit PCM) into one AU stream on
// standard output. The AU header comes from the first file that passes the
// header checks; the sample data of every file follow in argument order,
// byte-swapped from little-endian to big-endian.
//
// The program is a filter: it never seeks, reads every input front to back
// and moves data through one fixed 8192-byte piece buffer, so inputs of any
// length stream through in constant memory. It uses the C++ standard library
// and, to tell whether an input is the output file, fstat. Messages are bare
// lines on standard error.
//
// On POSIX systems standard input and output carry bytes unchanged; there is
// no text mode to switch off.
#include "rifcat.h"

#include <sys/stat.h>

#include <cerrno>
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

// Format tags and the sub-format of WAVE_FORMAT_EXTENSIBLE that are 16-bit PCM.
constexpr std::int32_t kTagPcm = 1;
constexpr std::int32_t kTagExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM, 00000001-0000-0010-8000-00aa00389b71, as stored.
constexpr unsigned char kGuidPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Size of an extensible format chunk up to the end of its sub-format GUID,
// and the least extension size (cbSize) that holds its three fields.
constexpr std::uint32_t kFmtSizeExtensible = 40;
constexpr std::int32_t kExtensionSize = 22;

// A "data" size field of 0xFFFFFFFF: length unknown, the data run to the end
// of the input (written by recorders and by FFmpeg on a pipe).
constexpr std::uint32_t kSizeToEnd = 0xFFFFFFFFu;

// State of the AU stream being written.
struct StreamFormat {
  std::int32_t rate;      // rate in the AU header; -1 once another rate was met
  std::int32_t channels;  // channels in the AU header; -1 once another count
                          // was met; 0 while no AU header has been written
};

// The first failure of a write to standard output (errno), 0 while none.
// Kept so that the run can stop and name the system's error text once.
int outputErrno = 0;
// Whether a read of the current input failed (not its end), and the errno.
bool inputFailed = false;
int inputErrno = 0;

void NoteOutputError() {
  if (outputErrno == 0) outputErrno = errno != 0 ? errno : EIO;
}

void NoteInputError() {
  if (!inputFailed) {
    inputFailed = true;
    inputErrno = errno;
  }
}

// One byte of the input: 0 to 255, or -1 at the end of the input or on a
// read error (which is noted).
int GetByte(std::FILE* file) {
  int c = getc_unlocked(file);
  if (c == EOF && std::ferror(file)) NoteInputError();
  return c;
}

// Reads a little-endian 32-bit word byte by byte. A byte past the end of the
// input reads as -1 and is combined like any other, so a word cut short by
// the end of the input comes out negative.
std::int32_t WavGetLE32(std::FILE* file) {
  std::uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    int c = GetByte(file);
    value |= static_cast<std::uint32_t>(c) << shift;
  }
  return static_cast<std::int32_t>(value);
}

// Reads a little-endian 16-bit word: 0 to 65535, negative past the end.
std::int32_t WavGetLE16(std::FILE* file) {
  int b0 = GetByte(file);
  int b1 = GetByte(file);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b0) |
                                   (static_cast<std::uint32_t>(b1) << 8));
}

// Writes a 32-bit word to standard output, most significant byte first.
void AuPutBE32(std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (putc_unlocked(static_cast<int>((value >> shift) & 0xFF), stdout) == EOF) {
      NoteOutputError();
    }
  }
}

// Flushes standard output before a message, so that data and messages keep
// their order when both go to one file.
void FlushOutput() {
  if (std::fflush(stdout) != 0) NoteOutputError();
}

// Prints a message on standard error after what was written so far on
// standard output.
void Report(const char* text) {
  FlushOutput();
  std::fputs(text, stderr);
}

// Reads up to count bytes into buffer; returns the count read, which is
// short only at the end of the input or on a read error (which is noted).
std::size_t PieceRead(unsigned char* buffer, std::size_t count, std::FILE* file) {
  std::size_t got = 0;
  while (got < count) {
    std::size_t ask = count - got < kStdioCallSize ? count - got : kStdioCallSize;
    std::size_t n = std::fread(buffer + got, 1, ask, file);
    got += n;
    if (n < ask) {
      if (std::ferror(file)) NoteInputError();
      break;
    }
  }
  return got;
}

// Writes count bytes of buffer to standard output. Returns false once a
// write to standard output has failed.
bool PieceWrite(const unsigned char* buffer, std::size_t count) {
  for (std::size_t done = 0; done < count; done += kStdioCallSize) {
    std::size_t n = count - done < kStdioCallSize ? count - done : kStdioCallSize;
    if (std::fwrite(buffer + done, 1, n, stdout) != n) {
      NoteOutputError();
      break;
    }
  }
  return outputErrno == 0;
}

// Reads and discards count bytes (an unsigned 32-bit count) through the
// buffer. Returns false when the input ends (or fails) first.
bool SkipBytes(std::FILE* file, unsigned char* buffer, std::uint32_t count) {
  while (count > 0) {
    std::size_t piece = count < kPieceSize ? count : kPieceSize;
    if (PieceRead(buffer, piece, file) != piece) return false;
    count -= static_cast<std::uint32_t>(piece);
  }
  return true;
}

// After a chunk of odd size: skips its pad byte when it is 0. Any other byte
// is the first byte of the next chunk identifier (files that leave the pad
// out) and is put back; the end of the input is left to the next read.
void SkipPadByte(std::FILE* file) {
  int c = GetByte(file);
  if (c > 0) std::ungetc(c, file);
}

// Skips the rest of a chunk of the given size after its first consumed
// bytes, with its pad byte. Returns false when the input ends first.
bool SkipChunkRest(std::FILE* file, unsigned char* buffer, std::uint32_t size,
                   std::uint32_t consumed) {
  if (!SkipBytes(file, buffer, size - consumed)) return false;
  if (size % 2 != 0) SkipPadByte(file);
  return true;
}

// Reads the fields of a WAVE_FORMAT_EXTENSIBLE format chunk after the bits
// per sample (the container size) and checks that they describe 16-bit PCM:
// extension size, valid bits (16, or 0 for "same as the container"),
// channel mask (ignored) and the PCM sub-format GUID.
bool WavReadExtension(std::FILE* file, unsigned char* buffer) {
  if (WavGetLE16(file) < kExtensionSize) return false;
  std::int32_t validBits = WavGetLE16(file);
  if (validBits != 16 && validBits != 0) return false;
  WavGetLE32(file);  // channel mask
  if (PieceRead(buffer, sizeof kGuidPcm, file) != sizeof kGuidPcm) return false;
  return std::memcmp(buffer, kGuidPcm, sizeof kGuidPcm) == 0;
}

// Reads and checks the WAV header up to the end of the format chunk, each
// field checked as soon as it is read. Accepts a 16-byte PCM format chunk,
// a longer one with format tag 1 (its extra bytes skipped) and an extensible
// one holding 16-bit PCM. Writes the AU header for the first file and
// compares later files with it. Returns 0, or -1 on a failed check or a read
// error (inputFailed tells which).
int WavReadHeader(std::FILE* file, StreamFormat* format, unsigned char* buffer) {
  if (WavGetLE32(file) != kIdRiff) return -1;
  WavGetLE32(file);  // RIFF size: not used; the chunk walk ends at end of input
  if (WavGetLE32(file) != kIdWave) return -1;
  if (WavGetLE32(file) != kIdFmt) return -1;
  // The size as an unsigned count; one cut short by the end of the input
  // comes out huge and its skip below fails.
  std::uint32_t fmtSize = static_cast<std::uint32_t>(WavGetLE32(file));
  if (fmtSize < 16) return -1;
  std::int32_t tag = WavGetLE16(file);
  if (tag != kTagPcm && !(tag == kTagExtensible && fmtSize >= kFmtSizeExtensible)) return -1;
  std::int32_t channels = WavGetLE16(file);
  // No channels (or a count cut short) cannot describe sample data, and 0
  // would also read as "no AU header written yet" for the next file.
  if (channels <= 0) return -1;
  std::int32_t rate = WavGetLE32(file);
  WavGetLE32(file);  // byte rate
  WavGetLE16(file);  // block alignment
  if (WavGetLE16(file) != 16) return -1;
  std::uint32_t consumed = 16;
  if (tag == kTagExtensible) {
    if (!WavReadExtension(file, buffer)) return -1;
    consumed = kFmtSizeExtensible;
  }
  if (!SkipChunkRest(file, buffer, fmtSize, consumed)) return -1;
  // A failed read may have let a field through; nothing is written then.
  if (inputFailed) return -1;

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

// WavFindData's result when the input ends (or fails) before a "data" chunk.
constexpr std::int64_t kNoData = -1;

// Walks the chunks from the current position to the next "data" chunk and
// returns its size field as an unsigned 32-bit value (the stream then stands
// on its first data byte), or kNoData when the input ends or a read fails
// first (inputFailed tells which). Other chunks are skipped by their
// declared size as an unsigned count, then their pad byte after an odd size.
// A "data" size field cut short by the end of the input counts as missing.
std::int64_t WavFindData(std::FILE* file, unsigned char* buffer) {
  for (;;) {
    std::int32_t id = WavGetLE32(file);
    std::int32_t size = WavGetLE32(file);
    if (inputFailed) return kNoData;
    if (id == kIdData) {
      if (size < 0 && std::feof(file)) return kNoData;
      return static_cast<std::uint32_t>(size);
    }
    if (!SkipChunkRest(file, buffer, static_cast<std::uint32_t>(size), 0)) return kNoData;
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

// How a data chunk copy ended.
enum class CopyEnd {
  kDone,       // the chunk's bytes are copied (or, to the end, the input ended)
  kCutShort,   // the input ended inside the chunk: reported, the run ends
  kReadError,  // a read failed: the run ends
  kWriteError  // a write to standard output failed: the run ends
};

// Copies one data chunk of count bytes (even) to standard output,
// byte-swapped; with toEnd, everything up to the end of the input. When the
// input ends or fails inside a counted chunk, writes what arrived (an odd
// last byte completed by a zero high byte); at the end of a chunk copied to
// the end of the input the same is done without a message.
CopyEnd WavCopyData(std::FILE* file, unsigned char* buffer, std::uint32_t count, bool toEnd) {
  while (toEnd || count > 0) {
    std::size_t piece = toEnd || count >= kPieceSize ? kPieceSize : count;
    std::size_t got = PieceRead(buffer, piece, file);
    if (got < piece) {
      buffer[got] = 0;  // got < piece <= kPieceSize: inside the buffer
      if (got % 2 != 0) ++got;
      SwapBytePairs(buffer, got);
      if (got > 0 && !PieceWrite(buffer, got)) return CopyEnd::kWriteError;
      if (inputFailed) return CopyEnd::kReadError;
      if (toEnd) return CopyEnd::kDone;
      Report("unexpected end of file\n");
      return CopyEnd::kCutShort;
    }
    SwapBytePairs(buffer, piece);
    if (!PieceWrite(buffer, piece)) return CopyEnd::kWriteError;
    if (!toEnd) count -= static_cast<std::uint32_t>(piece);
  }
  return CopyEnd::kDone;
}

// WavConvert's results besides an exit status.
constexpr int kGoOn = -1;        // the run goes on with the next input
constexpr int kReadFailed = -2;  // a read failed: report it, exit status 1
constexpr int kCutShort = -3;    // the input ended inside its sample data

// Converts one opened input: header, then every data chunk in file order.
// Returns kGoOn, kReadFailed, kCutShort, or the exit status 1 of a rejected
// file. A failed write shows in outputErrno.
int WavConvert(std::FILE* file, StreamFormat* format) {
  if (WavReadHeader(file, format, pieceBuf) != 0) {
    if (inputFailed) return kReadFailed;
    Report("invalid or unsupported wave file\n");
    return 1;
  }
  std::int64_t size = WavFindData(file, pieceBuf);
  if (inputFailed) return kReadFailed;
  if (size == kNoData || size == 0) {
    Report("no data chunk found\n");
    return 1;
  }
  while (size != kNoData && size != 0) {
    const bool toEnd = size == kSizeToEnd;
    // Sizes with the top bit set are byte counts above 2 GiB, not negative.
    std::uint32_t count = static_cast<std::uint32_t>(size);
    if (!toEnd && count % 2 != 0) {
      FlushOutput();
      std::fprintf(stderr, "odd data chunk size: %li\n", static_cast<long>(count));
      return 1;
    }
    switch (WavCopyData(file, pieceBuf, count, toEnd)) {
      case CopyEnd::kDone:
        break;
      case CopyEnd::kCutShort:
        return kCutShort;
      case CopyEnd::kReadError:
        return kReadFailed;
      case CopyEnd::kWriteError:
        return kGoOn;
    }
    if (toEnd) return kGoOn;
    size = WavFindData(file, pieceBuf);
    if (inputFailed) return kReadFailed;
  }
  return kGoOn;
}

// Whether the input is the regular file that standard output writes to, as
// in "rifcat x.wav >> x.wav": the output would feed the input, without end
// for data of unknown length. cat refuses such an input too.
bool IsOutputFile(std::FILE* file) {
  struct stat in, out;
  if (fstat(fileno(stdout), &out) != 0 || !S_ISREG(out.st_mode)) return false;
  if (fstat(fileno(file), &in) != 0) return false;
  return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// The final line after a failed write to standard output; returns status 1.
int ReportWriteError() {
  std::fprintf(stderr, "write error on standard output: %s\n", std::strerror(outputErrno));
  return 1;
}

}  // namespace

int RifcatMain(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(stderr, "usage: %s [wav-file(s)]\n", argv[0]);
    return 0;
  }

  outputErrno = 0;
  StreamFormat format = {0, 0};
  // Like cat, a run in which an input could not be opened (or was refused
  // as the output file) ends with status 1.
  bool openFailed = false;
  int status = 0;
  int numInput = argc > 1 ? argc - 1 : 1;
  for (int i = 0; i < numInput; ++i) {
    const char* name = argc > 1 ? argv[i + 1] : "-";
    std::FILE* file;
    if (std::strcmp(name, "-") == 0) {
      file = stdin;
    } else {
      file = std::fopen(name, "rb");
      if (file == nullptr) {
        FlushOutput();
        std::fprintf(stderr, "could not open <%s>\n", name);
        openFailed = true;
        continue;
      }
      std::setvbuf(file, fileStreamBuf, _IOFBF, kStreamBufSize);
    }
    if (IsOutputFile(file)) {
      FlushOutput();
      if (file == stdin) {
        std::fputs("standard input is the output file\n", stderr);
      } else {
        std::fprintf(stderr, "input <%s> is the output file\n", name);
        std::fclose(file);
      }
      openFailed = true;
      continue;
    }
    inputFailed = false;
    int result = WavConvert(file, &format);
    if (result == kReadFailed) {
      FlushOutput();
      if (file == stdin) {
        std::fprintf(stderr, "read error on standard input: %s\n", std::strerror(inputErrno));
      } else {
        std::fprintf(stderr, "read error on <%s>: %s\n", name, std::strerror(inputErrno));
      }
    }
    if (file != stdin) std::fclose(file);
    if (outputErrno != 0) break;
    if (result == kReadFailed) {
      status = 1;
      break;
    }
    if (result == kCutShort) break;
    if (result != kGoOn) {
      status = result;
      break;
    }
  }
  FlushOutput();
  if (outputErrno != 0) return ReportWriteError();
  return openFailed ? 1 : status;
}

int RifcatCloseOutput(int status) {
  if (std::fclose(stdout) != 0 && outputErrno == 0) {
    NoteOutputError();
    return ReportWriteError();
  }
  return status;
}
