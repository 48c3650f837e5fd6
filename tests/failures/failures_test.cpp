// Failures of sigmak and ditra as a user meets them: outputs that cannot be
// written (/dev/full as a named file and as standard output, a full file
// system), closed standard descriptors, a pipe reader that goes away, read
// errors, runs that could not end, and output names that would overwrite a
// result or an input. Every case is a real process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "failing_socket.h"
#include "peer.h"
#include "process.h"
#include "tempdir.h"

namespace {

using pcmtest::FileExists;
using pcmtest::ReadFile;
using pcmtest::TempDir;
using pcmtest::WriteFile;

const std::string kTone = "s 0 1 440 440 0 0.5 0.5";

// Where a standard descriptor of the child comes from.
struct Fd {
  enum Kind { kCapture, kClosed, kPath, kAppend, kGiven } kind = kCapture;
  std::string path;  // kPath, kAppend
  int fd = -1;       // kGiven
};

struct Spawned {
  int status = -1;  // exit status; -signal when killed
  std::string out, err;
  bool timedOut = false;
};

// A temporary file under $TMPDIR that collects a descriptor's bytes.
int CaptureFile() {
  std::string name = pcmtest::TempRoot() + "/pcmfail-XXXXXX";
  int fd = mkstemp(name.data());
  unlink(name.c_str());
  return fd;
}

std::string Drain(int fd) {
  std::string s;
  if (fd < 0) return s;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// Runs program with the three standard descriptors as given, in cwd.
Spawned Spawn(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, Fd in, Fd out, Fd err, double timeoutSeconds = 30) {
  Fd fds[3] = {in, out, err};
  int capture[3] = {-1, -1, -1};
  for (int k = 1; k <= 2; ++k)
    if (fds[k].kind == Fd::kCapture) capture[k] = CaptureFile();
  const std::string path = pcmtest::ProgramPath(program);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // Descriptors to install first, then the ones to close.
    int want[3];
    for (int k = 0; k < 3; ++k) {
      switch (fds[k].kind) {
        case Fd::kCapture:
          want[k] = k == 0 ? open("/dev/null", O_RDONLY) : dup(capture[k]);
          break;
        case Fd::kClosed:
          want[k] = -1;
          break;
        case Fd::kPath:
          want[k] = open(fds[k].path.c_str(), k == 0 ? O_RDONLY : O_WRONLY);
          break;
        case Fd::kAppend:
          want[k] = open(fds[k].path.c_str(), O_WRONLY | O_APPEND);
          break;
        case Fd::kGiven:
          want[k] = dup(fds[k].fd);
          break;
      }
      if (fds[k].kind != Fd::kClosed && want[k] < 0) _exit(126);
    }
    for (int k = 0; k < 3; ++k) {
      int moved = want[k] >= 0 ? fcntl(want[k], F_DUPFD, 10) : -1;
      if (want[k] >= 0) close(want[k]);
      want[k] = moved;
    }
    for (int k = 0; k < 3; ++k) {
      if (want[k] >= 0) {
        dup2(want[k], k);
        close(want[k]);
      } else {
        close(k);
      }
    }
    pcmtest::ExecProgram(path, args);
    _exit(127);
  }
  Spawned r;
  int wstatus = 0;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (waitpid(pid, &wstatus, WNOHANG) == pid) break;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > timeoutSeconds) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      r.timedOut = true;
      break;
    }
    usleep(2000);
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  r.out = Drain(capture[1]);
  r.err = Drain(capture[2]);
  return r;
}

Spawned Spawn(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, Fd out = {}) {
  return Spawn(program, args, cwd, {}, out, {});
}

Fd Path(const std::string& path) { return {Fd::kPath, path, -1}; }
const Fd kClosed = {Fd::kClosed, "", -1};
const Fd kOpen = {Fd::kCapture, "", -1};
Fd Append(const std::string& path) { return {Fd::kAppend, path, -1}; }

// A tone of the given length as an AU file, written by sigmak.
void MakeTone(const std::string& dir, const std::string& name, const std::string& seconds) {
  ASSERT_EQ(Spawn("sigmak", {"-o", name, "-td", seconds, kTone}, dir).status, 0);
}

