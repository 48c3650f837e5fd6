// Runs one action of the support library in a process of its own, so that
// tests can watch real exits, exit statuses and the two standard streams.
//
//   support_driver [--merge] [--debug=N] [--fail-malloc-size=N] <action> [arguments]
//
// --merge writes standard error into standard output, so that the order of
// data and messages is visible. --fail-malloc-size makes the first
// allocation of exactly N bytes fail (the driver is linked with
// --wrap=malloc). Actions:
//   warn <text>                 "data before", warning, "after" on stdout
//   exit <code> <text>          "progress" on stdout, then MsgExit
//   random <n>                  n values of RandomInt, one per line
//   sigmak <path> [tokens]      evaluate tokens as sigmak's command line
//   parse-file <file> <sepa> <com>
//   parse-string <text> <sepa>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdline.h"
#include "msg.h"
#include "random.h"

// Linked with --wrap=malloc: every allocation comes here first.
extern "C" void* __real_malloc(size_t size);

namespace {
size_t failMallocSize = 0;
}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
  if (failMallocSize != 0 && size == failMallocSize) {
    failMallocSize = 0;
    return nullptr;
  }
  return __real_malloc(size);
}

namespace {

int Usage() {
  std::fprintf(stderr, "support_driver: bad arguments\n");
  return 64;
}

void PrintTokens(char** list, int count) {
  std::printf("count=%d\n", count);
  for (int i = 0; i < count; i++) std::printf("[%s]\n", list[i]);
}

// The command line of the signal generator, as its program declares it.
int EvalSigmak(int argc, char** argv) {
  double sampFreq = 0, amplFact = 0, start = 0, duration = 0;
  int numChan = 0, debugLevel = 0, audioDebugLevel = 0;
  float bufTime = 0;
  const char* paraFileName = nullptr;
  const char* audioFileName = nullptr;
  const char* paraFileExt = nullptr;
  const char* audioFileExt = nullptr;
  int sampFreqGiven = 0, numChanGiven = 0, amplFactGiven = 0, durationGiven = 0,
      paraFileGiven = 0, audioFileGiven = 0;
  int* varArgIdx = nullptr;
  const CmdLineArgDesc argDesc[] = {
      {&varArgIdx, nullptr, "<generator parameter set>"},
      {nullptr, nullptr, nullptr},
  };
  const CmdLineSwitchDesc switchDesc[] = {
      {"h", nullptr, nullptr, nullptr, nullptr, "print help"},
      {"s", &sampFreq, "%lf", "8000", &sampFreqGiven, "sampling frequency [Hz]"},
      {"c", &numChan, "%d", "1", &numChanGiven, "number of channels"},
      {"a", &amplFact, "%lf", "32767", &amplFactGiven, "amplitude factor"},
      {"ts", &start, "%lf", "0", nullptr, "signal start time [sec]"},
      {"td", &duration, "%lf", nullptr, &durationGiven,
       "signal duration [sec]\n(dflt: complete signal)"},
      {"g", &paraFileName, "%s", nullptr, &paraFileGiven,
       "generator parameter file name or - for stdin"},
      {"o", &audioFileName, "%s", nullptr, &audioFileGiven,
       "audio file name or - for stdout\n(dflt: as generator parameter file)"},
      {"eg", &paraFileExt, "%s", ".gen", nullptr, "generator parameter file extension\n"},
      {"ea", &audioFileExt, "%s", ".au", nullptr,
       "audio file extension\nsupported file formats: .au, .snd, .wav, .aif, .raw\n\b"},
      {"b", &bufTime, "%f", "0.2", nullptr, "buffer time"},
      {"d", &debugLevel, "%d", "0", nullptr, "debug level"},
      {"da", &audioDebugLevel, "%i", "0", nullptr, "audio file debug level"},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  char* progName = nullptr;
  int result = CmdLineEval(argc, argv, argDesc, switchDesc, 1, &progName);
  if (result == 1) {
    CmdLineUsage(progName, argDesc, switchDesc, stderr);
    return 1;
  }
  if (result != 0) MsgExit(1, "command line error (\"-h\" for help)");
  std::printf("progName=%s argv0=%s\n", progName, argv[0]);
  std::printf("s=%g c=%d a=%g ts=%g td=%g b=%g d=%d da=%d\n", sampFreq, numChan, amplFact,
              start, duration, static_cast<double>(bufTime), debugLevel, audioDebugLevel);
  std::printf("g=%s o=%s eg=%s ea=%s\n", paraFileName ? paraFileName : "(null)",
              audioFileName ? audioFileName : "(null)", paraFileExt, audioFileExt);
  std::printf("given s=%d c=%d a=%d td=%d g=%d o=%d\n", sampFreqGiven, numChanGiven,
              amplFactGiven, durationGiven, paraFileGiven, audioFileGiven);
  for (int* idx = varArgIdx; *idx != -1; idx++) std::printf("arg[%d]=%s\n", *idx, argv[*idx]);
  CmdLineEvalFree(argDesc);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int a = 1;
  if (a < argc && std::strcmp(argv[a], "--merge") == 0) {
    dup2(1, 2);
    a++;
  }
  if (a < argc && std::strncmp(argv[a], "--debug=", 8) == 0) {
    CmdLineInit(std::atoi(argv[a] + 8));
    a++;
  }
  if (a < argc && std::strncmp(argv[a], "--fail-malloc-size=", 19) == 0) {
    failMallocSize = static_cast<size_t>(std::atol(argv[a] + 19));
    a++;
  }
  if (a >= argc) return Usage();
  const char* action = argv[a++];
  int n = argc - a;
  char** args = argv + a;

  if (std::strcmp(action, "warn") == 0 && n == 1) {
    std::printf("data before\n");
    MsgWarning("%s", args[0]);
    std::printf("after\n");
    return 0;
  }
  if (std::strcmp(action, "exit") == 0 && n == 2) {
    std::printf("progress");
    MsgExit(std::atoi(args[0]), "%s", args[1]);
  }
  if (std::strcmp(action, "random") == 0 && n == 1) {
    for (int i = std::atoi(args[0]); i > 0; i--) std::printf("%d\n", RandomInt());
    return 0;
  }
  if (std::strcmp(action, "sigmak") == 0 && n >= 1) return EvalSigmak(n, args);
  if (std::strcmp(action, "parse-file") == 0 && n == 3) {
    int count = -1;
    char** list = CmdLineParseFile(args[0], args[1], args[2], &count);
    if (list == nullptr) {
      std::printf("null count=%d\n", count);
      return 3;
    }
    PrintTokens(list, count);
    CmdLineParseFree(list);
    return 0;
  }
  if (std::strcmp(action, "parse-string") == 0 && n == 2) {
    int count = -1;
    char** list = CmdLineParseString(args[0], args[1], &count);
    PrintTokens(list, count);
    CmdLineParseFree(list);
    return 0;
  }
  return Usage();
}
