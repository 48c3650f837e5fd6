// Inside the audio file library (austream.cpp, audiofile.cpp): how the
// operations fill an AuReport, and how the named operations of austream.h
// and audiofile.h turn it into program messages. Not part of the interface.
// No state.
#pragma once

#include "austream.h"

// Hands one warning line, formatted as by printf, to report->warning (no
// formatting at all when that is null). failure is 1 when the line reports a
// failure that the run's exit status must show.
void AuWarn(AuReport* report, int failure, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Records a fatal condition: the exit status and the message (a text that
// lives for the whole process) that MsgExit would print.
void AuFatal(AuReport* report, int exitCode, const char* text);

// The report of the named operations: each warning through MsgWarning, a
// failure also counted by MsgNoteFailure.
AuReport AuPrintingReport();

// Ends the process through MsgExit with the report's exit status and text
// when it holds a fatal condition; returns otherwise.
void AuExitOnFatal(const AuReport& report);
