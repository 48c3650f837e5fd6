// sigmak's parameter sets: arbitrary lines handed to GenAddPara, then 800
// samples synthesised from the segment list.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "genpara.h"
#include "gensample.h"

namespace {

constexpr int kMaxBufChannels = 16;
constexpr int kSamples = 800;

// Static: a jump back from MsgExit finds the list as AddPara left it.
GenSettings gen;

void FreeList() {
  while (gen.paraList != nullptr) {
    GenParaSet* next = gen.paraList->next;
    std::free(gen.paraList);
    gen.paraList = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::Reader r{data, size};
  const unsigned flags = r.Byte();
  FreeList();
  gen = GenSettings{};
  gen.numChan = 1 + static_cast<int>(flags % 3);
  gen.start = (flags & 0x10) ? 0.5 : 0.0;
  gen.durationGiven = (flags & 0x20) != 0;

  // Lines as AddPara gets them from the command line: cut at each newline.
  // A parameter error ends the set, as it ends the program.
  char line[4097];
  size_t pos = 0;
  while (pos <= r.size) {
    const void* nl = std::memchr(r.data + pos, '\n', r.size - pos);
    size_t end = nl ? static_cast<size_t>(static_cast<const std::uint8_t*>(nl) - r.data) : r.size;
    size_t len = end - pos < sizeof line - 1 ? end - pos : sizeof line - 1;
    std::memcpy(line, r.data + pos, len);
    line[len] = '\0';
    if (GenAddPara(&gen, line).Failed()) {
      FreeList();
      return 0;
    }
    pos = end + 1;
  }

  if (gen.numChan >= 0 && gen.numChan <= kMaxBufChannels) {
    std::vector<std::vector<float>> store(static_cast<size_t>(gen.numChan),
                                          std::vector<float>(kSamples));
    std::vector<float*> buffers;
    for (auto& s : store) buffers.push_back(s.data());
    const double step =
        (gen.sampFreq > 0.0 && gen.sampFreq < 1e7) ? 1.0 / gen.sampFreq : 1.0 / 8000.0;
    double t = gen.start;
    for (int n = 0; n < kSamples; ++n, t += step) GenSample(gen, t, buffers.data(), n);
  }
  FreeList();
  return 0;
}
