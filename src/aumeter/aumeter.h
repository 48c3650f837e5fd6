// aumeter: statistics, error against a reference, A-weighted error level and
// third-octave bands of AU files, as a text table, JSON or CSV.
#pragma once

#include "cmdline.h"
#include "msg.h"

// The program's command-line tables; they bind the settings that
// AumeterMain reads.
extern const CmdLineSwitchDesc kAumeterSwitches[];
extern const CmdLineArgDesc kAumeterArgs[];

// Runs aumeter with its command line (argv[0] is the program path) and
// returns the exit status: 0 after a complete run and after --help or
// --version, 1 after the help text of -h, a reported read failure or a
// report that could not be written (reported too). A fatal error comes back
// in *status, not printed yet, with its code as the result, after the files
// measured so far have been reported.
int AumeterTryMain(int argc, char** argv, MsgStatus* status);

// AumeterTryMain that ends the process through MsgExit on a fatal error.
int AumeterMain(int argc, char** argv);
