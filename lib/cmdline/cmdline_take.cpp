#include <cstring>

#include "cmdline.h"

int CmdLineTakeSwitch(int* argc, char** argv, const CmdLineSwitchDesc* switchDesc,
                      const char* token) {
  int taken = 0;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* t = argv[i];
    if (std::strcmp(t, token) == 0) {
      ++taken;
      continue;
    }
    argv[kept++] = argv[i];
    // The argument of a switch that takes one is kept whatever its text.
    if (t[0] != '-' || t[1] == '\0' || switchDesc == nullptr) continue;
    const CmdLineSwitchDesc* sw = switchDesc;
    while (sw->name != nullptr && std::strcmp(sw->name, t + 1) != 0) sw++;
    if (sw->name != nullptr && sw->valuePtr != nullptr && sw->format != nullptr && i + 1 < *argc)
      argv[kept++] = argv[++i];
  }
  if (kept < *argc) argv[kept] = nullptr;
  *argc = kept;
  return taken;
}
