#include "msg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const char* msgProgName = "<progname>";
void (*msgLineHook)(void) = nullptr;
int msgFailureCount = 0;
// errno of the first failed flush of standard output, 0 when none was seen.
int stdoutErrno = 0;
// Bit fd set for each standard descriptor that MsgEnsureStdFds found closed.
unsigned closedStdFds = 0;

// The caller's text and the line end after the prefix, then the flush; what
// the program wrote to standard output before has already left.
__attribute__((format(printf, 1, 0))) void MsgFinishLine(const char* format, va_list args) {
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// An error line: "<prog>: ERROR[<code>]: " and the caller's text.
__attribute__((format(printf, 2, 0))) void MsgErrorLine(int code, const char* format,
                                                        va_list args) {
  if (msgLineHook != nullptr) msgLineHook();
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ERROR[%d]: ", msgProgName, code);
  MsgFinishLine(format, args);
}

__attribute__((format(printf, 2, 3))) void MsgError(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  MsgErrorLine(code, format, args);
  va_end(args);
}
}  // namespace

void MsgProgName(const char* progName) { msgProgName = progName; }

void MsgWarning(const char* format, ...) {
  if (msgLineHook != nullptr) msgLineHook();
  std::fflush(stdout);
  std::fprintf(stderr, "%s: WARNING: ", msgProgName);
  va_list args;
  va_start(args, format);
  MsgFinishLine(format, args);
  va_end(args);
}

void MsgExit(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  MsgErrorLine(code, format, args);
  va_end(args);
  std::exit(code);
}

MsgStatus::~MsgStatus() { std::free(long_); }

void MsgStatus::CopyFrom(const MsgStatus& other) {
  code_ = other.code_;
  std::memcpy(short_, other.short_, sizeof short_);
  long_ = nullptr;
  if (other.long_ != nullptr) {
    const size_t size = std::strlen(other.long_) + 1;
    long_ = static_cast<char*>(std::malloc(size));
    if (long_ != nullptr) std::memcpy(long_, other.long_, size);
  }
}

void MsgStatus::MoveFrom(MsgStatus* other) {
  code_ = other->code_;
  std::memcpy(short_, other->short_, sizeof short_);
  long_ = other->long_;
  other->long_ = nullptr;
}

MsgStatus& MsgStatus::operator=(const MsgStatus& other) {
  if (this != &other) {
    std::free(long_);
    CopyFrom(other);
  }
  return *this;
}

MsgStatus& MsgStatus::operator=(MsgStatus&& other) noexcept {
  if (this != &other) {
    std::free(long_);
    MoveFrom(&other);
  }
  return *this;
}

MsgStatus MsgStatus::FailV(int code, const char* format, va_list args) {
  MsgStatus status;
  status.code_ = code;
  va_list again;
  va_copy(again, args);
  int len = std::vsnprintf(status.short_, sizeof status.short_, format, args);
  if (len >= static_cast<int>(sizeof status.short_)) {
    status.long_ = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
    if (status.long_ != nullptr)
      std::vsnprintf(status.long_, static_cast<size_t>(len) + 1, format, again);
  }
  va_end(again);
  return status;
}

MsgStatus MsgStatus::Fail(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  MsgStatus status = FailV(code, format, args);
  va_end(args);
  return status;
}

int MsgFail(MsgStatus* status, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  *status = MsgStatus::FailV(code, format, args);
  va_end(args);
  return code;
}

void MsgExitOn(const MsgStatus& status) {
  if (status.Failed()) MsgExit(status.Code(), "%s", status.Text());
}

void MsgEnsureStdFds(void) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open, so open() takes exactly this one.
    int got = open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    if (got != fd) std::exit(1);
    closedStdFds |= 1u << fd;
  }
}

int MsgStdFdWasClosed(int fd) {
  return fd >= 0 && fd <= 2 && (closedStdFds & (1u << fd)) != 0 ? 1 : 0;
}

// Saturates, so that a harness noting failures without end never overflows.
void MsgNoteFailure(void) {
  if (msgFailureCount < INT_MAX) ++msgFailureCount;
}

int MsgFailureCount(void) { return msgFailureCount; }

int MsgFlushStdout(void) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  if (stdoutErrno == 0) stdoutErrno = errno;
  return -1;
}

int MsgExitStatus(void) {
  if (MsgFlushStdout() != 0 && msgFailureCount == 0) {
    if (stdoutErrno != 0) {
      MsgError(1, "write error on standard output: %s", std::strerror(stdoutErrno));
    } else {
      MsgError(1, "write error on standard output");
    }
    MsgNoteFailure();
  }
  return msgFailureCount != 0 ? 1 : 0;
}

int MsgCloseStdout(int status) {
  // A failed flush is reported as MsgExitStatus reports it, and only once.
  if (MsgExitStatus() != 0 && status == 0) status = 1;
  errno = 0;
  if (std::fclose(stdout) != 0 && msgFailureCount == 0) {
    if (errno != 0) {
      MsgError(1, "write error on standard output: %s", std::strerror(errno));
    } else {
      MsgError(1, "write error on standard output");
    }
    MsgNoteFailure();
    return 1;
  }
  return status;
}

void MsgSetLineHook(void (*hook)(void)) { msgLineHook = hook; }

void MsgLine(const char* format, ...) {
  if (msgLineHook != nullptr) msgLineHook();
  std::fprintf(stderr, "%s: ", msgProgName);
  va_list args;
  va_start(args, format);
  MsgFinishLine(format, args);
  va_end(args);
}
