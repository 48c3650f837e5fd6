// Program messages: one warning or error line on standard error, with the
// program name in front. Shared by the library and the programs built on it.
#pragma once

// Sets the program name that starts every message line. The pointer is kept,
// not the text: the caller keeps the text alive until the process ends.
void MsgProgName(const char* progName);

// Prints "<prog>: WARNING: <text>\n" on standard error after flushing
// standard output, and returns.
void MsgWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "<prog>: ERROR[<code>]: <text>\n" on standard error after flushing
// standard output, and ends the process through exit(code).
[[noreturn]] void MsgExit(int code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Test and fuzz harnesses only: a handler called by MsgExit, after the line
// is printed, in place of exit(). It must not return (it may longjmp back to
// the harness); if it does, the process exits as usual. Null restores exit().
using MsgExitHandler = void (*)(int code);
void MsgSetExitHandler(MsgExitHandler handler);
