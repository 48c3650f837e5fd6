// sigmak as a function, so that the program's entry point, the fuzz targets
// and the tests share it and its command-line tables.
#pragma once

#include "cmdline.h"
#include "msg.h"

// Runs sigmak with its command line (argv[0] is the program path) and
// returns the exit status of a complete run (0, or 1 after a reported write
// failure), of --help and --version (0) or of the usage text of -h (1). A
// fatal error comes back in *status, not printed yet, with its code as the
// result; an output opened already is released through AudioAbandon, its
// header keeping the unknown data size.
int SigmakTryMain(int argc, char** argv, MsgStatus* status);

// SigmakTryMain that ends the process through MsgExit on a fatal error.
int SigmakMain(int argc, char** argv);

// The command line sigmak evaluates: its positional argument (the generator
// parameter set) and its switches, bound to the program's settings.
extern const CmdLineArgDesc kSigmakArgs[];
extern const CmdLineSwitchDesc kSigmakSwitches[];
