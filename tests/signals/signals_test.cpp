// Interrupted runs and the progress line, as a user meets them: real
// processes of sigmak, ditra and aumeter get SIGINT, SIGTERM or SIGHUP in the
// middle of a run (writing named files and pipes, reading a stalled pipe or
// FIFO), and run with standard error on a real pseudo-terminal, a file or a
// pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "peer.h"
#include "process.h"
#include "tempdir.h"

extern char** environ;

namespace {

using pcmtest::ProgramPath;
using pcmtest::TempDir;

void Sleep(double seconds) {
  timespec ts{
      static_cast<time_t>(seconds),
      static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
  nanosleep(&ts, nullptr);
}

std::string ReadFile(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += static_cast<size_t>(n);
  }
}

// Everything readable on fd until its end (all writers closed).
std::string Drain(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

off_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::uint32_t Word(const std::string& bytes, size_t at) {
  auto b = [&](size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  return b(at) << 24 | b(at + 1) << 16 | b(at + 2) << 8 | b(at + 3);
}

// An AU header of unknown data size, 16-bit linear: the six words (24
// bytes), or with four zero info bytes (28 bytes, as the programs write).
std::string AuHeader(int channels, int rate, std::uint32_t headerSize = 24) {
  std::string h;
  for (std::uint32_t w : {0x2E736E64u, headerSize, 0xFFFFFFFFu, 3u,
                          static_cast<std::uint32_t>(rate), static_cast<std::uint32_t>(channels)}) {
    for (int shift = 24; shift >= 0; shift -= 8) h += static_cast<char>((w >> shift) & 0xFF);
  }
  h.resize(headerSize, '\0');
  return h;
}

// frames of a small ramp, channels interleaved.
std::string AuData(long frames, int channels) {
  std::string d;
  for (long i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      int v = static_cast<int>((i * 37 + c * 1000) % 20000) - 10000;
      d += static_cast<char>((v >> 8) & 0xFF);
      d += static_cast<char>(v & 0xFF);
    }
  }
  return d;
}

// A child process with chosen standard descriptors (-1: /dev/null) and the
// default action for the signals under test, whatever the test runner set.
struct Child {
  pid_t pid = -1;
  int status = 0;

  Child(const std::vector<std::string>& args, int in, int out, int err,
        const std::vector<int>& closeInChild = {}) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int fds[3] = {in, out, err};
    for (int k = 0; k < 3; ++k) {
      if (fds[k] >= 0)
        posix_spawn_file_actions_adddup2(&fa, fds[k], k);
      else
        posix_spawn_file_actions_addopen(&fa, k, "/dev/null", k == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    for (int fd : closeInChild) posix_spawn_file_actions_addclose(&fa, fd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t dfl, none;
    sigemptyset(&dfl);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&dfl, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &dfl);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> store = args;
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }

  // The process state letter from /proc (S: sleeping, e.g. in a read).
  char State() const {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    return at == std::string::npos || at + 2 >= stat.size() ? '?' : stat[at + 2];
  }

  // Waits until the process sleeps (blocked in a read or write).
  void WaitBlocked() const {
    for (int k = 0; k < 1000 && State() != 'S'; ++k) Sleep(0.005);
  }

  void Signal(int sig) const { kill(pid, sig); }

  // Waits for the end, killing the process after timeout seconds.
  void Wait(double timeout = 20.0) {
    for (double t = 0; t < timeout; t += 0.01) {
      if (waitpid(pid, &status, WNOHANG) == pid) return;
      Sleep(0.01);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "timed out";
  }

  // The signal that ended the process, 0 when it exited.
  int TermSignal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
};

// The shell's view of an end by signal: 128 + the number.
int ShellStatus(const Child& c) {
  return WIFSIGNALED(c.status) ? 128 + WTERMSIG(c.status) : WEXITSTATUS(c.status);
}

// A named AU output whose header states its data: the size word equals the
// bytes behind the header, whole frames; aumeter reads it without a warning
// and counts exactly those frames.
void ExpectConsistentAu(const std::string& path, int channels, int rate) {
  std::string bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), 28u);
  std::uint32_t size = Word(bytes, 8);
  EXPECT_EQ(size, bytes.size() - 28) << path;
  EXPECT_EQ(size % (2u * static_cast<unsigned>(channels)), 0u) << path;
  pcmtest::RunResult m = pcmtest::Run(ProgramPath("aumeter"), {path});
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.err, "");
  long frames = static_cast<long>(size) / (2 * channels);
  std::string first = "file " + path + ": " + std::to_string(rate) + " Hz, " +
                      std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") + ", " +
                      std::to_string(frames) + " frames\n";
  EXPECT_EQ(m.out.substr(0, first.size()), first);
}

struct SignalCase {
  int sig;
  const char* name;
  int shellStatus;
};
const SignalCase kSignals[] = {
    {SIGINT, "SIGINT", 130},
    {SIGTERM, "SIGTERM", 143},
    {SIGHUP, "SIGHUP", 129},
};

std::string StderrPath(const TempDir& dir) { return dir / "stderr.txt"; }

int OpenWrite(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

// sigmak writing a long noise signal into a named file, stopped mid-run.
TEST(Interrupt, SigmakNamedFile) {
  for (const SignalCase& sc : kSignals) {
    SCOPED_TRACE(sc.name);
    TempDir dir;
    std::string out = dir / "long.au";
    int err = OpenWrite(StderrPath(dir));
    Child c({ProgramPath("sigmak"), "-s", "48000", "-c", "2", "-td", "100000", "-o", out,
             "n 0 100000 0.5 0.5 0.5 0.5"},
            -1, -1, err);
    close(err);
    // The output grows: the run is under way (the stdio buffer is 256 KiB).
    for (int k = 0; k < 2000 && FileSize(out) < 2000000; ++k) Sleep(0.005);
    c.Signal(sc.sig);
    c.Wait();
    EXPECT_EQ(c.TermSignal(), sc.sig);
    EXPECT_EQ(ShellStatus(c), sc.shellStatus);
    EXPECT_EQ(ReadFile(StderrPath(dir)), std::string("sigmak: interrupted by ") + sc.name +
                                             ": output " + out + " is incomplete\n");
    ExpectConsistentAu(out, 2, 48000);
    EXPECT_GT(FileSize(out), 2000000);
  }
}

// sigmak writing into a pipe that the test reads: what arrived before the
// end is whole frames, and the line says standard output is incomplete.
TEST(Interrupt, SigmakPipe) {
  for (const SignalCase& sc : kSignals) {
    SCOPED_TRACE(sc.name);
    TempDir dir;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int err = OpenWrite(StderrPath(dir));
    Child c({ProgramPath("sigmak"), "-c", "2", "-td", "100000", "-o", "-",
             "s 0 100000 440 440 0 0.5 0.5"},
            -1, p[1], err, {p[0]});
    close(err);
    close(p[1]);
    std::string got;
    char buf[65536];
    while (got.size() < 500000) {
      ssize_t n = read(p[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<size_t>(n));
    }
    c.Signal(sc.sig);
    got += Drain(p[0]);
    close(p[0]);
    c.Wait();
    EXPECT_EQ(ShellStatus(c), sc.shellStatus);
    EXPECT_EQ(ReadFile(StderrPath(dir)), std::string("sigmak: interrupted by ") + sc.name +
                                             ": standard output is incomplete\n");
    ASSERT_GE(got.size(), 28u);
    EXPECT_EQ(Word(got, 8), 0xFFFFFFFFu);  // a pipe cannot be repositioned
    EXPECT_EQ((got.size() - 28) % 4, 0u);
    pcmtest::RunOptions in;
    in.stdinData = got;
    pcmtest::RunResult m = pcmtest::Run(ProgramPath("aumeter"), {}, in);
    EXPECT_EQ(m.err, "");
    EXPECT_NE(m.out.find(", 2 channels, " + std::to_string((got.size() - 28) / 4) + " frames\n"),
              std::string::npos)
        << m.out;
  }
}

// ditra reading a stalled pipe: the blocked read is interrupted, the named
// output closed with the frames requantised so far.
TEST(Interrupt, DitraStalledStdinNamedOutput) {
  for (const SignalCase& sc : kSignals) {
    SCOPED_TRACE(sc.name);
    TempDir dir;
    std::string out = dir / "part.au";
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    int err = OpenWrite(StderrPath(dir));
    Child c({ProgramPath("ditra"), "-q", "256", "-o", out}, in[0], -1, err, {in[1]});
    close(err);
    close(in[0]);
    const long frames = 12345;  // not a whole number of blocks
    WriteAll(in[1], AuHeader(2, 8000) + AuData(frames, 2));
    Sleep(0.05);
    c.WaitBlocked();
    c.Signal(sc.sig);
    c.Wait();
    close(in[1]);
    EXPECT_EQ(ShellStatus(c), sc.shellStatus);
    EXPECT_EQ(ReadFile(StderrPath(dir)), std::string("ditra: interrupted by ") + sc.name +
                                             ": output " + out + " is incomplete\n");
    ExpectConsistentAu(out, 2, 8000);
    EXPECT_EQ(FileSize(out), 28 + 4 * frames);
  }
}

// ditra reading a stalled pipe and writing a pipe.
TEST(Interrupt, DitraStalledStdinToPipe) {
  TempDir dir;
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  int err = OpenWrite(StderrPath(dir));
  Child c({ProgramPath("ditra")}, in[0], out[1], err, {in[1], out[0]});
  close(err);
  close(in[0]);
  close(out[1]);
  WriteAll(in[1], AuHeader(1, 8000) + AuData(5000, 1));
  Sleep(0.05);
  c.WaitBlocked();
  c.Signal(SIGINT);
  std::string got = Drain(out[0]);
  c.Wait();
  close(in[1]);
  close(out[0]);
  EXPECT_EQ(ShellStatus(c), 130);
  EXPECT_EQ(ReadFile(StderrPath(dir)),
            "ditra: interrupted by SIGINT: standard output is incomplete\n");
  // Every frame read so far, unchanged at 65536 steps.
  EXPECT_EQ(got, AuHeader(1, 8000, 28) + AuData(5000, 1));
}

// Several inputs: the run stops at the file being processed (a FIFO that
// stalls); the earlier output is complete, the later input is not begun.
TEST(Interrupt, DitraSeveralInputsStopAtCurrentFile) {
  TempDir dir;
  std::string a = dir / "a.au", fifo = dir / "live.au", z = dir / "z.au";
  {
    int fd = OpenWrite(a);
    WriteAll(fd, AuHeader(1, 8000) + AuData(3000, 1));
    close(fd);
    fd = OpenWrite(z);
    WriteAll(fd, AuHeader(1, 8000) + AuData(100, 1));
    close(fd);
  }
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int err = OpenWrite(StderrPath(dir));
  Child c({ProgramPath("ditra"), "-p", dir.path(), "a", "live", "z"}, -1, -1, err);
  close(err);
  int w = open(fifo.c_str(), O_WRONLY);  // waits for ditra to open it
  ASSERT_GE(w, 0);
  WriteAll(w, AuHeader(1, 8000) + AuData(7000, 1));
  Sleep(0.05);
  c.WaitBlocked();
  c.Signal(SIGTERM);
  c.Wait();
  close(w);
  EXPECT_EQ(ShellStatus(c), 143);
  EXPECT_EQ(ReadFile(StderrPath(dir)),
            "ditra: interrupted by SIGTERM: output " + dir.path() + "/live_q.au is incomplete\n");
  ExpectConsistentAu(dir / "a_q.au", 1, 8000);
  EXPECT_EQ(FileSize(dir / "a_q.au"), 28 + 2 * 3000);
  ExpectConsistentAu(dir / "live_q.au", 1, 8000);
  EXPECT_EQ(FileSize(dir / "live_q.au"), 28 + 2 * 7000);
  EXPECT_EQ(FileSize(dir / "z_q.au"), -1);
}

// A write blocked on a reader that never reads is interrupted too: the
// first signal ends the run, without a write error.
TEST(Interrupt, StalledOutputPipe) {
  TempDir dir;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int err = OpenWrite(StderrPath(dir));
  Child c({ProgramPath("sigmak"), "-o", "-", "-td", "1000", "n 0 1000 1 1"}, -1, p[1], err, {p[0]});
  close(err);
  Sleep(0.05);
  c.WaitBlocked();
  c.Signal(SIGTERM);
  c.Wait(5.0);
  close(p[0]);
  close(p[1]);
  EXPECT_EQ(ShellStatus(c), 143);
  EXPECT_EQ(ReadFile(StderrPath(dir)),
            "sigmak: interrupted by SIGTERM: standard output is incomplete\n");
}

// aumeter measures a stalled pipe: it stops, reports nothing, says so.
TEST(Interrupt, AumeterStopsWithoutReport) {
  TempDir dir;
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  int err = OpenWrite(StderrPath(dir));
  Child c({ProgramPath("aumeter")}, in[0], out[1], err, {in[1], out[0]});
  close(err);
  close(in[0]);
  close(out[1]);
  WriteAll(in[1], AuHeader(1, 8000) + AuData(9000, 1));
  Sleep(0.05);
  c.WaitBlocked();
  c.Signal(SIGINT);
  std::string report = Drain(out[0]);
  c.Wait();
  close(in[1]);
  close(out[0]);
  EXPECT_EQ(ShellStatus(c), 130);
  EXPECT_EQ(report, "");
  EXPECT_EQ(ReadFile(StderrPath(dir)),
            "aumeter: interrupted by SIGINT: the measurement of standard input is incomplete\n");
}

// A second signal ends the process at once, by its own default action: both
// are pending while the process is stopped, SIGINT is handled first and
// SIGTERM then ends it before the output is closed.
TEST(Interrupt, SecondSignalEndsAtOnce) {
  TempDir dir;
  std::string out = dir / "long.au";
  int err = OpenWrite(StderrPath(dir));
  Child c({ProgramPath("sigmak"), "-s", "48000", "-td", "100000", "-o", out, "n 0 100000 1 1"}, -1,
          -1, err);
  close(err);
  for (int k = 0; k < 2000 && FileSize(out) < 1000000; ++k) Sleep(0.005);
  c.Signal(SIGSTOP);
  c.Signal(SIGINT);
  c.Signal(SIGTERM);
  c.Signal(SIGCONT);
  c.Wait();
  EXPECT_EQ(c.TermSignal(), SIGTERM);
  EXPECT_EQ(ReadFile(StderrPath(dir)), "");
  EXPECT_EQ(Word(ReadFile(out), 8), 0xFFFFFFFFu);
}

// A signal ignored when the program starts (nohup) stays ignored; SIGPIPE
// keeps its default action, without a line.
TEST(Interrupt, IgnoredHangupAndBrokenPipe) {
  TempDir dir;
  std::string out = dir / "t.au";
  std::string cmd = "trap '' HUP; exec '" + ProgramPath("sigmak") + "' -s 48000 -td 200 -o '" +
                    out + "' 'n 0 200 1 1'";
  int err = OpenWrite(StderrPath(dir));
  Child c({"/bin/sh", "-c", cmd}, -1, -1, err);
  close(err);
  for (int k = 0; k < 2000 && FileSize(out) < 1000000; ++k) Sleep(0.005);
  c.Signal(SIGHUP);
  c.Wait();
  EXPECT_EQ(ShellStatus(c), 0);
  EXPECT_EQ(ReadFile(StderrPath(dir)), "");
  EXPECT_EQ(FileSize(out), 28 + 2 * 48000 * 200);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  err = OpenWrite(StderrPath(dir));
  Child s({ProgramPath("sigmak"), "-o", "-", "-td", "1000", "n 0 1000 1 1"}, -1, p[1], err, {p[0]});
  close(err);
  close(p[1]);
  char buf[100];
  ASSERT_EQ(read(p[0], buf, sizeof buf), static_cast<ssize_t>(sizeof buf));
  close(p[0]);
  s.Wait();
  EXPECT_EQ(s.TermSignal(), SIGPIPE);
  EXPECT_EQ(ReadFile(StderrPath(dir)), "");
}

// ---- Progress line ------------------------------------------------------

// A pseudo-terminal: the master side for the test, the slave for the child.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  // What the child wrote; call after the child ended and slave is closed.
  std::string Read() {
    close(slave);
    slave = -1;
    std::string s;
    char buf[4096];
    for (;;) {
      pollfd pfd{master, POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) break;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the slave side is gone
      s.append(buf, static_cast<size_t>(n));
    }
    return s;
  }
};

// ditra on a pipe whose writer pauses, so that the run lasts over a second
// (the line is shown from the blocks behind the pause on); standard error
// goes to errFd, the output to slow.au. With clip, the last part clips:
// a warning comes while the line is shown.
void RunSlowDitra(const TempDir& dir, const std::vector<std::string>& extra, int errFd, bool clip) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  std::vector<std::string> args = {ProgramPath("ditra"), "-o", dir / "slow.au", "-g", "4"};
  args.insert(args.end(), extra.begin(), extra.end());
  Child c(args, in[0], -1, errFd, {in[1]});
  close(in[0]);
  const std::string silence(2 * 8000, '\0');
  WriteAll(in[1], AuHeader(1, 8000) + silence);
  Sleep(1.3);
  WriteAll(in[1], silence);
  Sleep(0.3);
  WriteAll(in[1], clip ? AuData(8000, 1) : silence);
  close(in[1]);
  c.Wait();
  EXPECT_EQ(ShellStatus(c), 0);
}

// Length of a number "<digits>.<digit>" at s[at], 0 if none.
size_t Decimal(const std::string& s, size_t at) {
  size_t k = at;
  while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
  if (k == at || k + 1 >= s.size() || s[k] != '.' ||
      !std::isdigit(static_cast<unsigned char>(s[k + 1])))
    return 0;
  return k + 2 - at;
}

bool Text(const std::string& s, size_t* at, const std::string& text) {
  if (s.compare(*at, text.size(), text) != 0) return false;
  *at += text.size();
  return true;
}

// Length of a progress line at s[at]: "\r12.3 s of audio, 4.5x real time",
// with " (67%)" behind "audio" when percent; 0 if there is none.
size_t ProgressLineAt(const std::string& s, size_t at, bool percent) {
  size_t k = at;
  size_t n;
  if (!Text(s, &k, "\r") || (n = Decimal(s, k)) == 0) return 0;
  k += n;
  if (!Text(s, &k, " s of audio")) return 0;
  if (percent) {
    if (!Text(s, &k, " (")) return 0;
    size_t d = k;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
    if (k == d || !Text(s, &k, "%)")) return 0;
  }
  if (!Text(s, &k, ", ") || (n = Decimal(s, k)) == 0) return 0;
  k += n;
  return Text(s, &k, "x real time") ? k - at : 0;
}

// Where the last progress line ends in s (0 if none); *len its length.
size_t LastProgressLineEnd(const std::string& s, bool percent, size_t* len = nullptr) {
  size_t end = 0;
  for (size_t at = s.find('\r'); at != std::string::npos; at = s.find('\r', at + 1)) {
    size_t n = ProgressLineAt(s, at, percent);
    if (n == 0) continue;
    end = at + n;
    if (len != nullptr) *len = n - 1;
  }
  return end;
}

TEST(Progress, ShownOnTerminalAndErased) {
  TempDir dir;
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  RunSlowDitra(dir, {}, pty.slave, false);
  std::string tty = pty.Read();
  size_t lineLen = 0;
  size_t end = LastProgressLineEnd(tty, false, &lineLen);
  ASSERT_NE(end, 0u) << tty;
  // Erased at the end: blanks over the line, the cursor back at its start.
  std::string rest = tty.substr(end);
  ASSERT_GE(rest.size(), lineLen + 2) << tty;
  std::string erase(rest.size(), ' ');
  erase.front() = '\r';
  erase.back() = '\r';
  EXPECT_EQ(rest, erase) << tty;
  ExpectConsistentAu(dir / "slow.au", 1, 8000);
}

// A warning while the line is shown starts on an erased line.
TEST(Progress, WarningNeverInsideTheLine) {
  TempDir dir;
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  RunSlowDitra(dir, {}, pty.slave, true);
  std::string tty = pty.Read();
  ASSERT_NE(LastProgressLineEnd(tty, false), 0u) << tty;
  for (size_t at = tty.find("ditra: WARNING:"); at != std::string::npos;
       at = tty.find("ditra: WARNING:", at + 1)) {
    // Directly behind a line end or an erase ("\r", blanks, "\r").
    ASSERT_GT(at, 0u);
    char before = tty[at - 1];
    EXPECT_TRUE(before == '\n' || before == '\r') << tty;
    if (before == '\r' && at >= 2 && tty[at - 2] != '\n') {
      size_t start = tty.rfind('\r', at - 2);
      ASSERT_NE(start, std::string::npos);
      EXPECT_EQ(tty.find_first_not_of(' ', start + 1), at - 1) << tty;
    }
  }
  EXPECT_NE(tty.find("ditra: WARNING: clipping ...\r\n"), std::string::npos) << tty;
}

// sigmak knows its length: the line shows the percentage.
TEST(Progress, PercentWhenLengthKnown) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Child c({ProgramPath("sigmak"), "-o", "-", "-td", "40", "n 0 40 1 1"}, -1, p[1], pty.slave,
          {p[0]});
  close(p[1]);
  Sleep(1.3);  // the pipe fills and holds sigmak back
  std::string got = Drain(p[0]);
  close(p[0]);
  c.Wait();
  EXPECT_EQ(ShellStatus(c), 0);
  EXPECT_EQ(got.size(), 28u + 2 * 8000 * 40);
  std::string tty = pty.Read();
  EXPECT_NE(LastProgressLineEnd(tty, true), 0u) << tty;
}