const char kNoSpace[] = "No space left on device";
std::string CloseFailed(const std::string& prog, const std::string& name) {
  return prog + ": WARNING: AuClose: Can not write to \"" + name + "\": " + kNoSpace + "\n";
}
std::string WriteFailed(const std::string& prog) {
  return prog + ": WARNING: AuWriteDate: Can not write to au stream\n";
}

// Every way an output write can fail ends with status 1 and the message of
// the place where it showed: during the writes (the stream layer's warning,
// once, as the program stops there) or only when the last buffered bytes
// leave at close (one line naming the file and the system's reason).
TEST(WriteFailures, DevFullAsNamedFileAndAsStandardOutput) {
  TempDir dir;
  MakeTone(dir.path(), "t.au", "1");
  ASSERT_EQ(symlink("/dev/full", (dir / "full.au").c_str()), 0);
  struct Case {
    std::string program;
    std::vector<std::string> args;
    bool stdoutFull;
    std::string err;
  } cases[] = {
      // 16 KB stay in the file buffer until the close.
      {"sigmak", {"-o", "full.au", "-td", "1", kTone}, false, CloseFailed("sigmak", "full.au")},
      // 1.6 MB: the first buffer that leaves fails; the rest is not computed.
      {"sigmak", {"-o", "full.au", "-td", "100", kTone}, false, WriteFailed("sigmak")},
      {"sigmak", {"-o", "-", "-td", "1", kTone}, true, WriteFailed("sigmak")},
      {"sigmak", {"-o", "-", "-td", "0.1", kTone}, true, CloseFailed("sigmak", "-")},
      {"ditra", {"-o", "full.au", "t.au"}, false, CloseFailed("ditra", "full.au")},
      {"ditra", {"-o", "-", "t.au"}, true, WriteFailed("ditra")},
      {"ditra", {"-b", "0.01", "-o", "-", "-d", "1", "t.au"}, true, ""},
  };
  for (const Case& c : cases) {
    std::string shown = c.program;
    for (const auto& a : c.args) shown += " " + a;
    Spawned r = Spawn(c.program, c.args, dir.path(), c.stdoutFull ? Path("/dev/full") : Fd{});
    EXPECT_EQ(r.status, 1) << shown;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << shown;
    }
    // With progress lines: the failure stops the run at the block that
    // failed, long before the end of the input.
    if (c.err.empty()) {
      EXPECT_NE(r.err.find(WriteFailed("ditra")), std::string::npos) << shown;
      EXPECT_EQ(r.err.find("   0.990"), std::string::npos) << shown << r.err;
    }
  }
}

