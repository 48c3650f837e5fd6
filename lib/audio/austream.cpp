#include "austream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "auheader.h"
#include "aureport.h"
#include "austream_internal.h"
#include "interrupt.h"
#include "msg.h"
#include "vectorlevel.h"

namespace {

int auDebugLevel = 0;

constexpr int kAuBufferSize = 8192;
// Buffer of a named file in stream mode: large enough that the system is
// called once per 256 KiB, not once per few KiB.
constexpr size_t kAuFileBufferSize = 262144;

// Stream-mode transfers go through this fixed array in blocks instead of one
// locked character call per byte. The process is single-threaded; every
// stream shares it, and nothing is kept in it between calls.
constexpr std::int64_t kAuBlockBytes = 65536;
alignas(64) unsigned char auBlock[kAuBlockBytes];

bool AuIsStdName(const char* fileName) { return std::strcmp(fileName, "-") == 0; }

// read() and write() are retried when a signal interrupts them before any byte
// moved: that is neither the end of the input nor a failure. When the signal
// asks the run to stop (interrupt.h), the call returns -1 with EINTR instead.
ssize_t AuSysRead(int fd, void* buf, size_t n) {
  ssize_t r;
  do {
    r = read(fd, buf, n);
  } while (r < 0 && errno == EINTR && InterruptPending() == 0);
  return r;
}

ssize_t AuSysWrite(int fd, const void* buf, size_t n) {
  ssize_t r;
  do {
    r = write(fd, buf, n);
  } while (r < 0 && errno == EINTR && InterruptPending() == 0);
  return r;
}

// A transfer that ends early without a failure: one that would block, or one
// interrupted by a signal that stops the run.
bool AuWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// Keeps the system's error code of the first read error of an input.
void AuNoteReadError(AuStream* s, int err) {
  if (s->readError == 0) s->readError = err != 0 ? err : EIO;
}

int AuReadByte(AuStream* s) {
  if (s->fd < 0) {
    int c = getc_unlocked(s->file);
    if (c == EOF && std::ferror(s->file)) AuNoteReadError(s, errno);
    return c == EOF ? -1 : c;
  }
  unsigned char c;
  ssize_t r = AuSysRead(s->fd, &c, 1);
  if (r < 0) AuNoteReadError(s, errno);
  return r == 1 ? c : -1;
}

// The report of a read error, once per input, a failure for the exit status.
void AuReportReadError(AuStream* s, const char* who, AuReport* report) {
  AuWarn(report, 1, "%s: Can not read \"%s\": %s", who, s->name, std::strerror(s->readError));
}

// Reads numWords header words into bytes, byte by byte. A word the input
// ends in (its last byte missing) sets eof; it and every word after it read
// as four zero bytes.
void AuReadWords(AuStream* s, unsigned char* bytes, int numWords) {
  for (int w = 0; w < 4 * numWords; w += 4) {
    int c = 0;
    for (int k = 0; k < 4 && !s->eof; ++k) {
      c = AuReadByte(s);
      bytes[w + k] = static_cast<unsigned char>(c & 0xFF);
    }
    if (c == -1) s->eof = 1;
    if (s->eof) AuPutWord(bytes + w, 0);
  }
}

void AuSkipByte(AuStream* s) {
  if (s->eof) return;
  if (AuReadByte(s) == -1) s->eof = 1;
}

int AuWriteByte(AuStream* s, int byte) {
  if (s->fd < 0) {
    int r = putc_unlocked(byte, s->file);
    return r == EOF ? -1 : r;
  }
  unsigned char c = static_cast<unsigned char>(byte);
  return AuSysWrite(s->fd, &c, 1) == 1 ? c : -1;
}

// Writes numWords header words from bytes, byte by byte; a word whose last
// byte does not go out sets eof.
void AuWriteWords(AuStream* s, const unsigned char* bytes, int numWords) {
  for (int w = 0; w < 4 * numWords; w += 4) {
    int r = 0;
    for (int k = 0; k < 4; ++k) r = AuWriteByte(s, bytes[w + k]);
    if (r == -1) s->eof = 1;
  }
}

// Puts n values into out as file bytes (high byte first unless rawMode is 2).
void AuPutValues(unsigned char* out, const short* data, std::int64_t n, int rawMode) {
  if (rawMode == 2) {
    for (std::int64_t k = 0; k < n; ++k) {
      std::uint16_t v = static_cast<std::uint16_t>(data[k]);
      out[2 * k] = static_cast<unsigned char>(v & 0xFF);
      out[2 * k + 1] = static_cast<unsigned char>(v >> 8);
    }
  } else {
    for (std::int64_t k = 0; k < n; ++k) {
      std::uint16_t v = static_cast<std::uint16_t>(data[k]);
      out[2 * k] = static_cast<unsigned char>(v >> 8);
      out[2 * k + 1] = static_cast<unsigned char>(v & 0xFF);
    }
  }
}

// Byte pairs to values: plain loops the compiler vectorises, built for the
// baseline and, on processors that have it, for AVX2 (whole-number
// operations: the same values at every level).
VECTOR_INLINE void AuGetValuesLoop(short* data, const unsigned char* in, std::int64_t n,
                                   int rawMode) {
  if (rawMode == 2) {
    for (std::int64_t k = 0; k < n; ++k)
      data[k] = static_cast<short>(static_cast<std::uint16_t>(in[2 * k] | in[2 * k + 1] << 8));
  } else {
    for (std::int64_t k = 0; k < n; ++k)
      data[k] = static_cast<short>(static_cast<std::uint16_t>(in[2 * k] << 8 | in[2 * k + 1]));
  }
}

void AuGetValuesBase(short* data, const unsigned char* in, std::int64_t n, int rawMode) {
  AuGetValuesLoop(data, in, n, rawMode);
}

VECTOR_AVX2 void AuGetValuesAvx2(short* data, const unsigned char* in, std::int64_t n,
                                 int rawMode) {
  AuGetValuesLoop(data, in, n, rawMode);
}

void AuGetValues(short* data, const unsigned char* in, std::int64_t n, int rawMode) {
  if (VectorLevelInUse() == kVectorAvx2) {
    AuGetValuesAvx2(data, in, n, rawMode);
  } else {
    AuGetValuesBase(data, in, n, rawMode);
  }
}

// Values read as bytes into place, put into the host's order: every value's
// two bytes exchanged where the file's order (high byte first, low byte
// first with rawMode 2) is not the host's. Built as AuGetValues is.
VECTOR_INLINE void AuSwapLoop(std::uint16_t* v, std::int64_t n) {
  for (std::int64_t k = 0; k < n; ++k) v[k] = static_cast<std::uint16_t>(v[k] << 8 | v[k] >> 8);
}

void AuSwapBase(std::uint16_t* v, std::int64_t n) { AuSwapLoop(v, n); }

VECTOR_AVX2 void AuSwapAvx2(std::uint16_t* v, std::int64_t n) { AuSwapLoop(v, n); }

void AuValuesInPlace(short* data, std::int64_t n, int rawMode) {
  const bool highFirst = rawMode != 2;
  if (highFirst == (std::endian::native == std::endian::big)) return;
  auto* v = reinterpret_cast<std::uint16_t*>(data);
  if (VectorLevelInUse() == kVectorAvx2) {
    AuSwapAvx2(v, n);
  } else {
    AuSwapBase(v, n);
  }
}

// Offset at which the header of an output is written: 0 for a named file,
// possibly more for standard output redirected to a file that already holds
// data. -1 when the output cannot be repositioned or is in append mode,
// where a rewrite in place would land at the end instead.
std::int64_t AuOutputOffset(AuStream* s) {
  int fd = s->fd >= 0 ? s->fd : fileno(s->file);
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || (flags & O_APPEND) != 0) return -1;
  off_t at = s->fd >= 0 ? lseek(s->fd, 0, SEEK_CUR) : ftello(s->file);
  return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

// A fresh record, or null with the fatal condition in report when memory
// runs out.
AuStream* AuNewStream(int writeMode, int nonBlocking, const char* fileName, AuReport* report) {
  const char* noMemory = writeMode ? "AuOpenWriteNB: Can not allocate memory"
                                   : "AuOpenReadNB: Can not allocate memory";
  AuStream* s = static_cast<AuStream*>(std::malloc(sizeof(AuStream)));
  if (s == nullptr) {
    AuFatal(report, -1, noMemory);
    return nullptr;
  }
  s->name = strdup(fileName);
  if (s->name == nullptr) {
    std::free(s);
    AuFatal(report, -1, noMemory);
    return nullptr;
  }
  s->declaredBytes = -1;
  s->readError = 0;
  s->file = nullptr;
  s->fd = -1;
  s->currentSample = 0;
  s->eof = 0;
  s->writeMode = writeMode;
  s->rawMode = 0;
  s->buffer = nullptr;
  s->pendingByte = -1;
  s->fileBuffer = nullptr;
  s->headerOffset = -1;
  s->interrupted = 0;
  s->positionedFd = -1;
  s->positionedAt = -1;
  if (nonBlocking) {
    s->buffer = static_cast<unsigned char*>(std::malloc(kAuBufferSize));
    if (s->buffer == nullptr) {
      std::free(s->name);
      std::free(s);
      AuFatal(report, -1,
              writeMode ? "AuOpenWriteNB: Can not allocate buffer"
                        : "AuOpenReadNB: Can not allocate buffer");
      return nullptr;
    }
  }
  return s;
}

// Large stdio buffers for named files. A program keeps at most one input and
// one output open at a time, so two fixed buffers serve it without an
// allocation (and fresh pages) per file; any further file gets its own.
constexpr int kAuPooledBuffers = 2;
alignas(4096) unsigned char auPooledBuffer[kAuPooledBuffers][kAuFileBufferSize];
bool auPooledBufferUsed[kAuPooledBuffers];

unsigned char* AuTakeFileBuffer() {
  for (int k = 0; k < kAuPooledBuffers; ++k) {
    if (!auPooledBufferUsed[k]) {
      auPooledBufferUsed[k] = true;
      return auPooledBuffer[k];
    }
  }
  return static_cast<unsigned char*>(std::aligned_alloc(4096, kAuFileBufferSize));
}

void AuGiveFileBuffer(unsigned char* buffer) {
  for (int k = 0; k < kAuPooledBuffers; ++k) {
    if (buffer == auPooledBuffer[k]) {
      auPooledBufferUsed[k] = false;
      return;
    }
  }
  std::free(buffer);
}

// Gives a freshly opened named file a large buffer. Without the memory the
// file keeps the default buffer; nothing else changes.
void AuSetFileBuffer(AuStream* s) {
  s->fileBuffer = AuTakeFileBuffer();
  if (s->fileBuffer != nullptr &&
      setvbuf(s->file, reinterpret_cast<char*>(s->fileBuffer), _IOFBF, kAuFileBufferSize) != 0) {
    AuGiveFileBuffer(s->fileBuffer);
    s->fileBuffer = nullptr;
  }
}

// Releases the stream; its file, if any, is closed already.
void AuFree(AuStream* s) {
  if (s->fileBuffer != nullptr) AuGiveFileBuffer(s->fileBuffer);
  std::free(s->buffer);
  std::free(s->name);
  std::free(s);
}

// AuCountFromSize with its trace.
std::int64_t AuTracedCountFromSize(std::int64_t inputSize, std::int64_t headerSize) {
  if (auDebugLevel)
    std::fprintf(stderr, "AuOpenReadNB: calc numSample from filesize=%" PRId64 "\n", inputSize);
  return AuCountFromSize(inputSize, headerSize);
}

std::int64_t AuStreamRead(AuStream* s, short* data, std::int64_t numSample) {
  std::int64_t i = 0;
  // Once a signal asks the run to stop, nothing more is read: a read could
  // wait for input without end.
  while (i < numSample && !s->eof && InterruptPending() == 0) {
    std::int64_t want = numSample - i;
    if (want > kAuBlockBytes / 2) want = kAuBlockBytes / 2;
    errno = 0;
    size_t got = fread(auBlock, 1, static_cast<size_t>(2 * want), s->file);
    bool failed = got < static_cast<size_t>(2 * want) && std::ferror(s->file);
    // A signal that interrupted a read waiting for input is neither the end
    // nor a failure: the values so far are delivered, an odd byte goes back
    // for its partner, and a signal that stops the run ends the call.
    bool interrupted = failed && errno == EINTR;
    if (interrupted) {
      std::clearerr(s->file);
      if (got % 2 != 0) ungetc(auBlock[--got], s->file);
    } else if (failed) {
      AuNoteReadError(s, errno);
    }
    std::int64_t values = static_cast<std::int64_t>(got / 2);
    AuGetValues(data + i, auBlock, values, s->rawMode);
    i += values;
    if (interrupted) continue;
    // A short block means the input ended (or failed); an odd last byte
    // has no partner and is dropped.
    if (values < want) s->eof = 1;
  }
  return i;
}

std::int64_t AuDescriptorRead(AuStream* s, short* data, std::int64_t numSample) {
  std::int64_t i = 0;
  while (i < numSample && !s->eof) {
    std::int64_t n = 2 * (numSample - i);
    if (n > kAuBufferSize) n = kAuBufferSize;
    std::int64_t lead = 0;
    if (s->pendingByte != -1) {
      s->buffer[0] = static_cast<unsigned char>(s->pendingByte);
      lead = 1;
    }
    ssize_t r = AuSysRead(s->fd, s->buffer + lead, static_cast<size_t>(n - lead));
    if (r < 0 && AuWouldBlock()) break;
    if (r <= 0) {
      if (r < 0) AuNoteReadError(s, errno);
      s->eof = 1;
      s->pendingByte = -1;
      break;
    }
    std::int64_t m = r + lead;
    if (m % 2 != 0) {
      s->pendingByte = s->buffer[m - 1];
      --m;
    } else {
      s->pendingByte = -1;
    }
    AuGetValues(data + i, s->buffer, m / 2, s->rawMode);
    i += m / 2;
  }
  for (std::int64_t k = i; k < numSample; ++k) data[k] = 0;
  return i;
}

void AuStreamWrite(AuStream* s, const short* data, std::int64_t numSample) {
  std::int64_t i = 0;
  while (i < numSample) {
    std::int64_t n = numSample - i;
    if (n > kAuBlockBytes / 2) n = kAuBlockBytes / 2;
    AuPutValues(auBlock, data + i, n, s->rawMode);
    // Writing goes on after a failure; the failure is remembered in eof.
    errno = 0;
    if (fwrite(auBlock, 1, static_cast<size_t>(2 * n), s->file) != static_cast<size_t>(2 * n)) {
      // A write that waited for a stalled reader, interrupted by a signal
      // that stops the run: the output is left as it is, no failure.
      if (errno == EINTR && InterruptPending() != 0) {
        std::clearerr(s->file);
        s->interrupted = 1;
        return;
      }
      s->eof = 1;
    }
    i += n;
  }
}

std::int64_t AuDescriptorWrite(AuStream* s, const short* data, std::int64_t numSample) {
  std::int64_t i = 0;
  while ((i < numSample || s->pendingByte != -1) && !s->eof) {
    std::int64_t lead = 0;
    if (s->pendingByte != -1) {
      s->buffer[0] = static_cast<unsigned char>(s->pendingByte);
      lead = 1;
    }
    std::int64_t n = numSample - i;
    std::int64_t cap = (kAuBufferSize - lead) / 2;
    if (n > cap) n = cap;
    AuPutValues(s->buffer + lead, data + i, n, s->rawMode);
    ssize_t r = AuSysWrite(s->fd, s->buffer, static_cast<size_t>(lead + 2 * n));
    if (r < 0 && AuWouldBlock()) break;
    if (r <= 0) {
      s->eof = 1;
      break;
    }
    if (lead) s->pendingByte = -1;
    std::int64_t valueBytes = r - lead;
    std::int64_t counted = valueBytes / 2;
    if (valueBytes % 2 != 0) {
      // The high byte of this value went out; its low byte leads the next
      // transfer.
      s->pendingByte = s->buffer[r];
      ++counted;
    }
    i += counted;
  }
  return i;
}

}  // namespace

