// aumeter under the fuzzer. With the first byte's top bit clear, the
// command-line tables (those the program evaluates, from aumeter.h) as in
// the other command-line targets. With it set, the whole program on two
// arbitrary inputs: the next byte selects the switches (format, bands,
// rounding reference, reference file, FFT length), the next the analyses
// (sine, loudness, histograms, levels over time, the sine's band limit),
// the two bytes after it the length of the first input; the rest is the
// second, the reference.
#include <string>
#include <vector>

#include "aumeter.h"
#include "fuzz_cmdline.h"
#include "fuzz_support.h"
#include "msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0 || (data[0] & 0x80) == 0) {
    return fuzz::FuzzCommandLine(data, size, "aumeter", kAumeterArgs, kAumeterSwitches);
  }
  fuzz::Quiet();
  fuzz::Reader r{data + 1, size - 1};
  const unsigned flags = r.Byte();
  const unsigned analyses = r.Byte();
  size_t first = r.Byte() | r.Byte() << 8;
  if (first > r.size) first = r.size;
  static const std::string inPath = fuzz::ScratchPath("aumeter-in.au");
  static const std::string refPath = fuzz::ScratchPath("aumeter-ref.au");
  fuzz::WriteScratch(inPath, r.data, first);
  fuzz::WriteScratch(refPath, r.data + first, r.size - first);

  static const char* const kFormats[] = {"text", "json", "csv", "text"};
  static const char* const kLengths[] = {"256", "512", "8192", "300"};
  static std::vector<std::string> args;
  args = {"aumeter", "-of", kFormats[flags & 3], "-n", kLengths[flags >> 2 & 3]};
  if (flags & 0x10) args.insert(args.end(), {"-b", "1"});
  if (flags & 0x20) args.insert(args.end(), {"-q", "256"});
  if (flags & 0x40) args.insert(args.end(), {"-r", refPath});
  if (analyses & 0x01) args.insert(args.end(), {"-t", "1"});
  if (analyses & 0x02) args.insert(args.end(), {"-l", "1"});
  if (analyses & 0x04) args.insert(args.end(), {"-H", "1"});
  if (analyses & 0x08) args.insert(args.end(), {"-w", analyses & 0x20 ? "0.0001" : "0.5"});
  if (analyses & 0x10) args.insert(args.end(), {"-tb", "1000"});
  args.push_back(inPath);
  if (flags & 0x80) args.push_back(inPath);
  static std::vector<char*> argv;
  argv.clear();
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Refused inputs (no AU file, channel counts or rates that differ) come
  // back as a fatal status.
  MsgStatus fatal;
  int status = AumeterTryMain(static_cast<int>(argv.size()) - 1, argv.data(), &fatal);
  if (fatal.Failed() ? status != fatal.Code() : status != 0) std::abort();
  return 0;
}