// Standard output that carries only traces (-da) fails: the named output is
// complete, and the one final line names standard output and the reason.
TEST(WriteFailures, TracesOnAFullStandardOutput) {
  TempDir dir;
  MakeTone(dir.path(), "t.au", "0.5");
  struct Case {
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {"sigmak", {"-da", "1", "-o", "x.au", "-td", "0.5", kTone}},
      {"ditra", {"-da", "1", "-o", "x.au", "t.au"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> quiet(c.args.begin() + 2, c.args.end());
    ASSERT_EQ(Spawn(c.program, quiet, dir.path()).status, 0);
    const std::string expected = ReadFile(dir / "x.au");
    unlink((dir / "x.au").c_str());
    Spawned r = Spawn(c.program, c.args, dir.path(), Path("/dev/full"));
    EXPECT_EQ(r.status, 1) << c.program;
    EXPECT_EQ(r.err, c.program + ": ERROR[1]: write error on standard output: " + kNoSpace + "\n");
    EXPECT_TRUE(ReadFile(dir / "x.au") == expected) << c.program;
  }
}

// ditra a b c whose second output fails: the first and the third are
// complete, the failure is reported and the run ends with status 1.
TEST(WriteFailures, DitraGoesOnWithTheNextFileAndEndsWithStatus1) {
  TempDir dir;
  for (const char* n : {"a.au", "b.au", "c.au"}) MakeTone(dir.path(), n, "1");
  ASSERT_EQ(Spawn("ditra", {"-o", "ref.au", "a.au"}, dir.path()).status, 0);
  ASSERT_EQ(symlink("/dev/full", (dir / "b_q.au").c_str()), 0);
  Spawned r = Spawn("ditra", {"a", "b", "c"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, CloseFailed("ditra", "b_q.au"));
  EXPECT_EQ(ReadFile(dir / "a_q.au"), ReadFile(dir / "ref.au"));
  EXPECT_EQ(ReadFile(dir / "c_q.au"), ReadFile(dir / "ref.au"));
}

// A failure that shows only when the output file is closed (EIO injected by
// strace into the close of the output): every byte was written, yet the run
// reports the failure, naming the file, and ends with status 1.
TEST(WriteFailures, CloseOfTheOutputFails) {
  const std::string strace = pcmtest::TracingStrace();
  if (strace.empty()) GTEST_SKIP() << "strace missing or cannot trace: close error not injected";
  TempDir dir;
  MakeTone(dir.path(), "t.au", "0.5");
  const std::vector<std::string> cases[] = {
      {"sigmak", "-o", "x.au", "-td", "0.5", kTone},
      {"ditra", "-o", "x.au", "t.au"},
  };
  pcmtest::RunOptions options = pcmtest::StraceOptions();
  options.cwd = dir.path();
  for (const auto& c : cases) {
    unlink((dir / "x.au").c_str());
    std::vector<std::string> args = {"-o",
                                     "/dev/null",
                                     "-P",
                                     dir / "x.au",
                                     "-e",
                                     "trace=close",
                                     "-e",
                                     "inject=close:error=EIO",
                                     pcmtest::ProgramPath(c[0])};
    args.insert(args.end(), c.begin() + 1, c.end());
    pcmtest::RunResult r = pcmtest::Run(strace, args, options);
    EXPECT_EQ(r.status, 1) << c[0];
    EXPECT_EQ(r.err, c[0] + ": WARNING: AuClose: Can not write to \"x.au\": Input/output error\n");
    EXPECT_TRUE(ReadFile(dir / "x.au") == ReadFile(dir / "t.au")) << c[0];
  }
}

// Outputs that are one device under several names: each write to /dev/full
// fails and is reported, and /dev/null takes every result; neither counts as
// one output written twice.
TEST(WriteFailures, EveryOutputOfDitraABCOnOneDevice) {
  TempDir dir;
  for (const char* n : {"a.au", "b.au", "c.au"}) MakeTone(dir.path(), n, "0.1");
  const struct {
    std::string device, err;
    int status;
  } cases[] = {
      {"/dev/full",
       CloseFailed("ditra", "a_q.au") + CloseFailed("ditra", "b_q.au") +
           CloseFailed("ditra", "c_q.au"),
       1},
      {"/dev/null", "", 0},
  };
  for (const auto& c : cases) {
    for (const char* n : {"a_q.au", "b_q.au", "c_q.au"}) {
      unlink((dir / n).c_str());
      ASSERT_EQ(symlink(c.device.c_str(), (dir / n).c_str()), 0);
    }
    Spawned r = Spawn("ditra", {"a", "b", "c"}, dir.path());
    EXPECT_EQ(r.status, c.status) << c.device;
    EXPECT_EQ(r.err, c.err) << c.device;
  }
}

// A real full file system: a 64 KiB tmpfs, where the test may mount one.
TEST(WriteFailures, FullFileSystem) {
  TempDir dir;
  std::string fs = dir / "fs";
  ASSERT_EQ(mkdir(fs.c_str(), 0755), 0);
  if (mount("tmpfs", fs.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "); the full-disk case is not run";
  }
  for (const char* n : {"a.au", "b.au", "c.au"}) MakeTone(dir.path(), n, "3");  // 48 KB each
  ASSERT_EQ(Spawn("ditra", {"-o", "ref.au", "a.au"}, dir.path()).status, 0);

  Spawned big = Spawn("sigmak", {"-o", "fs/x.au", "-td", "10", kTone}, dir.path());
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.err, CloseFailed("sigmak", "fs/x.au"));
  unlink((fs + "/x.au").c_str());

  Spawned run = Spawn("ditra", {"../a", "../b", "../c"}, fs);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, CloseFailed("ditra", "b_q.au") + CloseFailed("ditra", "c_q.au"));
  EXPECT_EQ(ReadFile(fs + "/a_q.au"), ReadFile(dir / "ref.au"));
  umount2(fs.c_str(), MNT_DETACH);
}

// With standard output or standard error closed, the output file never
// takes their descriptor: it is the same valid AU file as with all streams
// open, with no trace or warning text in it. Traces written to a closed
// standard output are a write failure, as with cat: status 1. The failed
// write was one of many buffered trace lines, so the final line names no
// system error text.
TEST(ClosedStandardStreams, NamedOutputHoldsNoMessageText) {
  TempDir dir;
  MakeTone(dir.path(), "t.au", "0.5");
  struct Case {
    std::string program;
    std::vector<std::string> args;  // traces on stdout, warnings on stderr
  } cases[] = {
      {"sigmak", {"-d", "1", "-da", "1", "-a", "1e6", "-o", "x.au", "-td", "0.5", kTone}},
      {"ditra", {"-d", "1", "-da", "1", "-g", "100", "-o", "x.au", "t.au"}},
  };
  for (const Case& c : cases) {
    Spawned ref = Spawn(c.program, c.args, dir.path());
    ASSERT_EQ(ref.status, 0);
    ASSERT_NE(ref.out, "");
    ASSERT_NE(ref.err.find("samples clipped"), std::string::npos);
    const std::string expected = ReadFile(dir / "x.au");
    ASSERT_EQ(pcmtest::ParseAu(expected).dataSize + 28, expected.size());
    const Fd open = {};
    const Fd closedSets[][3] = {{open, kClosed, open},
                                {open, open, kClosed},
                                {open, kClosed, kClosed},
                                {kClosed, kClosed, kClosed}};
    for (const auto& fds : closedSets) {
      unlink((dir / "x.au").c_str());
      Spawned r = Spawn(c.program, c.args, dir.path(), fds[0], fds[1], fds[2]);
      EXPECT_EQ(r.status, fds[1].kind == Fd::kClosed ? 1 : 0) << c.program;
      if (fds[1].kind == Fd::kClosed && fds[2].kind != Fd::kClosed) {
        EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1),
                  c.program + ": ERROR[1]: write error on standard output\n");
      }
      EXPECT_TRUE(ReadFile(dir / "x.au") == expected)
          << c.program << " closed: " << (fds[0].kind == Fd::kClosed)
          << (fds[1].kind == Fd::kClosed) << (fds[2].kind == Fd::kClosed);
    }
  }
}