void AuInit(int debugLevel) {
  auDebugLevel = debugLevel;
  if (auDebugLevel) std::fprintf(stderr, "AuInit: debugLevel=%d\n", auDebugLevel);
}

void AuWarn(AuReport* report, int failure, const char* format, ...) {
  if (report->warning == nullptr) return;
  // Most lines fit the array; a longer one (a long file name) is formatted
  // whole into an allocated buffer, or cut to the array without the memory.
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  char* text = small;
  if (length >= static_cast<int>(sizeof small)) {
    char* whole = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (whole != nullptr) {
      std::vsnprintf(whole, static_cast<size_t>(length) + 1, format, again);
      text = whole;
    }
  }
  va_end(again);
  report->warning(report->context, length < 0 ? "" : text, failure);
  if (text != small) std::free(text);
}

void AuFatal(AuReport* report, int exitCode, const char* text) {
  if (report->fatal != nullptr) report->fatal(report->context, exitCode, text);
  report->status = kAuFatal;
  report->exitCode = exitCode;
  report->fatalText = text;
}

namespace {

void AuPrintWarning(void*, const char* text, int failure) {
  MsgWarning("%s", text);
  if (failure) MsgNoteFailure();
}

// The fatal end of the named operations, where the condition arises: the
// process ends with everything as it was at that moment.
[[noreturn]] void AuExitFatal(void*, int exitCode, const char* text) {
  MsgExit(exitCode, "%s", text);
}

}  // namespace

