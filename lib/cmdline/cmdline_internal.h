// State shared by the files of the command-line module.
#pragma once

// Debug level of the whole module, set by CmdLineInit. Traces go to
// standard output at level 1 or more.
extern int cmdLineDebugLevel;
