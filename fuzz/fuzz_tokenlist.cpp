// Token lists cut from a string or read from an initialisation file, with
// fuzzed separator and comment sets. Every token must be non-empty, free of
// separators and, for files, of comment characters.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdline.h"
#include "fuzz_support.h"
#include "msg.h"

namespace {

// A character set from the input: a length byte (0 to 3) and that many bytes.
std::string TakeSet(fuzz::Reader& r) {
  std::string set;
  unsigned n = r.Byte() % 4;
  for (unsigned k = 0; k < n; ++k) {
    char c = static_cast<char>(r.Byte());
    if (c != '\0') set.push_back(c);
  }
  return set;
}

void CheckList(char** list, int count, const std::string& sepa, const std::string& com,
               bool fromFile) {
  if (list == nullptr) std::abort();
  for (int k = 0; k < count; ++k) {
    const char* token = list[k];
    if (token == nullptr || *token == '\0') std::abort();
    for (const char* p = token; *p; ++p) {
      if (sepa.find(*p) != std::string::npos) std::abort();
      if (fromFile && (com.find(*p) != std::string::npos || *p == '\n')) std::abort();
    }
  }
  if (list[count] != nullptr || count > 4095) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::Reader r{data, size};
  const bool fromFile = r.Byte() & 1;
  std::string sepa = TakeSet(r);
  std::string com = TakeSet(r);
  if (fromFile && sepa.empty()) sepa = " ";
  std::string text(reinterpret_cast<const char*>(r.data), r.size);

  // Fatal errors (too many tokens, a line or a file too long) come back as a
  // status, with nothing left allocated.
  int count = -1;
  MsgStatus status;
  char** list = nullptr;
  if (fromFile) {
    static const std::string path = fuzz::ScratchPath("tokens");
    fuzz::WriteScratch(path, r.data, r.size);
    list = CmdLineTryParseFile(path.c_str(), sepa.c_str(), com.c_str(), &count, &status);
  } else {
    list = CmdLineTryParseString(text.c_str(), sepa.c_str(), &count, &status);
  }
  if (status.Failed() != (list == nullptr)) std::abort();
  if (list != nullptr) CheckList(list, count, sepa, com, fromFile);
  CmdLineParseFree(list);
  return 0;
}