// aumeter's report to a closed standard output fails as on the closed
// descriptor; its input never lands on descriptor 0 or 1.
TEST(ClosedStandardStreams, AumeterReportToClosedOutputFails) {
  TempDir dir;
  MakeTone(dir.path(), "t.au", "0.5");
  const Fd open = {};
  Spawned r = Spawn("aumeter", {"t.au"}, dir.path(), kClosed, kClosed, open);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "aumeter: ERROR[1]: write error on standard output: Bad file descriptor\n");
}

// A reader that goes away: with SIGPIPE at its default sigmak dies of it
// (141 in the shell); with SIGPIPE ignored the failed write ends a ten-hour
// job at once with status 1 (the test's time limit would end it otherwise).
TEST(WriteFailures, ReaderThatGoesAway) {
  const std::string job = pcmtest::ProgramPath("sigmak") + " -s 192000 -c 8 -td 36000 -o - '" +
                          kTone + "' | head -c 1000 >/dev/null; echo ${PIPESTATUS[0]}";
  pcmtest::RunOptions opt;
  opt.timeoutSeconds = 60;
  pcmtest::RunResult dflt = pcmtest::Run("/bin/bash", {"-c", job}, opt);
  EXPECT_FALSE(dflt.timedOut);
  EXPECT_EQ(dflt.out, "141\n");
  EXPECT_EQ(dflt.err, "");
  pcmtest::RunResult ignored = pcmtest::Run("/bin/bash", {"-c", "trap '' PIPE; " + job}, opt);
  EXPECT_FALSE(ignored.timedOut);
  EXPECT_EQ(ignored.out, "1\n");
  EXPECT_EQ(ignored.err, WriteFailed("sigmak"));
}

