// rifcat's conversion as a function, so that the program's entry point and
// the fuzz harness share it.
#pragma once

// Runs rifcat with its command line (argv[0] is the program name) and
// returns the exit status. Writes the AU stream to stdout and messages to
// stderr; never calls exit(). A failed write to stdout (also one that shows
// only when it is flushed at the end) is reported in one final line and
// gives status 1. stdinClosed tells that standard input was closed when the
// process started: an input read from it is then refused.
int RifcatMain(int argc, char** argv, bool stdinClosed = false);

// Closes stdout after RifcatMain and returns its status, or 1 when the close
// fails (reported like a failed write unless one was reported already).
int RifcatCloseOutput(int status);