// Under script(1) the terminal is the controlling one: a foreground run
// shows the line, the same run as a background job (job control on) does
// not write into the shell's terminal.
TEST(Progress, ControllingTerminalForegroundOnly) {
  PCM_REQUIRE_TOOL("script");
  TempDir dir;
  // Built by appending: gcc 12 warns falsely on some chains of + here.
  auto join = [](std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out.append(p);
    return out;
  };
  std::string feed = dir / "feed.sh";
  std::string sigmak = join({"'", ProgramPath("sigmak"), "' -o - -td 1"});
  {
    int fd = OpenWrite(feed);
    WriteAll(fd, join({sigmak, "; sleep 1.3; ", sigmak, " | tail -c +29; sleep 0.3; ", sigmak,
                       " | tail -c +29\n"}));
    close(fd);
  }
  std::string ditra = join({"sh '", feed, "' | '", ProgramPath("ditra"), "' -o '", dir.path()});
  pcmtest::RunOptions opt;
  opt.setEnv = {{"SHELL", "/bin/sh"}};
  opt.stdinKind = pcmtest::StdinKind::kNull;
  const std::string script = pcmtest::FindTool("script");
  pcmtest::RunResult fg =
      pcmtest::Run(script, {"-qfec", join({ditra, "/fg.au'"}), "/dev/null"}, opt);
  EXPECT_EQ(fg.status, 0) << fg.err;
  EXPECT_NE(LastProgressLineEnd(fg.out, false), 0u) << fg.out;
  pcmtest::RunResult bg = pcmtest::Run(
      script, {"-qfec", join({"set -m; ", ditra, "/bg.au' & wait"}), "/dev/null"}, opt);
  EXPECT_EQ(bg.status, 0) << bg.err;
  EXPECT_EQ(bg.out, "");
  for (const char* name : {"fg.au", "bg.au"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FileSize(dir / name), 28 + 2 * 3 * 8000);
    ExpectConsistentAu(dir / name, 1, 8000);
  }
}

