#include "tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace pcmtest {

TempDir::TempDir() {
  char templ[] = "/tmp/pcmtest-dir-XXXXXX";
  if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace pcmtest
