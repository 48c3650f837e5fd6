#include "progress.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "msg.h"

namespace {

constexpr double kFirstShow = 1.0;     // seconds before the line appears
constexpr double kRedrawPeriod = 0.2;  // seconds between redraws

bool enabled = true;
bool active = false;
double rate = 0.0;
std::int64_t first = 0;
std::int64_t total = -1;
double startTime = 0.0;
double lastDraw = 0.0;
size_t shownLen = 0;  // characters of the line on the terminal, 0 if none

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A job in the background of its terminal stays off it: the line would land
// in the middle of the shell's own (a terminal that is not the process's
// controlling terminal has no foreground to compare with).
bool InForeground() {
  pid_t group = tcgetpgrp(2);
  return group == -1 || group == getpgrp();
}

void Erase() {
  if (shownLen == 0) return;
  char blank[128];
  size_t n = shownLen < sizeof blank - 2 ? shownLen : sizeof blank - 2;
  blank[0] = '\r';
  std::memset(blank + 1, ' ', n);
  blank[n + 1] = '\r';
  std::fwrite(blank, 1, n + 2, stderr);
  std::fflush(stderr);
  shownLen = 0;
}

}  // namespace

const char kProgressOffSwitch[] = "--no-progress";
const char kProgressUsageLine[] =
    "          --no-progress   no progress line (shown when stderr is a terminal)\n";

void ProgressEnable(int on) { enabled = on != 0; }

void ProgressBegin(double framesPerSecond, std::int64_t startFrame, std::int64_t totalFrames) {
  Erase();
  active = enabled && framesPerSecond > 0.0 && isatty(2) == 1;
  if (!active) return;
  rate = framesPerSecond;
  first = startFrame;
  total = totalFrames;
  startTime = Now();
  lastDraw = startTime;
  MsgSetLineHook(Erase);
}

void ProgressUpdate(std::int64_t frame) {
  if (!active) return;
  double now = Now();
  double elapsed = now - startTime;
  if (elapsed < kFirstShow || now - lastDraw < kRedrawPeriod) return;
  lastDraw = now;
  if (!InForeground()) return;
  double seconds = static_cast<double>(frame) / rate;
  double speed = static_cast<double>(frame - first) / rate / elapsed;
  char line[100];
  int len;
  if (total > 0) {
    double percent = 100.0 * static_cast<double>(frame) / static_cast<double>(total);
    len = std::snprintf(line, sizeof line, "\r%.1f s of audio (%.0f%%), %.1fx real time", seconds,
                        percent, speed);
  } else {
    len = std::snprintf(line, sizeof line, "\r%.1f s of audio, %.1fx real time", seconds, speed);
  }
  if (len <= 0) return;
  size_t n = static_cast<size_t>(len) < sizeof line ? static_cast<size_t>(len) : sizeof line - 1;
  std::fwrite(line, 1, n, stderr);
  // Blanks over the rest of a longer line shown before.
  for (size_t k = n - 1; k < shownLen; ++k) std::fputc(' ', stderr);
  std::fflush(stderr);
  if (n - 1 > shownLen) shownLen = n - 1;
}

void ProgressEnd(void) {
  Erase();
  active = false;
  MsgSetLineHook(nullptr);
}
