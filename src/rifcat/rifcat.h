// rifcat's conversion as a function, so that the program's entry point and
// the fuzz harness share it.
#pragma once

// Runs rifcat with its command line (argv[0] is the program name) and
// returns the exit status. Writes the AU stream to stdout and messages to
// stderr; never calls exit().
int RifcatMain(int argc, char** argv);
