// Interrupted runs: SIGINT, SIGTERM and SIGHUP stop a run at the next block
// instead of killing the process in the middle of its output, so that the
// program can close the output (a named AU file then states the data it
// holds), say that it is incomplete and end with the signal's own status.
//
// While armed, the first of these signals only records itself (a
// volatile sig_atomic_t; the handler is async-signal-safe). The handlers are
// installed without SA_RESTART, so a read or write that blocks (a stalled
// pipe) returns with EINTR and the program gets back to its loop. The
// second signal restores the default action and re-raises itself: it ends
// the process at once. A signal that was ignored when the program started
// (nohup, a background job) stays ignored. SIGPIPE is not touched.
//
// Single-threaded use: arm while an output is open, check InterruptPending
// after every block, disarm when the output is closed.
//
// Process-wide state: the signal recorded, whether the handlers are armed
// and installed, and the dispositions they replaced; signals are delivered
// to the process, so their record is the process's too.
#pragma once

// Installs the handlers (idempotent).
void InterruptArm(void);

// Restores the dispositions found by InterruptArm. A signal recorded before
// stays recorded (InterruptPending).
void InterruptDisarm(void);

// The signal recorded since the start of the process, 0 when none.
int InterruptPending(void);

// The name of the recorded signal ("SIGINT", "SIGTERM", "SIGHUP"), or "".
const char* InterruptName(void);

// Ends the process with the recorded signal: its default action is
// restored, the signal unblocked and raised again (the shell shows 128 +
// the signal number). Standard streams are not flushed. Without a recorded
// signal it returns.
void InterruptRaise(void);
