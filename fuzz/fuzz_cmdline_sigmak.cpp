// sigmak's command-line tables under the fuzzer: the tables the program
// evaluates, linked from the program itself.
#include "fuzz_cmdline.h"
#include "sigmak.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  return fuzz::FuzzCommandLine(data, size, "sigmak", kSigmakArgs, kSigmakSwitches);
}
