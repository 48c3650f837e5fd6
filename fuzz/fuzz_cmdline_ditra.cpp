// ditra's command-line tables under the fuzzer. The program's source is
// compiled into this target with its entry point renamed, so the tables are
// exactly the ones the program evaluates.
#define main DitraProgramMain
#include "ditra.cpp"
#undef main

#include "fuzz_cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  return fuzz::FuzzCommandLine(data, size, "ditra", kArgs, kSwitches);
}
