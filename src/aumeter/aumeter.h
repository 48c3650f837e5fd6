// aumeter: statistics, error against a reference, A-weighted error level and
// third-octave bands of AU files, as a text table, JSON or CSV.
#pragma once

#include "cmdline.h"

// The program's command-line tables; they bind the settings that
// AumeterMain reads.
extern const CmdLineSwitchDesc kAumeterSwitches[];
extern const CmdLineArgDesc kAumeterArgs[];

// Runs aumeter with its command line (argv[0] is the program path) and
// returns the exit status: 0 after a complete run and after --help or
// --version, 1 after the help text of -h or a reported read failure.
// Errors end the process through MsgExit with code 1, after the files
// measured so far have been reported.
int AumeterMain(int argc, char** argv);
