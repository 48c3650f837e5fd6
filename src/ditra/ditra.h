// ditra as a function, so that the program's entry point, the fuzz targets
// and the tests share it and its command-line tables.
#pragma once

#include "cmdline.h"

// Runs ditra with its command line (argv[0] is the program path) and returns
// the exit status of a complete run: 0, or 1 after the usage text of -h or a
// reported failure; 0 after --help and --version. Every fatal error ends the
// process through MsgExit with its status.
int DitraMain(int argc, char** argv);

// The command line ditra evaluates: its positional arguments (the input
// files) and its switches, bound to the program's settings.
extern const CmdLineArgDesc kDitraArgs[];
extern const CmdLineSwitchDesc kDitraSwitches[];