// Minus zero (and zero) as sampling frequency, from -s and from an f line:
// the run ends at once with a header-only file.
TEST(SamplingFrequency, MinusZeroGivesAHeaderOnlyFile) {
  const std::vector<std::vector<std::string>> cases = {{"-s", "-0", kTone},
                                                       {"-s", "-0.0e0", kTone},
                                                       {"f -0", kTone},
                                                       {"f -0.0", kTone},
                                                       {"-s", "0", kTone}};
  for (const auto& args : cases) {
    TempDir dir;
    std::vector<std::string> all = {"-o", "z.au"};
    all.insert(all.end(), args.begin(), args.end());
    Spawned r = Spawn("sigmak", all, dir.path(), {}, {}, {}, 10);
    EXPECT_FALSE(r.timedOut) << args[0] << args[1];
    EXPECT_EQ(r.status, 0) << args[0] << args[1];
    EXPECT_EQ(r.err, "");
    std::string image = ReadFile(dir / "z.au");
    ASSERT_EQ(image.size(), 28u) << args[0] << args[1];
    auto info = pcmtest::ParseAu(image);
    EXPECT_EQ(info.rate, 0u);
    EXPECT_EQ(info.dataSize, 0u);
  }
}

// ditra never writes one output twice in a run and never overwrites an
// input, standard streams included; each refusal comes before anything is
// written.
TEST(DitraOutputNames, RefusedBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    Fd in, out;
    std::string err;
    std::vector<std::string> absent;  // files the run must not create
  } cases[] = {
      {{"x.v2.au", "x.v3.au"},
       kOpen,
       kOpen,
       "output file x_q.au would be written twice (inputs x.v2.au and x.v3.au)",
       {"x_q.au"}},
      {{"a", "x.v2.au", "dir/a"},
       kOpen,
       kOpen,
       "output file a_q.au would be written twice (inputs a and dir/a)",
       {"x_q.au"}},
      {{"a_q.au", "a"},
       kOpen,
       kOpen,
       "output file a_q.au would overwrite input file a_q.au",
       {"a_q_q.au"}},
      // The same file under another name.
      {{"a", "./a_q"},
       kOpen,
       kOpen,
       "output file a_q.au would overwrite input file ./a_q.au",
       {"a_q_q.au"}},
      {{}, Path("x.au"), Append("x.au"), "standard output is the input file", {}},
      {{"-o", "-", "x.au"}, kOpen, Append("x.au"), "standard output is the input file", {}},
      {{"-o", "x.au"}, Path("x.au"), kOpen, "output file x.au is the input file", {}},
      // A later input that is its own output: refused before the first runs.
      {{"-eo", ".snd", "dir/a", "x.snd"},
       kOpen,
       kOpen,
       "output file x.snd is the input file",
       {"a.snd"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
    for (const char* n : {"x.v2.au", "x.v3.au", "a.au", "dir/a.au", "a_q.au", "x.au", "x.snd"})
      MakeTone(dir.path(), n, "0.1");
    const std::string x = ReadFile(dir / "x.au");
    const std::string aq = ReadFile(dir / "a_q.au");
    Spawned r = Spawn("ditra", c.args, dir.path(), c.in, c.out, kOpen);
    std::string shown = c.args.empty() ? "<stdin>" : c.args[0];
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.err, "ditra: ERROR[1]: " + c.err + "\n") << shown;
    EXPECT_EQ(r.out, "");
    for (const std::string& n : c.absent) EXPECT_FALSE(FileExists(dir / n)) << shown << ": " << n;
    EXPECT_TRUE(ReadFile(dir / "x.au") == x) << shown;
    EXPECT_TRUE(ReadFile(dir / "a_q.au") == aq) << shown;
  }
  // Two output names of one file that only shows while running (here a
  // link to the first output, which does not exist before the run).
  {
    TempDir links;
    MakeTone(links.path(), "a.au", "0.1");
    MakeTone(links.path(), "b.au", "0.1");
    ASSERT_EQ(symlink("a_q.au", (links / "b_q.au").c_str()), 0);
    Spawned r = Spawn("ditra", {"a", "b"}, links.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ditra: ERROR[1]: output file b_q.au was written before in this run\n");
    ASSERT_EQ(Spawn("ditra", {"-o", "ref.au", "a.au"}, links.path()).status, 0);
    EXPECT_EQ(ReadFile(links / "a_q.au"), ReadFile(links / "ref.au"));
  }
  // A standard input and output that are the same non-regular file (here
  // /dev/null) are not refused as one file.
  TempDir dir;
  Spawned null = Spawn("ditra", {}, dir.path(), Path("/dev/null"), Path("/dev/null"), {});
  EXPECT_EQ(null.status, 1);
  EXPECT_EQ(null.err.find("is the input file"), std::string::npos);
  // Nor is one socket on both (as a network service gets it): the input is
  // read from it and the result written to it.
  MakeTone(dir.path(), "t.au", "0.1");
  const std::string tone = ReadFile(dir / "t.au");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(write(sv[0], tone.data(), tone.size()), static_cast<ssize_t>(tone.size()));
  shutdown(sv[0], SHUT_WR);
  const Fd sock = {Fd::kGiven, "", sv[1]};
  Spawned both = Spawn("ditra", {}, dir.path(), sock, sock, kOpen);
  close(sv[1]);
  std::string result;
  char buf[4096];
  ssize_t n;
  while ((n = read(sv[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  close(sv[0]);
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.err, "");
  ASSERT_GE(result.size(), 28u);
  EXPECT_TRUE(pcmtest::ParseAu(result).data == pcmtest::ParseAu(tone).data);
}

// A read error gives a message naming the input and the system's reason,
// and status 1; what was read before it is written out.
TEST(ReadErrors, NamedWithTheSystemsReasonAndStatus1) {
  TempDir dir;
  std::vector<std::int16_t> values;
  for (int k = 0; k < 2000; ++k) values.push_back(static_cast<std::int16_t>(k * 13 - 9000));
  const std::string image = pcmtest::AuHeader(8000, 1) + pcmtest::SamplesBE(values);
  int sock = pcmtest::ResetSocketWith(image);
  ASSERT_GE(sock, 0);
  Spawned r = Spawn("ditra", {"-o", "q.au"}, dir.path(), {Fd::kGiven, "", sock}, {}, {});
  close(sock);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ditra: WARNING: AuReadData: Can not read \"-\": Connection reset by peer\n");
  auto info = pcmtest::ParseAu(ReadFile(dir / "q.au"));
  EXPECT_EQ(pcmtest::ParseBE(info.data), values);
  EXPECT_EQ(info.dataSize, 4000u);

  // aumeter reports what it read, and the read error makes the run fail.
  sock = pcmtest::ResetSocketWith(image);
  ASSERT_GE(sock, 0);
  Spawned m = Spawn("aumeter", {"-of", "json"}, dir.path(), {Fd::kGiven, "", sock}, {}, {});
  close(sock);
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.err, "aumeter: WARNING: AuReadData: Can not read \"-\": Connection reset by peer\n");
  EXPECT_NE(m.out.find("\"frames\":2000,"), std::string::npos) << m.out;

  // A read error inside a parameter-file line is reported as such; the
  // piece of the line read before it is not taken as a line.
  int lines = pcmtest::ResetSocketWith("c 1\n" + kTone + "\ns 0 1 44");
  ASSERT_GE(lines, 0);
  Spawned gen =
      Spawn("sigmak", {"-g", "-", "-o", "g.au"}, dir.path(), {Fd::kGiven, "", lines}, {}, {});
  close(lines);
  EXPECT_EQ(gen.status, 1);
  EXPECT_EQ(gen.err, "sigmak: ERROR[1]: error reading generator parameter file -\n");
  EXPECT_FALSE(FileExists(dir / "g.au"));

  // A directory as input fails at its first read.
  ASSERT_EQ(mkdir((dir / "d.au").c_str(), 0755), 0);
  Spawned d = Spawn("ditra", {"d"}, dir.path());
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err,
            "ditra: WARNING: AuOpenReadNB: Can not read \"d.au\": Is a directory\n"
            "ditra: WARNING: AuOpenReadNB: Wrong magic string in \"d.au\"\n"
            "ditra: WARNING: AudioOpenRead: error opening audio file d.au\n"
            "ditra: ERROR[1]: error opening input audio file d.au\n");
  EXPECT_FALSE(FileExists(dir / "d_q.au"));
}

}  // namespace
