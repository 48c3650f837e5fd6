// ditra as a function, so that the program's entry point, the fuzz targets
// and the tests share it and its command-line tables.
#pragma once

#include "cmdline.h"
#include "msg.h"

// Runs ditra with its command line (argv[0] is the program path) and returns
// the exit status of a complete run: 0, or 1 after the usage text of -h or a
// reported failure; 0 after --help and --version. A fatal error comes back
// in *status, not printed yet, with its code as the result; an input opened
// already is released through AudioAbandon, without the close's traces.
int DitraTryMain(int argc, char** argv, MsgStatus* status);

// DitraTryMain that ends the process through MsgExit on a fatal error.
int DitraMain(int argc, char** argv);

// The command line ditra evaluates: its positional arguments (the input
// files) and its switches, bound to the program's settings.
extern const CmdLineArgDesc kDitraArgs[];
extern const CmdLineSwitchDesc kDitraSwitches[];
