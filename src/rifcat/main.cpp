// rifcat's entry point: standard descriptors made safe, fixed stdio buffers
// for the standard streams, so that each piece costs a copy rather than a
// system call, then the run and the close of standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "rifcat.h"

namespace {
constexpr std::size_t kStreamBufSize = 65536;
char stdinStreamBuf[kStreamBufSize];
char stdoutStreamBuf[kStreamBufSize];

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no input file is opened on a standard descriptor. Standard output is
// opened for reading only: writing to it fails as on the closed descriptor,
// and the run reports that instead of dropping its output without a word.
// Returns whether standard input was closed.
bool OpenStandardDescriptors() {
  bool stdinClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 0) stdinClosed = true;
    // open() returns the lowest free descriptor, which is fd.
    int got = open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    if (got != fd) {
      if (got >= 0) close(got);
      _exit(1);
    }
  }
  return stdinClosed;
}
}  // namespace

int main(int argc, char** argv) {
  const bool stdinClosed = OpenStandardDescriptors();
  std::setvbuf(stdin, stdinStreamBuf, _IOFBF, kStreamBufSize);
  std::setvbuf(stdout, stdoutStreamBuf, _IOFBF, kStreamBufSize);
  return RifcatCloseOutput(RifcatMain(argc, argv, stdinClosed));
}
