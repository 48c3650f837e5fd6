// rifcat's whole conversion on one or two inputs: the first byte chooses the
// number of files (and, for two, where the input is split between them).
// Whatever is written must start with the 28-byte AU header.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "rifcat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::Reader r{data, size};
  const unsigned flags = r.Byte();
  static const std::string first = fuzz::ScratchPath("rifcat-1.wav");
  static const std::string second = fuzz::ScratchPath("rifcat-2.wav");
  size_t split = r.size;
  const bool two = flags & 1;
  if (two) {
    // Split where a second file begins ("RIFF", "RF64" or "BW64" after the
    // first four bytes), or in the middle.
    split = r.size / 2;
    if (r.size > 4) {
      size_t earliest = r.size;
      for (const char* id : {"RIFF", "RF64", "BW64"}) {
        const void* at = memmem(r.data + 4, r.size - 4, id, 4);
        if (at != nullptr) {
          size_t pos = static_cast<size_t>(static_cast<const std::uint8_t*>(at) - r.data);
          if (pos < earliest) earliest = pos;
        }
      }
      if (earliest < r.size) split = earliest;
    }
  }
  fuzz::WriteScratch(first, r.data, split);
  if (two) fuzz::WriteScratch(second, r.data + split, r.size - split);

  char* output = nullptr;
  size_t outputSize = 0;
  FILE* out = open_memstream(&output, &outputSize);
  if (out == nullptr) return 0;
  FILE* saved = stdout;
  stdout = out;
  std::string names[3] = {"rifcat", first, second};
  char* argv[3] = {names[0].data(), names[1].data(), names[2].data()};
  int status = RifcatMain(two ? 3 : 2, argv);
  std::fclose(out);
  stdout = saved;
  if (status != 0 && status != 1) std::abort();
  if (outputSize > 0 &&
      (outputSize < 28 || std::memcmp(output, ".snd\0\0\0\x1c\xff\xff\xff\xff", 12) != 0))
    std::abort();
  std::free(output);
  return 0;
}
