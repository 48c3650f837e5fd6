#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdline.h"
#include "cmdline_internal.h"
#include "msg.h"

int cmdLineDebugLevel = 0;

namespace {

// Most members a variable-length argument list may collect.
constexpr int kMaxVarArgs = 4095;

// Program name stored when the token array has no first token to name it.
char emptyProgName[] = "";

bool IsIntFormat(const char* format) {
  return std::strcmp(format, "%d") == 0 || std::strcmp(format, "%i") == 0;
}

// Converts text into the variable at valuePtr by format. "%s" stores the
// address of text itself. Every other format is a scan format with the
// variable as its only destination. For "%d" and "%i" a value outside the
// range of int, where the scan itself would be undefined, is a failure.
// Returns true when one value was stored.
bool ConvertValue(const char* text, const char* format, void* valuePtr) {
  if (std::strcmp(format, "%s") == 0) {
    *static_cast<const char**>(valuePtr) = text;
    return true;
  }
  if (IsIntFormat(format)) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, format[1] == 'd' ? 10 : 0);
    if (end != text && (errno == ERANGE || value < INT_MIN || value > INT_MAX)) {
      return false;
    }
  }
  // The format is the table's own ("%d", "%i", "%f", "%lf"), applied as
  // given: it cannot be a literal here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return std::sscanf(text, format, valuePtr) == 1;
#pragma GCC diagnostic pop
}

const char* NameText(const char* name) { return name != nullptr ? name : ""; }

// What a converted text holds behind its number, and the value as stored.
struct IgnoredText {
  const char* rest;
  char value[40];
};

// After a successful conversion by format: true when anything but white
// space follows the number at the start of text, with that rest and the
// stored value, printed as the program uses it. The number ends where
// strtod or strtol ends it (the scan may take an "e" or "0x" that belongs
// to no number). Only the numeric formats of the value table are looked at.
bool FindIgnoredText(const char* text, const char* format, const void* valuePtr,
                     IgnoredText* ignored) {
  char* end = nullptr;
  if (IsIntFormat(format)) {
    std::strtol(text, &end, format[1] == 'd' ? 10 : 0);
    std::snprintf(ignored->value, sizeof ignored->value, "%d", *static_cast<const int*>(valuePtr));
  } else if (std::strcmp(format, "%f") == 0) {
    std::strtod(text, &end);
    std::snprintf(ignored->value, sizeof ignored->value, "%g",
                  static_cast<double>(*static_cast<const float*>(valuePtr)));
  } else if (std::strcmp(format, "%lf") == 0) {
    std::strtod(text, &end);
    std::snprintf(ignored->value, sizeof ignored->value, "%g",
                  *static_cast<const double*>(valuePtr));
  } else {
    return false;
  }
  const char* rest = end;
  while (*rest != '\0' && std::isspace(static_cast<unsigned char>(*rest))) rest++;
  if (*rest == '\0') return false;
  ignored->rest = end;
  return true;
}

}  // namespace

void CmdLineInit(int debugLevel) {
  cmdLineDebugLevel = debugLevel;
  if (cmdLineDebugLevel >= 1) std::printf("CmdLineInit: debugLevel=%d\n", debugLevel);
}

char* StripPath(char* text) {
  char* rest = text;
  for (;;) {
    char* found = std::strchr(rest, ':');
    if (found == nullptr) found = std::strchr(rest, '\\');
    if (found == nullptr) found = std::strchr(rest, '/');
    if (found == nullptr) return rest;
    rest = found + 1;
  }
}

const char* StripPath(const char* text) { return StripPath(const_cast<char*>(text)); }

