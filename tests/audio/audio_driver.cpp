// Runs one operation of the audio library in a process of its own, for the
// tests of fatal exits, the standard streams and allocation failures.
//
//   audio_driver info [nonBlocking]         open "-", print the header values
//                                           and every value of the input
//   audio_driver write N [nonBlocking]      write N values k*3-7 to "-" and close
//   audio_driver positioned MODE nonBlocking   standard output with data
//                                           before the stream, or appending
//   audio_driver stdreject                  reject a header on "-", then show
//                                           that standard input is still open
//   audio_driver format FORMAT              AudioOpenWrite("-", FORMAT, 1, 8000)
//   audio_driver traces                     every trace of both layers
//   audio_driver <misuse> FILE              one wrong-direction call
//   audio_driver <allocation case> FILE     one failing allocation
//   audio_driver status <case> FILE         either, through the status layer
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audiofile.h"
#include "austream.h"
#include "msg.h"

// Linked with --wrap=malloc: the library's allocations come here, and the
// one numbered failAt (counted from arming) fails.
extern "C" void* __real_malloc(size_t size);
namespace {
std::int64_t failAt = 0;
std::int64_t mallocCalls = 0;
}  // namespace
extern "C" void* __wrap_malloc(size_t size) {
  if (failAt > 0 && ++mallocCalls == failAt) return nullptr;
  return __real_malloc(size);
}

namespace {

void FailMallocNumber(std::int64_t n) {
  mallocCalls = 0;
  failAt = n;
}

int Info(int nonBlocking) {
  int numChannel = 0;
  float fSample = 0.0f;
  std::int64_t numSample = 0;
  AuStream* s = AuOpenReadNB("-", nonBlocking, 0, 0, &numChannel, &fSample, &numSample, nullptr);
  if (s == nullptr) return 3;
  std::printf("numChannel=%d fSample=%.1f numSample=%" PRId64 "\n", numChannel, fSample, numSample);
  short data[1000];
  std::int64_t n;
  while ((n = AuReadData(s, data, 1000)) > 0)
    for (std::int64_t k = 0; k < n; ++k) std::printf("%d\n", data[k]);
  AuClose(s);
  return 0;
}

int Write(std::int64_t count, int nonBlocking) {
  AuStream* s = AuOpenWriteNB("-", nonBlocking, 0, 2, 44100.0f, nullptr);
  if (s == nullptr) return 3;
  for (std::int64_t k = 0; k < count; ++k) {
    short v = static_cast<short>(k * 3 - 7);
    AuWriteData(s, &v, 1);
  }
  AuClose(s);
  return 0;
}

// Standard output that already holds data ("prefix") or appends ("append"),
// then text written after the stream is closed.
int WritePositioned(const std::string& mode, int nonBlocking) {
  if (mode == "prefix") {
    std::fputs("PREFIX", stdout);
    std::fflush(stdout);
  } else if (fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_APPEND) != 0) {
    return 3;
  }
  AuStream* s = AuOpenWriteNB("-", nonBlocking, 0, 1, 8000.0f, nullptr);
  short v[3] = {1, 2, 3};
  AuWriteData(s, v, 3);
  AuClose(s);
  if (nonBlocking) {
    if (write(1, "TAIL", 4) != 4) return 3;
  } else {
    std::fputs("TAIL", stdout);
  }
  return 0;
}

int StdReject() {
  int numChannel;
  float fSample;
  std::int64_t numSample;
  if (AuOpenRead("-", &numChannel, &fSample, &numSample) != nullptr) return 3;
  // The stream layer must not have closed standard input.
  std::printf("fd0 %s\n", fcntl(0, F_GETFD) != -1 ? "open" : "closed");
  std::printf("next byte %d\n", std::getc(stdin));
  return 0;
}

int Format(const char* format) {
  AudioFile* f = AudioOpenWrite("-", format, 1, 8000.0f);
  if (f == nullptr) return 3;
  AudioClose(f);
  return 0;
}

int Traces(const char* path) {
  AuInit(2);
  AudioInit(nullptr, 0, 2);
  AudioFile* out = AudioOpenWrite(path, "au", 1, 8000.0f);
  float v[2] = {1.0f, 2.0f};
  const float* channels[1] = {v};
  AudioWriteChannels(out, channels, 2);
  AudioSeek(out, 3);
  AudioClose(out);
  int numChannel;
  float fSample;
  std::int64_t numSample;
  AudioFile* in = AudioOpenRead(path, &numChannel, &fSample, &numSample);
  float* readChannels[1] = {v};
  AudioReadChannels(in, readChannels, 2);
  AudioClose(in);
  return 0;
}