AuReport AuPrintingReport() {
  AuReport report = {};
  report.warning = AuPrintWarning;
  report.fatal = AuExitFatal;
  return report;
}

AuStream* AuOpenReadNBStatus(const char* fileName, int nonBlocking, int rawMode, int rawHeaderSize,
                             int* numChannel, float* fSample, std::int64_t* numSample, int* fdOut,
                             AuReport* report) {
  if (auDebugLevel) std::fprintf(stderr, "AuOpenReadNB: fileName=\"%s\"\n", fileName);
  AuStream* s = AuNewStream(0, nonBlocking, fileName, report);
  if (s == nullptr) return nullptr;
  bool isStd = AuIsStdName(fileName);
  std::int64_t inputSize = -1;
  if (nonBlocking) {
    s->fd = isStd ? 0 : open(fileName, O_RDONLY);
    if (s->fd < 0) {
      AuWarn(report, 0, "AuOpenReadNB: Can not open \"%s\"", fileName);
      AuFree(s);
      return nullptr;
    }
    off_t end = lseek(s->fd, 0, SEEK_END);
    if (end >= 0) {
      inputSize = static_cast<std::int64_t>(end);
      if (lseek(s->fd, 0, SEEK_SET) != 0) {
        AuWarn(report, 0, "AuOpenReadNB: Can not rewind \"%s\"", fileName);
        if (!isStd) close(s->fd);
        AuFree(s);
        return nullptr;
      }
    }
  } else {
    s->file = isStd ? stdin : std::fopen(fileName, "rb");
    if (s->file == nullptr) {
      AuWarn(report, 0, "AuOpenReadNB: Can not open \"%s\"", fileName);
      AuFree(s);
      return nullptr;
    }
    if (!isStd) AuSetFileBuffer(s);
    if (fseeko(s->file, 0, SEEK_END) == 0) {
      inputSize = static_cast<std::int64_t>(ftello(s->file));
      if (fseeko(s->file, 0, SEEK_SET) != 0) {
        AuWarn(report, 0, "AuOpenReadNB: Can not rewind \"%s\"", fileName);
        if (!isStd) std::fclose(s->file);
        AuFree(s);
        return nullptr;
      }
    }
  }
  s->rawMode = rawMode;

  std::int64_t count;
  if (rawMode == 0) {
    // The magic is checked before anything else is read.
    unsigned char bytes[kAuHeaderReadBytes];
    AuReadWords(s, bytes, 1);
    if (AuGetWord(bytes) != kAuMagic) {
      if (s->readError != 0) AuReportReadError(s, "AuOpenReadNB", report);
      AuWarn(report, 0, "AuOpenReadNB: Wrong magic string in \"%s\"", fileName);
      AuCloseStatus(s, report);
      return nullptr;
    }
    AuReadWords(s, bytes + 4, kAuHeaderReadBytes / 4 - 1);
    AuHeaderFields header = AuDecodeHeader(bytes);
    for (std::int64_t k = kAuHeaderReadBytes; k < header.headerSize && !s->eof; ++k) AuSkipByte(s);
    if (s->eof || !AuHeaderAccepted(header)) {
      if (s->readError != 0) AuReportReadError(s, "AuOpenReadNB", report);
      AuWarn(report, 0, "AuOpenReadNB: Unsupported audio format or header error in \"%s\"",
             fileName);
      AuCloseStatus(s, report);
      return nullptr;
    }
    *numChannel = header.channels;
    *fSample = static_cast<float>(header.sampleRate);
    if (header.dataSize >= 0) s->declaredBytes = header.dataSize;
    count = AuCountFromDataSize(header.dataSize);
    if (count < 0) count = AuTracedCountFromSize(inputSize, header.headerSize);
  } else {
    *numChannel = -1;
    *fSample = -1.0f;
    std::int64_t skipped = 0;
    for (; skipped < rawHeaderSize && !s->eof; ++skipped) AuSkipByte(s);
    if (s->readError != 0) AuReportReadError(s, "AuOpenReadNB", report);
    // The count starts after the bytes that were skipped; a size of 0 or
    // less skips nothing.
    count = AuTracedCountFromSize(inputSize, rawHeaderSize > 0 ? rawHeaderSize : 0);
  }
  *numSample = count;
  if (auDebugLevel)
    std::fprintf(stderr, "AuOpenReadNB: numChannel=%d fSample=%.1f numSample=%" PRId64 "\n",
                 *numChannel, static_cast<double>(*fSample), *numSample);
  if (nonBlocking) AuWarn(report, 0, "AuOpenReadNB: NONBLOCKING - Unsupported mode in WIN32!");
  if (fdOut != nullptr) *fdOut = s->fd;
  return s;
}

