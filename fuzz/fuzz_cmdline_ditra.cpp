// ditra's command-line tables under the fuzzer: the tables the program
// evaluates, linked from the program itself; and every token read as the
// argument of -nf (a filter name or a list of coefficients), with the
// minimum-phase test of what it gives.
#include <cstring>

#include "ditra.h"
#include "fuzz_cmdline.h"
#include "noisefilter.h"
#include "quantiser.h"

namespace {

void FuzzFilterText(const std::uint8_t* data, size_t size) {
  static std::vector<char> text;
  text.assign(data, data + size);
  text.push_back('\0');
  for (size_t pos = 0; pos < text.size(); pos += std::strlen(text.data() + pos) + 1) {
    NoiseFilter filter;
    if (!NoiseFilterParse(text.data() + pos, &filter)) continue;
    if (filter.taps < 1 || filter.taps > kQuantMaxTaps) std::abort();
    if ((filter.name == nullptr) != (filter.designRate == 0)) std::abort();
    if (filter.name != nullptr && std::strcmp(filter.name, text.data() + pos) != 0) std::abort();
    QuantMinimumPhase(filter.coef, filter.taps);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  int rc = fuzz::FuzzCommandLine(data, size, "ditra", kDitraArgs, kDitraSwitches);
  if (size > 0) FuzzFilterText(data + 1, size - 1);
  return rc;
}
