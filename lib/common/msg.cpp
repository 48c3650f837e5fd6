#include "msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
const char* msgProgName = "<progname>";
MsgExitHandler msgExitHandler = nullptr;

// The caller's text and the line end after the prefix, then the flush; what
// the program wrote to standard output before has already left.
__attribute__((format(printf, 1, 0))) void MsgFinishLine(const char* format, va_list args) {
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}
}  // namespace

void MsgProgName(const char* progName) { msgProgName = progName; }

void MsgSetExitHandler(MsgExitHandler handler) { msgExitHandler = handler; }

void MsgWarning(const char* format, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: WARNING: ", msgProgName);
  va_list args;
  va_start(args, format);
  MsgFinishLine(format, args);
  va_end(args);
}

void MsgExit(int code, const char* format, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ERROR[%d]: ", msgProgName, code);
  va_list args;
  va_start(args, format);
  MsgFinishLine(format, args);
  va_end(args);
  if (msgExitHandler != nullptr) msgExitHandler(code);
  std::exit(code);
}