// Never without a terminal, never with --no-progress; the output is the same.
TEST(Progress, AbsentOnFileOrPipeAndWhenSwitchedOff) {
  TempDir dir;
  std::string reference;
  {
    int err = OpenWrite(StderrPath(dir));
    RunSlowDitra(dir, {}, err, false);
    close(err);
    EXPECT_EQ(ReadFile(StderrPath(dir)), "");
    reference = ReadFile(dir / "slow.au");
  }
  {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    RunSlowDitra(dir, {}, p[1], false);
    close(p[1]);
    EXPECT_EQ(Drain(p[0]), "");
    close(p[0]);
    EXPECT_EQ(ReadFile(dir / "slow.au"), reference);
  }
  {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    RunSlowDitra(dir, {"--no-progress"}, pty.slave, false);
    EXPECT_EQ(pty.Read(), "");
    EXPECT_EQ(ReadFile(dir / "slow.au"), reference);
  }
}

// --no-progress is taken where a switch stands, nowhere else; -h lists it
// on a line of its own behind the table's switches.
TEST(Progress, NoProgressSwitch) {
  TempDir dir;
  pcmtest::RunOptions opt;
  opt.cwd = dir.path();
  for (const char* prog : {"sigmak", "ditra", "aumeter"}) {
    SCOPED_TRACE(prog);
    pcmtest::RunResult h = pcmtest::Run(ProgramPath(prog), {"-h"});
    std::string line =
        "          --no-progress   no progress line (shown when stderr is a terminal)\n\n";
    ASSERT_GE(h.err.size(), line.size());
    size_t at = h.err.find(line);
    ASSERT_NE(at, std::string::npos) << h.err;
    EXPECT_EQ(h.err[at - 1], '\n');
  }
  // As the argument of -o it is a file name, and the extension is added.
  pcmtest::RunResult r = pcmtest::Run(ProgramPath("sigmak"),
                                      {"--no-progress", "-o", "--no-progress", "-td", "0.01"}, opt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FileSize(dir / "--no-progress.au"), 28 + 2 * 80);
  pcmtest::RunResult a =
      pcmtest::Run(ProgramPath("aumeter"), {"--no-progress", dir / "--no-progress.au"});
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_NE(a.out.find(", 80 frames\n"), std::string::npos) << a.out;
  // Elsewhere a long switch stays unknown.
  pcmtest::RunResult u = pcmtest::Run(ProgramPath("ditra"), {"--no-progres"});
  EXPECT_EQ(u.status, 1);
  EXPECT_EQ(u.err,
            "ditra: WARNING: CmdLineEval: switch --no-progres unknown\n"
            "ditra: ERROR[1]: command line error (\"-h\" for help)\n");
}

}  // namespace
