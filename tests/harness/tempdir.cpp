#include "tempdir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace pcmtest {

std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

namespace {

// TempRoot() + "/" + stem + "XXXXXX" as a writable buffer for mkstemp/mkdtemp.
std::vector<char> Template(const char* stem) {
  std::string name = TempRoot() + "/" + stem + "XXXXXX";
  return std::vector<char>(name.c_str(), name.c_str() + name.size() + 1);
}

}  // namespace

FILE* TempFile() {
  std::vector<char> name = Template("pcmtest-");
  int fd = mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed in " + TempRoot());
  unlink(name.data());
  FILE* fp = fdopen(fd, "w+");
  if (fp == nullptr) throw std::runtime_error("fdopen failed");
  return fp;
}

TempDir::TempDir() {
  std::vector<char> name = Template("pcmtest-dir-");
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + TempRoot());
  path_ = name.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace pcmtest
