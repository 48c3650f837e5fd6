// Shared pieces of the audio library tests: real pipes fed by a forked
// child, open-descriptor counts, captured warning text.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "austream.h"

namespace audiotest {

// An AuReport of the status-returning layer that keeps every warning line
// with its failure flag, as "<text>|<failure>".
struct Collected {
  std::vector<std::string> lines;
  AuReport report = {};
  Collected() {
    report.warning = [](void* context, const char* text, int failure) {
      static_cast<Collected*>(context)->lines.push_back(std::string(text) + "|" +
                                                        std::to_string(failure));
    };
    report.context = this;
  }
  Collected(const Collected&) = delete;
  Collected& operator=(const Collected&) = delete;
};

// The warning prefix: the tests do not set a program name.
inline std::string Warning(const std::string& text) {
  return "<progname>: WARNING: " + text + "\n";
}

inline int OpenFdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

inline void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) _exit(9);
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// A real pipe: a forked child writes data into it, in pieces of the given
// sizes (cycled) with a pause after each, then ends. path() names the read
// end for the openers ("/dev/fd/N").
class FedPipe {
 public:
  explicit FedPipe(const std::string& data, std::vector<size_t> pieces = {}, int pauseMicros = 0) {
    int fds[2];
    if (pipe(fds) != 0) _exit(9);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      size_t at = 0;
      for (size_t k = 0; at < data.size(); ++k) {
        size_t n = pieces.empty() ? data.size() - at : pieces[k % pieces.size()];
        if (n > data.size() - at) n = data.size() - at;
        WriteAll(fds[1], data.data() + at, n);
        at += n;
        if (pauseMicros > 0) usleep(static_cast<useconds_t>(pauseMicros));
      }
      _exit(0);
    }
    close(fds[1]);
    fd_ = fds[0];
  }
  ~FedPipe() {
    close(fd_);
    int status;
    waitpid(pid_, &status, 0);
  }
  FedPipe(const FedPipe&) = delete;
  FedPipe& operator=(const FedPipe&) = delete;
  std::string path() const { return "/dev/fd/" + std::to_string(fd_); }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// Values k * 37 - 20000 (wrapping in 16 bits): distinct high and low bytes.
inline std::vector<std::int16_t> Ramp(size_t n) {
  std::vector<std::int16_t> v(n);
  for (size_t k = 0; k < n; ++k)
    v[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(k * 37 + 45536));
  return v;
}

}  // namespace audiotest
