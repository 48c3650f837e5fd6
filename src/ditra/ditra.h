// ditra as a function, so that the program's entry point, the fuzz targets
// and the tests share it and its command-line tables.
#pragma once

#include "audiofile.h"
#include "cmdline.h"
#include "msg.h"

// Runs ditra with its command line (argv[0] is the program path) and returns
// the exit status of a complete run: 0, or 1 after the usage text of -h or a
// reported failure; 0 after --help and --version. A fatal error comes back
// in *status, not printed yet, with its code as the result; the files open
// at that moment are left as they are.
int DitraTryMain(int argc, char** argv, MsgStatus* status);

// The input file that a fatal error of the last DitraTryMain left open, or null.
// It is not closed there, since a close writes the audio file layer's
// traces, which a fatal error does not; a caller that goes on in the same
// process may close it.
AudioFile* DitraInputLeftOpen();

// DitraTryMain that ends the process through MsgExit on a fatal error.
int DitraMain(int argc, char** argv);

// The command line ditra evaluates: its positional arguments (the input
// files) and its switches, bound to the program's settings.
extern const CmdLineArgDesc kDitraArgs[];
extern const CmdLineSwitchDesc kDitraSwitches[];
