// ditra's command-line tables under the fuzzer: the tables the program
// evaluates, linked from the program itself.
#include "ditra.h"
#include "fuzz_cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  return fuzz::FuzzCommandLine(data, size, "ditra", kDitraArgs, kDitraSwitches);
}
