// Captures what a call writes to standard output and standard error, at the
// file descriptor level, so the library's stdio traces and messages are
// seen exactly as a user would see them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "tempdir.h"

struct Captured {
  std::string out;
  std::string err;
};

namespace capture_detail {

inline std::string ReadAll(FILE* fp) {
  std::string text;
  std::rewind(fp);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
  std::fclose(fp);
  return text;
}

}  // namespace capture_detail

template <class F>
Captured Capture(F&& call) {
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* outFile = pcmtest::TempFile();
  FILE* errFile = pcmtest::TempFile();
  int savedOut = dup(1);
  int savedErr = dup(2);
  dup2(fileno(outFile), 1);
  dup2(fileno(errFile), 2);
  call();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  return {capture_detail::ReadAll(outFile), capture_detail::ReadAll(errFile)};
}
