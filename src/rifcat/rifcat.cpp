// rifcat: converts WAV files (RIFF, RF64 or BW64 forms of 16-bit PCM) into
// one AU stream on standard output. The AU header comes from the first file
// that passes the header checks; the sample data of every file follow in
// argument order, byte-swapped from little-endian to big-endian. WAV files
// that follow one another on one input (cat a.wav b.wav) are converted one
// after the other, as if named one by one.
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
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if !defined(RIFCAT_PACKAGE) || !defined(RIFCAT_VERSION)
#error "the build defines RIFCAT_PACKAGE and RIFCAT_VERSION"
#endif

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
constexpr std::uint32_t kIdRiff = 0x46464952;  // "RIFF"
constexpr std::uint32_t kIdRf64 = 0x34364652;  // "RF64", EBU Tech 3306
constexpr std::uint32_t kIdBw64 = 0x34365742;  // "BW64", ITU-R BS.2088, same layout
constexpr std::uint32_t kIdWave = 0x45564157;  // "WAVE"
constexpr std::uint32_t kIdFmt = 0x20746D66;   // "fmt "
constexpr std::uint32_t kIdDs64 = 0x34367364;  // "ds64"
constexpr std::uint32_t kIdData = 0x61746164;  // "data"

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
// Size of a "ds64" chunk up to its table: RIFF size, data size and sample
// count (64 bits each) and the table length (32 bits).
constexpr std::uint32_t kDs64Size = 28;

// A 32-bit size field of 0xFFFFFFFF: not known when the file was written.
// For "data": the data run to the end of the input (written by recorders
// and by FFmpeg on a pipe), unless a "ds64" chunk gives the size.
constexpr std::uint32_t kSizeUnknown = 0xFFFFFFFFu;

// A byte count without end: copied or skipped up to the end of the input.
constexpr std::uint64_t kToEnd = UINT64_MAX;

// State of the AU stream being written.
struct StreamFormat {
  std::int32_t rate;      // rate in the AU header; -1 once another rate was met
  std::int32_t channels;  // channels in the AU header; -1 once another count
                          // was met; 0 while no AU header has been written
};

// An input being read, and where its current WAV file stands.
struct Input {
  std::FILE* file;
  // Bytes of the current WAV file read so far, from its form id on.
  std::uint64_t offset;
  // The offset at which the file ends by its form's size, 0 when unknown.
  std::uint64_t formEnd;
  // An RF64 or BW64 form: 32-bit size fields of 0xFFFFFFFF stand for the
  // 64-bit sizes of its "ds64" chunk.
  bool wide;
  // The data size that "ds64" gives, for the first "data" chunk; 0 when
  // there is none (also as FFmpeg writes it on a pipe: not known).
  std::uint64_t ds64Data;
  // Form id and size field of the next WAV file once the walk met them.
  std::uint32_t nextId;
  std::uint32_t nextSize;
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
int GetByte(Input& in) {
  int c = getc_unlocked(in.file);
  if (c != EOF) {
    ++in.offset;
  } else if (std::ferror(in.file)) {
    NoteInputError();
  }
  return c;
}

// Whether the input has ended or failed: a field read since is cut short.
bool InputEnded(const Input& in) { return inputFailed || std::feof(in.file); }

// Reads a little-endian 32-bit word byte by byte. A byte past the end of the
// input reads as -1 and is combined like any other, so a word cut short by
// the end of the input has its top bit set.
std::uint32_t WavGetLE32(Input& in) {
  std::uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    int c = GetByte(in);
    value |= static_cast<std::uint32_t>(c) << shift;
  }
  return value;
}

// Reads a little-endian 64-bit word (one cut short is checked by the caller).
std::uint64_t WavGetLE64(Input& in) {
  std::uint64_t low = WavGetLE32(in);
  return low | static_cast<std::uint64_t>(WavGetLE32(in)) << 32;
}

