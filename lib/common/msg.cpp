#include "msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
const char* msgProgName = "<progname>";
MsgExitHandler msgExitHandler = nullptr;
}  // namespace

void MsgProgName(const char* progName) { msgProgName = progName; }

void MsgSetExitHandler(MsgExitHandler handler) { msgExitHandler = handler; }

void MsgWarning(const char* format, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: WARNING: ", msgProgName);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void MsgExit(int code, const char* format, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ERROR[%d]: ", msgProgName, code);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  if (msgExitHandler != nullptr) msgExitHandler(code);
  std::exit(code);
}
