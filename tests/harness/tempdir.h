// A fresh temporary directory, removed with everything in it at the end.
#pragma once

#include <cstdio>
#include <string>

namespace pcmtest {

// Where temporary files go: $TMPDIR when set and not empty, else /tmp.
std::string TempRoot();

// An anonymous temporary file under TempRoot(), open for update, already
// unlinked (std::tmpfile() always uses /tmp).
FILE* TempFile();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace pcmtest
