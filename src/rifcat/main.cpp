// rifcat's entry point: fixed stdio buffers for the standard streams, so
// that each piece costs a copy rather than a system call, then the run.
#include <cstdio>

#include "rifcat.h"

namespace {
constexpr std::size_t kStreamBufSize = 65536;
char stdinStreamBuf[kStreamBufSize];
char stdoutStreamBuf[kStreamBufSize];
}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdin, stdinStreamBuf, _IOFBF, kStreamBufSize);
  std::setvbuf(stdout, stdoutStreamBuf, _IOFBF, kStreamBufSize);
  return RifcatMain(argc, argv);
}