AuStream* AuOpenWriteNBStatus(const char* fileName, int nonBlocking, int rawMode, int numChannel,
                              float fSample, int* fdOut, AuReport* report) {
  if (auDebugLevel) {
    std::fprintf(stderr, "AuOpenWriteNB: fileName=\"%s\"\n", fileName);
    std::fprintf(stderr, "AuOpenWriteNB: numChannel=%d fSample=%.1f\n", numChannel,
                 static_cast<double>(fSample));
  }
  AuStream* s = AuNewStream(1, nonBlocking, fileName, report);
  if (s == nullptr) return nullptr;
  bool isStd = AuIsStdName(fileName);
  bool opened;
  if (nonBlocking) {
    s->fd = isStd ? 1 : open(fileName, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    opened = s->fd >= 0;
  } else {
    s->file = isStd ? stdout : std::fopen(fileName, "wb");
    opened = s->file != nullptr;
  }
  if (!opened) {
    AuWarn(report, 0, "AuOpenWriteNB: Can not open \"%s\"", fileName);
    AuFree(s);
    return nullptr;
  }
  if (!nonBlocking && !isStd) AuSetFileBuffer(s);
  s->rawMode = rawMode;
  if (rawMode == 0) {
    s->headerOffset = AuOutputOffset(s);
    unsigned char header[kAuHeaderWrittenBytes];
    AuEncodeHeader(numChannel, fSample, header);
    AuWriteWords(s, header, kAuHeaderWrittenBytes / 4);
    if (s->eof) {
      AuWarn(report, 1, "AuOpenWriteNB: Can not write to \"%s\"", fileName);
      AuCloseStatus(s, report);
      return nullptr;
    }
  }
  if (nonBlocking) AuWarn(report, 0, "AuOpenWriteNB: NONBLOCKING - Unsupported mode in WIN32!");
  if (fdOut != nullptr) *fdOut = s->fd;
  return s;
}

std::int64_t AuReadDataStatus(AuStream* stream, short* data, std::int64_t numSample,
                              AuReport* report) {
  if (auDebugLevel > 1) std::fprintf(stderr, "AuReadData: numSample=%" PRId64 "\n", numSample);
  if (stream->writeMode == 1) {
    AuFatal(report, 1, "AuReadData: stream not in read mode");
    return 0;
  }
  int wasEnded = stream->eof;
  std::int64_t i = stream->fd < 0 ? AuStreamRead(stream, data, numSample)
                                  : AuDescriptorRead(stream, data, numSample);
  stream->currentSample += i;
  if (stream->eof && !wasEnded) {
    if (stream->readError != 0) {
      AuReportReadError(stream, "AuReadData", report);
    } else if (stream->rawMode == 0 && stream->currentSample < stream->declaredBytes / 2) {
      AuWarn(report, 0, "AuReadData: \"%s\" ends after %" PRId64 " of %" PRId64 " data bytes",
             stream->name, 2 * stream->currentSample, stream->declaredBytes);
    }
  }
  return i;
}

std::int64_t AuWriteDataStatus(AuStream* stream, const short* data, std::int64_t numSample,
                               AuReport* report) {
  if (auDebugLevel > 1) std::fprintf(stderr, "AuWriteData: numSample=%" PRId64 "\n", numSample);
  if (stream->writeMode == 0) {
    AuFatal(report, 1, "AuWriteData: audio file not in write mode");
    return 0;
  }
  int wasFailed = stream->eof;
  std::int64_t i;
  if (stream->fd < 0) {
    AuStreamWrite(stream, data, numSample);
    i = numSample;
  } else {
    i = AuDescriptorWrite(stream, data, numSample);
  }
  stream->currentSample += i;
  // Repeated at the end of every call; the first failure of a stream counts
  // for the exit status.
  if (stream->eof) AuWarn(report, !wasFailed, "AuWriteDate: Can not write to au stream");
  return i;
}

void AuCloseStatus(AuStream* stream, AuReport* report) {
  if (auDebugLevel)
    std::fprintf(stderr, "AuClose: currentSample=%" PRId64 "\n", stream->currentSample);
  bool isStdStream = stream->fd < 0 ? (stream->file == stdin || stream->file == stdout)
                                    : (stream->fd == 0 || stream->fd == 1);
  int wasFailed = stream->eof;
  errno = 0;
  if (stream->rawMode == 0 && stream->writeMode == 1 && stream->headerOffset >= 0) {
    off_t at = static_cast<off_t>(stream->headerOffset + kAuDataSizeOffset);
    bool repositioned = stream->fd < 0 ? fseeko(stream->file, at, SEEK_SET) == 0
                                       : lseek(stream->fd, at, SEEK_SET) == at;
    if (repositioned) {
      unsigned char word[4];
      AuPutWord(word, AuDataSizeWord(stream->currentSample));
      AuWriteWords(stream, word, 1);
      if (auDebugLevel) std::fprintf(stderr, "AuClose: fixing numSample in header\n");
      // Standard output stays open: later output goes after the data.
      if (stream->fd < 0)
        fseeko(stream->file, 0, SEEK_END);
      else
        lseek(stream->fd, 0, SEEK_END);
    }
  }
  // The reason of a failure while the header was fixed (repositioning
  // writes out the buffer first), if any.
  int err = errno;
  // Bytes still buffered for an output leave here, and closing may fail too:
  // a failure that shows only now gets one line naming the file.
  bool failed = stream->eof != 0;
  if (stream->interrupted) {
    // The buffered bytes would wait for the stalled reader again: they are
    // dropped (the descriptor goes first, so fclose cannot write them).
    if (!isStdStream) {
      close(fileno(stream->file));
      std::fclose(stream->file);
    }
  } else if (stream->fd < 0) {
    errno = 0;
    if (stream->writeMode == 1 && (std::fflush(stream->file) != 0 || std::ferror(stream->file))) {
      if (errno != 0) err = errno;
      failed = true;
    }
    errno = 0;
    if (!isStdStream && std::fclose(stream->file) != 0 && !failed) {
      err = errno;
      failed = true;
    }
  } else if (!isStdStream) {
    errno = 0;
    if (close(stream->fd) != 0 && !failed) {
      err = errno;
      failed = true;
    }
  }
  if (stream->writeMode == 1 && failed && !wasFailed) {
    if (err != 0)
      AuWarn(report, 1, "AuClose: Can not write to \"%s\": %s", stream->name, std::strerror(err));
    else
      AuWarn(report, 1, "AuClose: Can not write to \"%s\"", stream->name);
  }
  AuFree(stream);
}

void AuAbandon(AuStream* stream) {
  if (stream->fd < 0) {
    if (stream->file != stdin && stream->file != stdout) std::fclose(stream->file);
  } else if (stream->fd != 0 && stream->fd != 1) {
    close(stream->fd);
  }
  AuFree(stream);
}

AuStream* AuOpenReadNB(const char* fileName, int nonBlocking, int rawMode, int rawHeaderSize,
                       int* numChannel, float* fSample, std::int64_t* numSample, int* fdOut) {
  AuReport report = AuPrintingReport();
  return AuOpenReadNBStatus(fileName, nonBlocking, rawMode, rawHeaderSize, numChannel, fSample,
                            numSample, fdOut, &report);
}

AuStream* AuOpenWriteNB(const char* fileName, int nonBlocking, int rawMode, int numChannel,
                        float fSample, int* fdOut) {
  AuReport report = AuPrintingReport();
  return AuOpenWriteNBStatus(fileName, nonBlocking, rawMode, numChannel, fSample, fdOut, &report);
}

std::int64_t AuReadData(AuStream* stream, short* data, std::int64_t numSample) {
  AuReport report = AuPrintingReport();
  return AuReadDataStatus(stream, data, numSample, &report);
}

std::int64_t AuWriteData(AuStream* stream, const short* data, std::int64_t numSample) {
  AuReport report = AuPrintingReport();
  return AuWriteDataStatus(stream, data, numSample, &report);
}

void AuClose(AuStream* stream) {
  AuReport report = AuPrintingReport();
  AuCloseStatus(stream, &report);
}

int AuEnded(const AuStream* stream) { return stream->eof; }

std::int64_t AuGetCurrentSample(const AuStream* stream) { return stream->currentSample; }

std::int64_t AuPositionedValues(AuStream* stream) {
  stream->positionedFd = -1;
  stream->positionedAt = -1;
  if (stream->writeMode != 0 || stream->fd >= 0 || stream->eof || auDebugLevel > 1) return -1;
  int fd = fileno(stream->file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  off_t at = ftello(stream->file);
  if (at < 0 || st.st_size < at) return -1;
  stream->positionedFd = fd;
  stream->positionedAt = at;
  return (st.st_size - at) / 2;
}

std::int64_t AuReadValuesAt(const AuStream* stream, std::int64_t at, short* data,
                            std::int64_t numSample, int* error) {
  *error = 0;
  if (stream->positionedFd < 0 || at < 0 || numSample <= 0) return 0;
  // Offsets beyond what a file can hold (and their byte counts) fail as
  // the system would fail them, without overflowing.
  constexpr std::int64_t kFar = INT64_MAX / 4;
  if (at > kFar || numSample > kFar) {
    *error = EINVAL;
    return 0;
  }
  auto* bytes = reinterpret_cast<unsigned char*>(data);
  const std::int64_t want = 2 * numSample;
  const off_t from = static_cast<off_t>(stream->positionedAt + 2 * at);
  std::int64_t got = 0;
  while (got < want) {
    ssize_t r = pread(stream->positionedFd, bytes + got, static_cast<size_t>(want - got),
                      from + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) *error = errno != 0 ? errno : EIO;
    if (r <= 0) break;
    got += r;
  }
  AuValuesInPlace(data, got / 2, stream->rawMode);
  return got / 2;
}

void AuPassValuesStatus(AuStream* stream, std::int64_t numSample, AuReport* report) {
  if (stream->positionedFd < 0) return;
  const off_t to = static_cast<off_t>(stream->positionedAt + 2 * (numSample > 0 ? numSample : 0));
  stream->positionedFd = -1;
  stream->positionedAt = -1;
  if (fseeko(stream->file, to, SEEK_SET) != 0) {
    AuNoteReadError(stream, errno);
    stream->eof = 1;
    AuReportReadError(stream, "AuReadData", report);
    return;
  }
  if (numSample > 0) stream->currentSample += numSample;
}

AuStream* AuOpenRead(const char* fileName, int* numChannel, float* fSample,
                     std::int64_t* numSample) {
  return AuOpenReadNB(fileName, 0, 0, 0, numChannel, fSample, numSample, nullptr);
}

AuStream* AuOpenWrite(const char* fileName, int numChannel, float fSample) {
  return AuOpenWriteNB(fileName, 0, 0, numChannel, fSample, nullptr);
}
