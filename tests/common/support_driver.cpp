// Runs one action of the support library in a process of its own, so that
// tests can watch real exits, exit statuses and the two standard streams.
//
//   support_driver [--merge] [--debug=N] [--fail-malloc-size=N[:K]] <action> [arguments]
//
// --merge writes standard error into standard output, so that the order of
// data and messages is visible. --fail-malloc-size makes the first (or the
// K-th) allocation of exactly N bytes fail (the driver is linked with
// --wrap=malloc). Actions:
//   warn <text>                 "data before", warning, "after" on stdout
//   exit <code> <text>          "progress" on stdout, then MsgExit
//   random <n>                  n values of RandomInt, one per line
//   sigmak <path> [tokens]      evaluate tokens with sigmak's own tables
//   sigmak-main <path> [tokens] run sigmak itself (SigmakMain)
//   ditra-main <path> [tokens]  run ditra itself (DitraMain)
//   parse-file <file> <sepa> <com>
//   parse-string <text> <sepa>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdline.h"
#include "ditra.h"
#include "msg.h"
#include "random.h"
#include "sigmak.h"

// Linked with --wrap=malloc: every allocation comes here first.
extern "C" void* __real_malloc(size_t size);

namespace {
size_t failMallocSize = 0;
long failMallocCount = 1;  // allocations of that size up to the one that fails
}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
  if (failMallocSize != 0 && size == failMallocSize && --failMallocCount == 0) {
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

// The row of sigmak's switch table with the given name and format; the
// driver reads the program's own variables through it.
const CmdLineSwitchDesc& SigmakRow(const char* name, const char* format) {
  for (const CmdLineSwitchDesc* row = kSigmakSwitches; row->name != nullptr; ++row) {
    if (std::strcmp(row->name, name) == 0) {
      if (row->format == nullptr || std::strcmp(row->format, format) != 0) break;
      return *row;
    }
  }
  std::fprintf(stderr, "support_driver: no switch %s with %s in sigmak's table\n", name, format);
  std::exit(70);
}

double SigmakDouble(const char* name) {
  return *static_cast<const double*>(SigmakRow(name, "%lf").valuePtr);
}
int SigmakInt(const char* name, const char* format = "%d") {
  return *static_cast<const int*>(SigmakRow(name, format).valuePtr);
}
float SigmakFloat(const char* name) {
  return *static_cast<const float*>(SigmakRow(name, "%f").valuePtr);
}
const char* SigmakText(const char* name) {
  const char* text = *static_cast<const char* const*>(SigmakRow(name, "%s").valuePtr);
  return text != nullptr ? text : "(null)";
}
int SigmakGiven(const char* name, const char* format) { return *SigmakRow(name, format).givenPtr; }

// Evaluates the tokens against sigmak's own tables (sigmak.h) and prints
// the values the switches and arguments received.
int EvalSigmak(int argc, char** argv) {
  char* progName = nullptr;
  int result = CmdLineEval(argc, argv, kSigmakArgs, kSigmakSwitches, 1, &progName);
  if (result == 1) {
    CmdLineUsage(progName, kSigmakArgs, kSigmakSwitches, stderr);
    return 1;
  }
  if (result != 0) MsgExit(1, "command line error (\"-h\" for help)");
  std::printf("progName=%s argv0=%s\n", progName, argv[0]);
  std::printf("s=%g c=%d a=%g ts=%g td=%g b=%g d=%d da=%d\n", SigmakDouble("s"), SigmakInt("c"),
              SigmakDouble("a"), SigmakDouble("ts"), SigmakDouble("td"),
              static_cast<double>(SigmakFloat("b")), SigmakInt("d"), SigmakInt("da", "%i"));
  std::printf("g=%s o=%s eg=%s ea=%s\n", SigmakText("g"), SigmakText("o"), SigmakText("eg"),
              SigmakText("ea"));
  std::printf("given s=%d c=%d a=%d td=%d g=%d o=%d\n", SigmakGiven("s", "%lf"),
              SigmakGiven("c", "%d"), SigmakGiven("a", "%lf"), SigmakGiven("td", "%lf"),
              SigmakGiven("g", "%s"), SigmakGiven("o", "%s"));
  const int* varArgIdx = *static_cast<int* const*>(kSigmakArgs[0].valuePtr);
  for (const int* idx = varArgIdx; *idx != -1; idx++) std::printf("arg[%d]=%s\n", *idx, argv[*idx]);
  CmdLineEvalFree(kSigmakArgs);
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
    char* end = nullptr;
    failMallocSize = static_cast<size_t>(std::strtol(argv[a] + 19, &end, 10));
    if (*end == ':') failMallocCount = std::atol(end + 1);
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
  if (std::strcmp(action, "sigmak-main") == 0 && n >= 1) return MsgCloseStdout(SigmakMain(n, args));
  if (std::strcmp(action, "ditra-main") == 0 && n >= 1) return MsgCloseStdout(DitraMain(n, args));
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