// Reads a little-endian 16-bit word: 0 to 65535, negative past the end.
std::int32_t WavGetLE16(Input& in) {
  int b0 = GetByte(in);
  int b1 = GetByte(in);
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
std::size_t PieceRead(Input& in, unsigned char* buffer, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    std::size_t ask = count - got < kStdioCallSize ? count - got : kStdioCallSize;
    std::size_t n = std::fread(buffer + got, 1, ask, in.file);
    got += n;
    if (n < ask) {
      if (std::ferror(in.file)) NoteInputError();
      break;
    }
  }
  in.offset += got;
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

// The next piece of a count of bytes: the count, but at most one buffer.
std::size_t PieceOf(std::uint64_t count) {
  return count < kPieceSize ? static_cast<std::size_t>(count) : kPieceSize;
}

// Reads and discards count bytes through the buffer. Returns false when the
// input ends (or fails) first.
bool SkipBytes(Input& in, unsigned char* buffer, std::uint64_t count) {
  while (count > 0) {
    std::size_t piece = PieceOf(count);
    if (PieceRead(in, buffer, piece) != piece) return false;
    count -= piece;
  }
  return true;
}

// After a chunk of odd size: skips its pad byte when it is 0. Any other byte
// is the first byte of the next chunk identifier (files that leave the pad
// out) and is put back; the end of the input is left to the next read.
void SkipPadByte(Input& in) {
  int c = GetByte(in);
  if (c > 0) {
    std::ungetc(c, in.file);
    --in.offset;
  }
}

// Skips the rest of a chunk of the given size after its first consumed
// bytes, with its pad byte. Returns false when the input ends first.
bool SkipChunkRest(Input& in, unsigned char* buffer, std::uint64_t size, std::uint64_t consumed) {
  if (!SkipBytes(in, buffer, size - consumed)) return false;
  if (size % 2 != 0) SkipPadByte(in);
  return true;
}

// Whether a chunk identifier is the form id that begins a WAV file.
bool IsFormId(std::uint32_t id) { return id == kIdRiff || id == kIdRf64 || id == kIdBw64; }

// Begins a WAV file whose form id and size field have been read.
void WavBeginForm(Input& in, std::uint32_t id, std::uint32_t size) {
  in.offset = 8;
  in.wide = id != kIdRiff;
  in.formEnd = size == kSizeUnknown ? 0 : 8 + static_cast<std::uint64_t>(size);
  in.ds64Data = 0;
}

// Reads a "ds64" chunk of the given size: its RIFF size stands in for a form
// size of 0xFFFFFFFF, its data size for the first "data" size of
// 0xFFFFFFFF; the sample count and the table of other sizes are skipped.
// Returns false for a chunk too short to hold them or cut short.
bool WavReadDs64(Input& in, unsigned char* buffer, std::uint32_t size) {
  if (size < kDs64Size) return false;
  std::uint64_t riffSize = WavGetLE64(in);
  std::uint64_t dataSize = WavGetLE64(in);
  if (!SkipChunkRest(in, buffer, size, 16)) return false;
  if (in.formEnd == 0 && riffSize != 0 && riffSize <= UINT64_MAX - 8) in.formEnd = riffSize + 8;
  in.ds64Data = dataSize;
  return true;
}

// Reads the fields of a WAVE_FORMAT_EXTENSIBLE format chunk after the bits
// per sample (the container size) and checks that they describe 16-bit PCM:
// extension size, valid bits (16, or 0 for "same as the container"),
// channel mask (ignored) and the PCM sub-format GUID.
bool WavReadExtension(Input& in, unsigned char* buffer) {
  if (WavGetLE16(in) < kExtensionSize) return false;
  std::int32_t validBits = WavGetLE16(in);
  if (validBits != 16 && validBits != 0) return false;
  WavGetLE32(in);  // channel mask
  if (PieceRead(in, buffer, sizeof kGuidPcm) != sizeof kGuidPcm) return false;
  return std::memcmp(buffer, kGuidPcm, sizeof kGuidPcm) == 0;
}

// Reads and checks the WAV header after the form id and size, up to the end
// of the format chunk, each field checked as soon as it is read. Chunks
// before the format chunk are skipped ("ds64" of an RF64 or BW64 form is
// read); sample data or a next file before it make the header invalid.
// Accepts a 16-byte PCM format chunk, a longer one with format tag 1 (its
// extra bytes skipped) and an extensible one holding 16-bit PCM. Writes the
// AU header for the first file and compares later files with it. Returns 0,
// or -1 on a failed check or a read error (inputFailed tells which).
int WavReadHeader(Input& in, StreamFormat* format, unsigned char* buffer) {
  if (WavGetLE32(in) != kIdWave) return -1;
  std::uint32_t fmtSize;
  for (;;) {
    std::uint32_t id = WavGetLE32(in);
    // The size as an unsigned count; one cut short by the end of the input
    // is caught here.
    std::uint32_t size = WavGetLE32(in);
    if (InputEnded(in)) return -1;
    if (id == kIdFmt) {
      fmtSize = size;
      break;
    }
    if (id == kIdData || IsFormId(id)) return -1;
    if (id == kIdDs64 && in.wide) {
      if (!WavReadDs64(in, buffer, size)) return -1;
    } else if (!SkipChunkRest(in, buffer, size, 0)) {
      return -1;
    }
  }
  if (fmtSize < 16) return -1;
  std::int32_t tag = WavGetLE16(in);
  if (tag != kTagPcm && !(tag == kTagExtensible && fmtSize >= kFmtSizeExtensible)) return -1;
  std::int32_t channels = WavGetLE16(in);
  // No channels (or a count cut short) cannot describe sample data, and 0
  // would also read as "no AU header written yet" for the next file.
  if (channels <= 0) return -1;
  std::int32_t rate = static_cast<std::int32_t>(WavGetLE32(in));
  WavGetLE32(in);  // byte rate
  WavGetLE16(in);  // block alignment
  if (WavGetLE16(in) != 16) return -1;
  std::uint32_t consumed = 16;
  if (tag == kTagExtensible) {
    if (!WavReadExtension(in, buffer)) return -1;
    consumed = kFmtSizeExtensible;
  }
  // Format chunk bytes that run past the end of the input fail here.
  if (!SkipChunkRest(in, buffer, fmtSize, consumed)) return -1;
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

// The byte count of a "data" chunk: count bytes, or with toEnd all bytes up
// to the end of the input.
struct DataSize {
  std::uint64_t count;
  bool toEnd;
};

// The byte count of a "data" chunk with the given size field. A size of
// 0xFFFFFFFF stands for the data size of "ds64" in an RF64 or BW64 form;
// without one it means data up to the end of the input. Only the first
// "data" chunk of a file takes the size of "ds64".
DataSize WavDataSize(Input& in, std::uint32_t size) {
  std::uint64_t ds64Data = in.ds64Data;
  in.ds64Data = 0;
  if (size != kSizeUnknown) return {size, false};
  if (in.wide && ds64Data != 0) return {ds64Data, false};
  return {0, true};
}

// What the chunk walk met.
enum class Walk {
  kData,     // a "data" chunk: the input stands on its first data byte
  kEnd,      // the end of the input, or a read error (inputFailed tells)
  kNextFile  // the form id of a next WAV file: its id and size are read
};

// Walks the chunks from the current position to the next "data" chunk and
// gives its byte count in *data; with skipData, "data" chunks are skipped as
// well. Other chunks are skipped by their declared size as an unsigned
// count, then their pad byte after an odd size. A form id where a chunk
// would begin starts the next WAV file. A chunk header cut short by the end
// of the input, or a skip that runs past it, ends the walk.
Walk WavFindData(Input& in, unsigned char* buffer, bool skipData, DataSize* data) {
  for (;;) {
    std::uint32_t id = WavGetLE32(in);
    std::uint32_t size = WavGetLE32(in);
    if (InputEnded(in)) return Walk::kEnd;
    if (IsFormId(id)) {
      in.nextId = id;
      in.nextSize = size;
      return Walk::kNextFile;
    }
    DataSize chunk = {size, false};
    if (id == kIdData) {
      chunk = WavDataSize(in, size);
      if (!skipData) {
        *data = chunk;
        return Walk::kData;
      }
    }
    if (chunk.toEnd) {
      SkipBytes(in, buffer, kToEnd);  // the rest of the input is that chunk
      return Walk::kEnd;
    }
    if (!SkipChunkRest(in, buffer, chunk.count, 0)) return Walk::kEnd;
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
  kDone,        // the chunk's bytes are copied
  kEnded,       // the input ended where a chunk of unknown length may end
  kNextFile,    // a chunk of unknown length ended where a next file begins
  kCutShort,    // the input ended inside the chunk: reported, the run ends
  kReadError,   // a read failed: the run ends
  kWriteError,  // a write to standard output failed: the run ends
};

// Copies count bytes (even, or kToEnd) of a data chunk to standard output,
// byte-swapped; the first `held` of them (fewer than a piece) are in the
// buffer already. When the input ends or fails first, writes what arrived
// (an odd last byte completed by a zero high byte); then an end of the input
// is kEnded with endIsNormal and is reported as kCutShort without it.
CopyEnd WavCopyData(Input& in, unsigned char* buffer, std::uint64_t count, bool endIsNormal,
                    std::size_t held) {
  while (count > 0) {
    std::size_t piece = PieceOf(count);
    std::size_t got = held + PieceRead(in, buffer + held, piece - held);
    held = 0;
    if (got < piece) {
      buffer[got] = 0;  // got < piece <= kPieceSize: inside the buffer
      if (got % 2 != 0) ++got;
      SwapBytePairs(buffer, got);
      if (got > 0 && !PieceWrite(buffer, got)) return CopyEnd::kWriteError;
      if (inputFailed) return CopyEnd::kReadError;
      if (endIsNormal) return CopyEnd::kEnded;
      Report("unexpected end of file\n");
      return CopyEnd::kCutShort;
    }
    SwapBytePairs(buffer, piece);
    if (!PieceWrite(buffer, piece)) return CopyEnd::kWriteError;
    if (count != kToEnd) count -= piece;
  }
  return CopyEnd::kDone;
}

// Copies a data chunk of unknown length: up to the end of the input, which
// is the normal end of the file. Where the form's size is known and ends
// an even count of bytes after the chunk's start, a next WAV file may begin
// there (WAV files one after another on one input): its form id ends the
// chunk; any other bytes are data like the rest.
CopyEnd WavCopyToEnd(Input& in, unsigned char* buffer) {
  std::size_t held = 0;
  if (in.formEnd != 0 && in.formEnd >= in.offset && (in.formEnd - in.offset) % 2 == 0) {
    CopyEnd end = WavCopyData(in, buffer, in.formEnd - in.offset, true, 0);
    if (end != CopyEnd::kDone) return end;
    held = PieceRead(in, buffer, 4);
    if (held == 4) {
      std::uint32_t id =
          static_cast<std::uint32_t>(buffer[0]) | static_cast<std::uint32_t>(buffer[1]) << 8 |
          static_cast<std::uint32_t>(buffer[2]) << 16 | static_cast<std::uint32_t>(buffer[3]) << 24;
      if (IsFormId(id)) {
        in.nextId = id;
        in.nextSize = WavGetLE32(in);
        return CopyEnd::kNextFile;
      }
    }
  }
  return WavCopyData(in, buffer, kToEnd, true, held);
}

// WavConvert's results besides an exit status.
constexpr int kGoOn = -1;        // the run goes on with the next input
constexpr int kReadFailed = -2;  // a read failed: report it, exit status 1
constexpr int kCutShort = -3;    // the input ended inside its sample data

// Converts one opened input: each WAV file on it, its header, then every
// data chunk in file order. Returns kGoOn, kReadFailed, kCutShort, or the
// exit status 1 of a rejected file. A failed write shows in outputErrno.
int WavConvert(Input& in, StreamFormat* format) {
  in.offset = 0;
  std::uint32_t id = WavGetLE32(in);
  if (inputFailed) return kReadFailed;
  if (!IsFormId(id)) {
    Report("invalid or unsupported wave file\n");
    return 1;
  }
  std::uint32_t formSize = WavGetLE32(in);
  for (;;) {
    WavBeginForm(in, id, formSize);
    if (WavReadHeader(in, format, pieceBuf) != 0) {
      if (inputFailed) return kReadFailed;
      Report("invalid or unsupported wave file\n");
      return 1;
    }
    DataSize data;
    Walk walk = WavFindData(in, pieceBuf, false, &data);
    if (inputFailed) return kReadFailed;
    if (walk != Walk::kData || (!data.toEnd && data.count == 0)) {
      Report("no data chunk found\n");
      return 1;
    }
    while (walk == Walk::kData) {
      if (!data.toEnd && data.count % 2 != 0) {
        FlushOutput();
        std::fprintf(stderr, "odd data chunk size: %" PRIu64 "\n", data.count);
        return 1;
      }
      CopyEnd end =
          data.toEnd ? WavCopyToEnd(in, pieceBuf) : WavCopyData(in, pieceBuf, data.count, false, 0);
      switch (end) {
        case CopyEnd::kDone:
          walk = WavFindData(in, pieceBuf, false, &data);
          // A data chunk of size 0 ends the file's sample data; the rest of
          // the file is walked only to find a next file.
          if (walk == Walk::kData && !data.toEnd && data.count == 0) {
            walk = WavFindData(in, pieceBuf, true, &data);
          }
          if (inputFailed) return kReadFailed;
          break;
        case CopyEnd::kNextFile:
          walk = Walk::kNextFile;
          break;
        case CopyEnd::kEnded:
        case CopyEnd::kWriteError:
          return kGoOn;
        case CopyEnd::kCutShort:
          return kCutShort;
        case CopyEnd::kReadError:
          return kReadFailed;
      }
    }
    if (walk == Walk::kEnd) return kGoOn;
    id = in.nextId;
    formSize = in.nextSize;
  }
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

// The program's name without its directory, for --version.
const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Ends a run that printed the answer to --help or --version on standard
// output: status 0, or 1 after reporting a failed write.
int EndInfo() {
  FlushOutput();
  return outputErrno != 0 ? ReportWriteError() : 0;
}

}  // namespace

int RifcatMain(int argc, char** argv, bool stdinClosed) {
  outputErrno = 0;
  if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(stderr, "usage: %s [wav-file(s)]\n", argv[0]);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: %s [wav-file(s)]\n", argv[0]);
    return EndInfo();
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s (%s) %s\n", BaseName(argv[0]), RIFCAT_PACKAGE, RIFCAT_VERSION);
    return EndInfo();
  }

  StreamFormat format = {0, 0};
  // Like cat, a run in which an input could not be opened (or was refused
  // as the output file) ends with status 1.
  bool openFailed = false;
  int status = 0;
  int numInput = argc > 1 ? argc - 1 : 1;
  for (int i = 0; i < numInput; ++i) {
    const char* name = argc > 1 ? argv[i + 1] : "-";
    Input in = {};
    if (std::strcmp(name, "-") == 0) {
      if (stdinClosed) {
        Report("standard input is closed\n");
        openFailed = true;
        continue;
      }
      in.file = stdin;
    } else {
      in.file = std::fopen(name, "rb");
      if (in.file == nullptr) {
        FlushOutput();
        std::fprintf(stderr, "could not open <%s>\n", name);
        openFailed = true;
        continue;
      }
      std::setvbuf(in.file, fileStreamBuf, _IOFBF, kStreamBufSize);
    }
    if (IsOutputFile(in.file)) {
      FlushOutput();
      if (in.file == stdin) {
        std::fputs("standard input is the output file\n", stderr);
      } else {
        std::fprintf(stderr, "input <%s> is the output file\n", name);
        std::fclose(in.file);
      }
      openFailed = true;
      continue;
    }
    inputFailed = false;
    int result = WavConvert(in, &format);
    if (result == kReadFailed) {
      FlushOutput();
      if (in.file == stdin) {
        std::fprintf(stderr, "read error on standard input: %s\n", std::strerror(inputErrno));
      } else {
        std::fprintf(stderr, "read error on <%s>: %s\n", name, std::strerror(inputErrno));
      }
    }
    if (in.file != stdin) std::fclose(in.file);
    if (outputErrno != 0) break;
    if (result == kReadFailed) {
      status = 1;
      break;
    }
    if (result == kCutShort) {
      // The run ends here: the inputs after this one are named, so that
      // none of them is left out without a word.
      if (i + 1 < numInput) {
        std::fputs("inputs not converted:", stderr);
        for (int k = i + 2; k < argc; ++k) std::fprintf(stderr, " <%s>", argv[k]);
        std::fputc('\n', stderr);
        status = 1;
      }
      break;
    }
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
