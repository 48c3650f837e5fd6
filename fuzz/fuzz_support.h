// Shared pieces of the fuzz targets: quiet standard streams, and inputs as
// real files or pipes. The targets call the layers that hand a fatal error
// back as a status; a MsgExit reached under the fuzzer ends the process and
// is a finding.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Messages of the code under test go nowhere: the stdio streams are pointed
// at /dev/null while descriptors 1 and 2 stay as they are, so the fuzzer's
// and the sanitizers' reports still arrive. FUZZ_VERBOSE keeps the messages.
inline void Quiet() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!std::getenv("FUZZ_VERBOSE")) {
    FILE* sink = std::fopen("/dev/null", "w");
    if (sink != nullptr) {
      stdout = sink;
      stderr = sink;
    }
  }
}

// Scratch files live in FUZZ_SCRATCH when it is set (fuzz/run.sh makes
// one folder for a run and removes it), else in memory where the system
// offers it.
inline const char* ScratchDir() {
  const char* dir = std::getenv("FUZZ_SCRATCH");
  if (dir != nullptr && *dir != '\0') return dir;
  return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

// The scratch files made so far, removed when the process exits normally
// (libFuzzer ends a run with exit; after a finding they stay for a look).
struct ScratchFiles {
  char names[8][4096];
  int count;
};
inline ScratchFiles scratchFiles;

inline void RemoveScratchFiles() {
  for (int k = 0; k < scratchFiles.count; ++k) unlink(scratchFiles.names[k]);
}

// A per-process scratch file name (at most eight a process).
inline std::string ScratchPath(const char* tag) {
  std::string path = std::string(ScratchDir()) + "/pcmfuzz-" + std::to_string(getpid()) + "-" + tag;
  if (scratchFiles.count == 0) std::atexit(RemoveScratchFiles);
  if (scratchFiles.count < 8 && path.size() < sizeof scratchFiles.names[0]) {
    path.copy(scratchFiles.names[scratchFiles.count], path.size());
    scratchFiles.names[scratchFiles.count][path.size()] = '\0';
    ++scratchFiles.count;
  }
  return path;
}

inline bool WriteAll(int fd, const std::uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline void WriteScratch(const std::string& path, const std::uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  WriteAll(fd, data, size);
  close(fd);
}

// A pipe already holding the bytes (at most 60000, below the pipe's
// capacity) and closed for writing: a non-repositionable input named by
// /dev/fd/N. Returns the read end, or -1.
inline int PipeWith(const std::uint8_t* data, size_t size, std::string* name) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  if (size > 60000) size = 60000;
  WriteAll(fds[1], data, size);
  close(fds[1]);
  *name = "/dev/fd/" + std::to_string(fds[0]);
  return fds[0];
}

// Reads a little-endian value from the front of the input, consuming it.
struct Reader {
  const std::uint8_t* data;
  size_t size;
  unsigned Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::uint32_t U32() {
    return Byte() | Byte() << 8 | Byte() << 16 | static_cast<std::uint32_t>(Byte()) << 24;
  }
};

}  // namespace fuzz
