#include <cstdio>
#include <cstring>

#include "cmdline.h"

namespace {

// Only this many characters of a multi-line help text are laid out.
constexpr size_t kMaxHelpLen = 4095;

// Writes a help text that holds "\n": each further line starts in the help
// column of width column; a line that is exactly "\b" becomes blanks that
// stop two columns short, so a following default lines up with the help.
void PrintHelpLines(const char* help, int column, FILE* stream) {
  char copy[kMaxHelpLen + 1];
  size_t len = std::strlen(help);
  if (len > kMaxHelpLen) len = kMaxHelpLen;
  std::memcpy(copy, help, len);
  copy[len] = '\0';

  bool first = true;
  char* save = nullptr;
  for (char* line = strtok_r(copy, "\n", &save); line != nullptr;
       line = strtok_r(nullptr, "\n", &save)) {
    if (first) {
      std::fputs(line, stream);
      first = false;
    } else if (std::strcmp(line, "\b") == 0) {
      std::fprintf(stream, "\n%9s %*s  ", "", column, "");
    } else {
      std::fprintf(stream, "\n%9s %*s   %s", "", column, "", line);
    }
  }
}

}  // namespace

void CmdLineUsage(const char* progName, const CmdLineArgDesc* argDesc,
                  const CmdLineSwitchDesc* switchDesc, FILE* stream) {
  CmdLineUsageLines(progName, argDesc, switchDesc, nullptr, stream);
}

void CmdLineUsageLines(const char* progName, const CmdLineArgDesc* argDesc,
                       const CmdLineSwitchDesc* switchDesc, const char* extraLines, FILE* stream) {
  int prefixFlag = (progName != nullptr || argDesc != nullptr) ? 1 : 0;
  const char* prefix = prefixFlag != 0 ? "-" : "";

  int width = 0;
  if (switchDesc != nullptr) {
    for (const CmdLineSwitchDesc* sw = switchDesc; sw->name != nullptr; sw++) {
      int w = static_cast<int>(std::strlen(sw->name));
      if (sw->valuePtr != nullptr && sw->format != nullptr) w += 4;
      if (w > width) width = w;
    }
  }

  std::fputs("\n", stream);
  if (progName != nullptr) {
    std::fprintf(stream, "usage: %s", progName);
  } else {
    std::fputs("token list format:", stream);
  }
  std::fprintf(stream, " %sswitches", prefix);
  if (argDesc != nullptr) {
    for (const CmdLineArgDesc* arg = argDesc; arg->valuePtr != nullptr; arg++) {
      std::fprintf(stream, " %s", arg->name != nullptr ? arg->name : "");
      if (arg->format == nullptr) break;
    }
  }
  std::fputs("\n", stream);

  if (switchDesc != nullptr) {
    for (const CmdLineSwitchDesc* sw = switchDesc; sw->name != nullptr; sw++) {
      std::fprintf(stream, "%9s %s%s%-*s   ", sw == switchDesc ? "switches:" : "", prefix, sw->name,
                   width - static_cast<int>(std::strlen(sw->name)),
                   sw->format != nullptr ? " <x>" : "");
      if (sw->help != nullptr) {
        if (std::strchr(sw->help, '\n') == nullptr) {
          std::fputs(sw->help, stream);
        } else {
          PrintHelpLines(sw->help, width + prefixFlag, stream);
        }
      }
      if (sw->valuePtr != nullptr && sw->defaultArg != nullptr) {
        std::fprintf(stream, " (dflt: %s)", sw->defaultArg);
      }
      std::fputs("\n", stream);
    }
  }
  if (extraLines != nullptr) std::fputs(extraLines, stream);
  std::fputs("\n", stream);
}

void CmdLineVersion(const char* progName, FILE* stream) {
  std::fprintf(stream, "%s (%s) %s\n", progName, PCM_PACKAGE_NAME, PCM_PACKAGE_VERSION);
}