int CmdLineTryEval(int argc, char** argv, const CmdLineArgDesc* argDesc,
                   const CmdLineSwitchDesc* switchDesc, int initDefaults, char** progName,
                   MsgStatus* status) {
  *status = MsgStatus();
  int firstToken = 0;
  if (progName != nullptr) {
    char* base = emptyProgName;
    if (argc >= 1 && argv[0] != nullptr) {
      base = StripPath(argv[0]);
      char* dot = std::strchr(base, '.');
      if (dot != nullptr) *dot = '\0';
    }
    *progName = base;
    MsgProgName(base);
    firstToken = 1;
  }
  const char* minusChar = (progName != nullptr || argDesc != nullptr) ? "-" : "";

  if (cmdLineDebugLevel >= 1) {
    std::printf("CmdLineEval: argc=%d  mode=%s  minusChar=\"%s\"\n", argc,
                progName != nullptr ? "cmd line" : "token list", minusChar);
  }

  if (initDefaults != 0 && switchDesc != nullptr) {
    for (const CmdLineSwitchDesc* sw = switchDesc; sw->name != nullptr; sw++) {
      if (sw->valuePtr == nullptr) continue;
      if (sw->givenPtr != nullptr) *sw->givenPtr = 0;
      if (sw->format == nullptr) {
        *static_cast<int*>(sw->valuePtr) = 0;
      } else if (sw->defaultArg != nullptr) {
        if (!ConvertValue(sw->defaultArg, sw->format, sw->valuePtr)) {
          MsgWarning("CmdLineEval: switch %s%s default argument format error", minusChar, sw->name);
          return 2;
        }
        IgnoredText ignored;
        if (FindIgnoredText(sw->defaultArg, sw->format, sw->valuePtr, &ignored)) {
          MsgWarning(
              "CmdLineEval: switch %s%s default argument \"%s\": \"%s\" after the number is "
              "ignored (read as %s)",
              minusChar, sw->name, sw->defaultArg, ignored.rest, ignored.value);
        }
      }
    }
  }

  const CmdLineArgDesc* arg = argDesc;
  int varArgIdx[kMaxVarArgs];
  int varArgCount = 0;
  for (int i = firstToken; i < argc; i++) {
    const char* token = argv[i];
    bool isSwitch =
        (token[0] == '-' && token[1] != '\0') || (*minusChar == '\0' && token[0] != '\0');
    if (isSwitch) {
      const char* key = *minusChar != '\0' ? token + 1 : token;
      const CmdLineSwitchDesc* sw = switchDesc;
      if (sw != nullptr) {
        while (sw->name != nullptr && std::strcmp(sw->name, key) != 0) sw++;
      }
      if (sw == nullptr || sw->name == nullptr) {
        if (progName != nullptr && std::strcmp(token, "--help") == 0) return kCmdLineLongHelp;
        if (progName != nullptr && std::strcmp(token, "--version") == 0) return kCmdLineVersion;
        MsgWarning("CmdLineEval: switch %s unknown", token);
        return 2;
      }
      if (sw->valuePtr == nullptr) return 1;
      if (sw->format != nullptr) {
        if (i + 1 >= argc) {
          MsgWarning("CmdLineEval: switch %s%s has no argument", minusChar, sw->name);
          return 2;
        }
        i++;
        if (!ConvertValue(argv[i], sw->format, sw->valuePtr)) {
          MsgWarning("CmdLineEval: switch %s%s argument format error", minusChar, sw->name);
          return 2;
        }
        IgnoredText ignored;
        if (FindIgnoredText(argv[i], sw->format, sw->valuePtr, &ignored)) {
          MsgWarning(
              "CmdLineEval: switch %s%s argument \"%s\": \"%s\" after the number is ignored "
              "(read as %s)",
              minusChar, sw->name, argv[i], ignored.rest, ignored.value);
        }
      } else {
        *static_cast<int*>(sw->valuePtr) = 1;
      }
      if (sw->givenPtr != nullptr) *sw->givenPtr = 1;
    } else {
      if (arg == nullptr || arg->valuePtr == nullptr) {
        MsgWarning("CmdLineEval: too many arguments");
        return 2;
      }
      if (arg->format == nullptr) {
        if (varArgCount >= kMaxVarArgs) {
          MsgWarning("CmdLineEval: argument list %s too long", NameText(arg->name));
          return 2;
        }
        varArgIdx[varArgCount++] = i;
      } else {
        if (!ConvertValue(token, arg->format, arg->valuePtr)) {
          MsgWarning("CmdLineEval: argument %s format error", NameText(arg->name));
          return 2;
        }
        IgnoredText ignored;
        if (FindIgnoredText(token, arg->format, arg->valuePtr, &ignored)) {
          MsgWarning(
              "CmdLineEval: argument %s \"%s\": \"%s\" after the number is ignored (read as %s)",
              NameText(arg->name), token, ignored.rest, ignored.value);
        }
        arg++;
      }
    }
  }

  if (arg != nullptr && arg->valuePtr != nullptr && arg->format == nullptr) {
    int* list = static_cast<int*>(std::malloc((varArgCount + 1) * sizeof(int)));
    if (list == nullptr) {
      *status = MsgStatus::Fail(1, "CmdLineEval: memory allocation error (varArgIdx)");
      return -1;
    }
    std::memcpy(list, varArgIdx, varArgCount * sizeof(int));
    list[varArgCount] = -1;
    *static_cast<int**>(arg->valuePtr) = list;
    arg++;
  }
  if (arg != nullptr && arg->valuePtr != nullptr) {
    MsgWarning("CmdLineEval: argument %s is missing", NameText(arg->name));
    return 2;
  }
  return 0;
}

int CmdLineEval(int argc, char** argv, const CmdLineArgDesc* argDesc,
                const CmdLineSwitchDesc* switchDesc, int initDefaults, char** progName) {
  MsgStatus status;
  int result = CmdLineTryEval(argc, argv, argDesc, switchDesc, initDefaults, progName, &status);
  MsgExitOn(status);
  return result;
}

void CmdLineEvalFree(const CmdLineArgDesc* argDesc) {
  const CmdLineArgDesc* arg = argDesc;
  if (arg != nullptr) {
    while (arg->valuePtr != nullptr && arg->format != nullptr) arg++;
  }
  if (arg == nullptr || arg->valuePtr == nullptr) {
    if (cmdLineDebugLevel >= 1) std::printf("CmdLineEvalFree: %s\n", "no varArgIdx");
    return;
  }
  std::free(*static_cast<int**>(arg->valuePtr));
  if (cmdLineDebugLevel >= 1) std::printf("CmdLineEvalFree: %s\n", "free varArgIdx");
}
