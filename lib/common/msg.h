// Program messages: one warning or error line on standard error, with the
// program name in front. Shared by the library and the programs built on it.
//
// Process-wide state, all of it about the one process and its standard
// streams: the program name (MsgProgName), the failure count
// (MsgNoteFailure, which decides the exit status), which standard
// descriptors were found closed (MsgEnsureStdFds), the first write error
// seen on standard output and the line hook (MsgSetLineHook).
#pragma once

#include <cstdarg>

// Sets the program name that starts every message line. The pointer is kept,
// not the text: the caller keeps the text alive until the process ends.
void MsgProgName(const char* progName);

// Prints "<prog>: WARNING: <text>\n" on standard error after flushing
// standard output, and returns.
void MsgWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "<prog>: ERROR[<code>]: <text>\n" on standard error after flushing
// standard output, and ends the process through exit(code).
[[noreturn]] void MsgExit(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A failure that a function hands back to its caller instead of ending the
// process: the code and the text of the error line MsgExit would print. The
// named entry points of the library and the programs turn it into that line
// (MsgExitOn); a harness reads it instead. A code of 0 is no failure.
class MsgStatus {
 public:
  MsgStatus() = default;
  MsgStatus(const MsgStatus& other) { CopyFrom(other); }
  MsgStatus(MsgStatus&& other) noexcept { MoveFrom(&other); }
  MsgStatus& operator=(const MsgStatus& other);
  MsgStatus& operator=(MsgStatus&& other) noexcept;
  ~MsgStatus();
  // A failure with code (not 0) and the formatted text.
  static MsgStatus Fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
  static MsgStatus FailV(int code, const char* format, va_list args)
      __attribute__((format(printf, 2, 0)));

  bool Failed() const { return code_ != 0; }
  int Code() const { return code_; }
  const char* Text() const { return long_ != nullptr ? long_ : short_; }

 private:
  void CopyFrom(const MsgStatus& other);
  void MoveFrom(MsgStatus* other);

  int code_ = 0;
  // Most texts fit here, so that a failure to allocate can still be told;
  // a longer one is allocated (and cut to this length where that fails).
  char short_[200] = "";
  char* long_ = nullptr;
};

// Sets *status to a failure with code (not 0) and the formatted text, and
// returns code: "return MsgFail(status, 1, ...)" hands a fatal error back.
int MsgFail(MsgStatus* status, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Ends the process as MsgExit(status.Code(), ...) with the status's text,
// byte for byte the same line, when status is a failure; returns otherwise.
void MsgExitOn(const MsgStatus& status);

// Makes sure descriptors 0, 1 and 2 are open, opening /dev/null on each that
// is closed, so that no file a program opens later lands on a standard
// descriptor. Standard input and output are opened for reading only: a write
// to a closed standard output still fails and is reported (as cat does),
// instead of vanishing; standard error is opened for writing. Called first
// thing in a program. When /dev/null cannot be opened the process ends with
// status 1 (no message: standard error may be the descriptor missing).
void MsgEnsureStdFds(void);

// Whether standard descriptor fd (0, 1 or 2) was closed when MsgEnsureStdFds
// ran (and now reads /dev/null): a program that would read standard input
// then refuses, instead of reading it as empty. 0 when it was open, or when
// MsgEnsureStdFds has not run.
int MsgStdFdWasClosed(int fd);

// Records that a failure was reported (the message is printed already) from
// which the program goes on: a write that failed, a read error. The run must
// end with a non-zero exit status.
void MsgNoteFailure(void);

// Number of failures recorded by MsgNoteFailure so far.
int MsgFailureCount(void);

// Flushes standard output. Returns 0 when everything written to it so far
// has left, -1 when a write failed (now or earlier); the system's error text
// of the first failure seen here is kept for MsgExitStatus.
int MsgFlushStdout(void);

// The exit status of a run that reached its end: flushes standard output
// first (MsgFlushStdout). If that fails, or a write to standard output failed
// earlier, and no failure was recorded yet, prints "<prog>: ERROR[1]: write
// error on standard output: <system error text>" on standard error (without
// the text when the failed write happened inside the standard library's
// buffering, where its error is not seen) and records one. Returns 1 when any
// failure was recorded, else 0.
int MsgExitStatus(void);

// The end of a program that returns from main with status: MsgExitStatus
// (its flush and message), then closes standard output and checks that close
// too, since some failures show only there (a file system that reports a
// write error at close). When the close fails and no failure was recorded
// yet, prints "<prog>: ERROR[1]: write error on standard output: <system
// error text>" and records one. Returns status, or 1 when it was 0 and a
// failure was recorded. Nothing may be written to standard output after.
int MsgCloseStdout(int status);

// A function called before every message line of this module is written to
// standard error (a progress line erases itself there); null for none.
void MsgSetLineHook(void (*hook)(void));

// Prints "<prog>: <text>\n" on standard error, without flushing standard
// output first: usable when standard output may be a stalled pipe.
void MsgLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