// With useStatus the failing call goes through the status-returning layer:
// the process goes on and prints the fatal condition its report holds.
int Misuse(const std::string& what, const char* path, bool useStatus) {
  AuReport report = {};
  AuReport* r = &report;
  int numChannel;
  float fSample;
  std::int64_t numSample;
  short value = 0;
  float f = 0.0f;
  float* buf[1] = {&f};
  if (what == "au-read-on-output") {
    AuStream* s = AuOpenWrite(path, 1, 8000.0f);
    useStatus ? AuReadDataStatus(s, &value, 1, r) : AuReadData(s, &value, 1);
    AuClose(s);
  } else if (what == "au-write-on-input") {
    AuStream* s = AuOpenRead(path, &numChannel, &fSample, &numSample);
    useStatus ? AuWriteDataStatus(s, &value, 1, r) : AuWriteData(s, &value, 1);
    AuClose(s);
  } else if (what == "read-on-output") {
    AudioFile* a = AudioOpenWrite(path, "au", 1, 8000.0f);
    useStatus ? AudioReadDataStatus(a, 0, buf, 1, r) : AudioReadChannels(a, buf, 1);
    AudioClose(a);
  } else if (what == "values-on-output") {
    AudioFile* a = AudioOpenWrite(path, "au", 1, 8000.0f);
    useStatus ? AudioReadValuesStatus(a, &value, 1, r) : AudioReadValues(a, &value, 1);
    AudioClose(a);
  } else if (what == "write-on-input") {
    AudioFile* a = AudioOpenRead(path, &numChannel, &fSample, &numSample);
    useStatus ? AudioWriteDataStatus(a, 0, buf, 1, r) : AudioWriteChannels(a, buf, 1);
    AudioClose(a);
  } else if (what == "seek-back-output") {
    AudioFile* a = AudioOpenWrite(path, "au", 1, 8000.0f);
    AudioSeek(a, 100);
    if (useStatus) {
      AudioSeekStatus(a, 50, r);
      std::printf("position %" PRId64 "\n", AudioGetCurrentSample(a));
      AudioClose(a);
    } else {
      AudioSeek(a, 50);
    }
  } else if (what == "alloc-au-read") {
    FailMallocNumber(1);
    if (useStatus ? AuOpenReadNBStatus(path, 0, 0, 0, &numChannel, &fSample, &numSample, nullptr,
                                       r) != nullptr
                  : AuOpenRead(path, &numChannel, &fSample, &numSample) != nullptr)
      return 3;
  } else if (what == "alloc-au-read-buffer") {
    FailMallocNumber(2);
    if (useStatus
            ? AuOpenReadNBStatus(path, 1, 0, 0, &numChannel, &fSample, &numSample, nullptr, r) !=
                  nullptr
            : AuOpenReadNB(path, 1, 0, 0, &numChannel, &fSample, &numSample, nullptr) != nullptr)
      return 3;
  } else if (what == "alloc-au-write") {
    FailMallocNumber(1);
    if ((useStatus ? AuOpenWriteNBStatus(path, 0, 0, 1, 8000.0f, nullptr, r)
                   : AuOpenWrite(path, 1, 8000.0f)) != nullptr)
      return 3;
  } else if (what == "alloc-au-write-buffer") {
    FailMallocNumber(2);
    if ((useStatus ? AuOpenWriteNBStatus(path, 1, 0, 1, 8000.0f, nullptr, r)
                   : AuOpenWriteNB(path, 1, 0, 1, 8000.0f, nullptr)) != nullptr)
      return 3;
  } else if (what == "alloc-audio-read") {
    FailMallocNumber(1);
    if ((useStatus ? AudioOpenReadStatus(path, &numChannel, &fSample, &numSample, r)
                   : AudioOpenRead(path, &numChannel, &fSample, &numSample)) != nullptr)
      return 3;
  } else if (what == "alloc-audio-write") {
    FailMallocNumber(1);
    if ((useStatus ? AudioOpenWriteStatus(path, "au", 1, 8000.0f, r)
                   : AudioOpenWrite(path, "au", 1, 8000.0f)) != nullptr)
      return 3;
  } else {
    return 2;
  }
  failAt = 0;
  if (report.status == kAuFatal) std::printf("fatal %d: %s\n", report.exitCode, report.fatalText);
  std::printf("returned\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  MsgProgName("audio_driver");
  if (argc < 2) return 2;
  std::string what = argv[1];
  int nonBlocking = 0;
  if (what == "info") return Info(argc > 2 ? std::atoi(argv[2]) : 0);
  if (what == "write" && argc > 2) {
    nonBlocking = argc > 3 ? std::atoi(argv[3]) : 0;
    return Write(std::atol(argv[2]), nonBlocking);
  }
  if (what == "stdreject") return StdReject();
  if (what == "positioned" && argc > 3) return WritePositioned(argv[2], std::atoi(argv[3]));
  if (what == "format" && argc > 2) return Format(argv[2]);
  if (what == "traces" && argc > 2) return Traces(argv[2]);
  if (what == "status" && argc > 3) return Misuse(argv[2], argv[3], true);
  if (argc > 2) return Misuse(what, argv[2], false);
  return 2;
}
