// Body of the command-line fuzz targets: tokens from the input (separated
// by zero bytes) evaluated against one program's own tables in the mode the
// first byte selects, the usage text of those tables, and ComposeFileName
// on the tokens with fuzzed buffer lengths (buffers of exactly that size).
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmdline.h"
#include "fuzz_support.h"
#include "msg.h"

namespace fuzz {

inline int FuzzCommandLine(const std::uint8_t* data, size_t size, const char* program,
                           const CmdLineArgDesc* argDesc, const CmdLineSwitchDesc* switchDesc) {
  Quiet();
  Reader r{data, size};
  const unsigned flags = r.Byte();
  const unsigned mode = flags % 3;  // 0 command line, 1 argument list, 2 token list
  CmdLineInit((flags >> 2) & 3);

  std::vector<char> text(r.data, r.data + r.size);
  text.push_back('\0');
  std::vector<char*> tokens;
  // The program name stays the message prefix after the call (MsgProgName
  // keeps the pointer), so its text outlives it.
  static std::string name;
  name = std::string(program) + ".exe";
  if (mode == 0) tokens.push_back(name.data());
  for (size_t pos = 0; pos < text.size() && tokens.size() < 5000;) {
    tokens.push_back(text.data() + pos);
    pos += std::strlen(text.data() + pos) + 1;
  }

  char* progName = nullptr;
  const int argc = static_cast<int>(tokens.size());
  MsgStatus status;
  int result = CmdLineTryEval(argc, tokens.data(), mode == 2 ? nullptr : argDesc, switchDesc, 1,
                              mode == 0 ? &progName : nullptr, &status);
  // The one fatal error is running out of memory for the index list.
  if (result < 0) {
    if (!status.Failed()) std::abort();
    return 0;
  }
  // --help and --version are results of command-line mode only.
  if (result < 0 || result > (mode == 0 ? kCmdLineVersion : 2)) std::abort();
  if (mode == 0 && std::strcmp(progName, program) != 0) std::abort();
  if (result == 0 && mode != 2) CmdLineEvalFree(argDesc);
  if (flags & 0x40)
    CmdLineUsage(mode == 0 ? progName : nullptr, mode == 2 ? nullptr : argDesc, switchDesc, stderr);

  // File names from the tokens; the lengths come from the flags and the
  // token count, so they reach both sides of every limit.
  for (int k = (mode == 0 ? 1 : 0); k + 1 < argc && k < 64; ++k) {
    const char* in = tokens[static_cast<size_t>(k)];
    const char* other = tokens[static_cast<size_t>(k + 1)];
    unsigned len =
        static_cast<unsigned>((std::strlen(in) + std::strlen(other) + k * 7 + (flags >> 4)) % 300);
    char* buf = static_cast<char*>(std::malloc(len == 0 ? 1 : len));
    int forceDef = (k + static_cast<int>(flags)) & 1;
    int rc = ComposeFileName(in, forceDef, (k & 2) ? other : nullptr, (k & 4) ? nullptr : other,
                             buf, len);
    if (rc == 0 && (len == 0 || std::strlen(buf) >= len)) std::abort();
    std::free(buf);
  }
  return 0;
}

}  // namespace fuzz
