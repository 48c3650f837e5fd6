// sigmak as a function, so that the program's entry point, the fuzz targets
// and the tests share it and its command-line tables.
#pragma once

#include "cmdline.h"

// Runs sigmak with its command line (argv[0] is the program path) and
// returns the exit status of a complete run (0, or 1 after a reported write
// failure) or of --help and --version (0). The usage text of -h and every
// fatal error end the process through exit(1) or MsgExit.
int SigmakMain(int argc, char** argv);

// The command line sigmak evaluates: its positional argument (the generator
// parameter set) and its switches, bound to the program's settings.
extern const CmdLineArgDesc kSigmakArgs[];
extern const CmdLineSwitchDesc kSigmakSwitches[];
