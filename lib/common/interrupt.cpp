#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kNumSignals = 3;

volatile sig_atomic_t caught = 0;
bool armed = false;
bool installed[kNumSignals];
struct sigaction previous[kNumSignals];

void RestoreDefault(int sig) {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
}

// Async-signal-safe: sigaction and raise only, errno kept for the code the
// signal interrupted. The raised signal is blocked until the handler returns
// and then ends the process.
void OnSignal(int sig) {
  int savedErrno = errno;
  if (caught != 0) {
    RestoreDefault(sig);
    raise(sig);
  } else {
    caught = sig;
  }
  errno = savedErrno;
}

}  // namespace

void InterruptArm(void) {
  if (armed) return;
  armed = true;
  struct sigaction act = {};
  act.sa_handler = OnSignal;
  sigemptyset(&act.sa_mask);
  for (int sig : kSignals) sigaddset(&act.sa_mask, sig);
  act.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
  for (int k = 0; k < kNumSignals; ++k) {
    installed[k] = false;
    if (sigaction(kSignals[k], nullptr, &previous[k]) != 0) continue;
    if (previous[k].sa_handler == SIG_IGN) continue;
    installed[k] = sigaction(kSignals[k], &act, nullptr) == 0;
  }
}

void InterruptDisarm(void) {
  if (!armed) return;
  armed = false;
  for (int k = 0; k < kNumSignals; ++k) {
    if (installed[k]) sigaction(kSignals[k], &previous[k], nullptr);
  }
}

int InterruptPending(void) { return caught; }

const char* InterruptName(void) {
  switch (caught) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "";
  }
}

void InterruptRaise(void) {
  int sig = caught;
  if (sig == 0) return;
  RestoreDefault(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}
