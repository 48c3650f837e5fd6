// Inside the audio file library (austream.cpp, audiofile.cpp): how the
// operations fill an AuReport, and the report through which the named
// operations of austream.h and audiofile.h turn it into program messages. Not part of the
// interface. No state.
#pragma once

#include "austream.h"

// Hands one warning line, formatted as by printf, to report->warning (no
// formatting at all when that is null). failure is 1 when the line reports a
// failure that the run's exit status must show.
void AuWarn(AuReport* report, int failure, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A fatal condition: hands the exit status and the message (a text that
// lives for the whole process) to report->fatal, if any, and, when that
// returns, records them in the report. The caller then returns at once.
void AuFatal(AuReport* report, int exitCode, const char* text);

// The report of the named operations: each warning through MsgWarning, a
// failure also counted by MsgNoteFailure; a fatal condition through MsgExit
// at the moment it arises.
AuReport AuPrintingReport();
