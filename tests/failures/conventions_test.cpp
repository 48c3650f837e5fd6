// Command lines and standard streams as users type them, for sigmak, ditra
// and aumeter: text after a number, empty, device and FIFO output names, an
// output that is sigmak's own parameter file, a standard input that is
// closed, a failing close of standard output, --help and --version. Every
// case is a real process; redirections are made by the shell.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "failing_socket.h"
#include "peer.h"
#include "process.h"
#include "tempdir.h"

namespace {

using pcmtest::FileExists;
using pcmtest::ReadFile;
using pcmtest::RunResult;
using pcmtest::TempDir;
using Args = std::vector<std::string>;

const std::string kTone = "s 0 1 440 440 0 0.5 0.5";

// program with args in cwd, its standard streams redirected as the shell
// text redirect says (empty: the harness's pipes).
RunResult Shell(const std::string& program, const Args& args, const std::string& cwd,
                const std::string& redirect = "", pcmtest::RunOptions options = {}) {
  Args all = {"-c", "exec \"$0\" \"$@\" " + redirect, pcmtest::ProgramPath(program)};
  all.insert(all.end(), args.begin(), args.end());
  options.cwd = cwd;
  return pcmtest::Run("/bin/sh", all, options);
}

std::string Shown(const std::string& program, const Args& args) {
  std::string s = program;
  for (const std::string& a : args) s += " '" + a + "'";
  return s;
}

// A tone of the given length in seconds as an AU file, written by sigmak.
void MakeTone(const std::string& dir, const std::string& name, const std::string& seconds) {
  ASSERT_EQ(Shell("sigmak", {"-o", name, "-td", seconds, kTone}, dir).status, 0);
}

// The names in a directory.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) names.insert(e->d_name);
  closedir(d);
  return names;
}

// A switch argument with text after its number: one warning naming the
// switch, the text, the rest and the value read, and then the same run,
// byte for byte, as with the value given cleanly. White space around the
// number and a number that is all number warn nothing.
TEST(NumberText, WarnedOnceAndTheValueReadIsUsed) {
  TempDir dir;
  MakeTone(dir.path(), "t.au", "1.5");
  struct Case {
    std::string program;
    Args before;  // ends with the switch
    std::string text, clean;
    Args after;
    std::string rest = "", readAs = "";  // no rest: no warning
  } cases[] = {
      {"sigmak", {"-o", "x.au", "-td", "0.1", "-s"}, "48k", "48", {kTone}, "k", "48"},
      {"sigmak", {"-o", "x.au", "-td", "0.1", "-s"}, "44.1k", "44.1", {kTone}, "k", "44.1"},
      {"sigmak", {"-o", "x.au", "-td"}, "1:30", "1", {kTone}, ":30", "1"},
      {"sigmak", {"-o", "x.au", "-td", "0.1", "-da"}, "0x0z", "0", {kTone}, "z", "0"},
      {"sigmak", {"-o", "x.au", "-td", "0.1", "-s"}, "8000", "8000", {kTone}},
      {"sigmak", {"-o", "x.au", "-td", "0.1", "-s"}, " 8000", "8000", {kTone}},
      {"sigmak", {"-o", "x.au", "-td", "0.1", "-s"}, "8000 \t", "8000", {kTone}},
      {"ditra", {"-o", "x.au", "-g"}, "0,5", "0", {"t.au"}, ",5", "0"},
      {"ditra", {"-o", "x.au", "-q"}, "256x", "256", {"t.au"}, "x", "256"},
      {"ditra", {"-o", "x.au", "-td"}, "1:30", "1", {"t.au"}, ":30", "1"},
      {"ditra", {"-o", "x.au", "-g"}, "-0.5e-1", "-0.05", {"t.au"}},
      {"aumeter", {"-n"}, "0x100", "0", {"t.au"}, "x100", "0"},
      {"aumeter", {"-q"}, "256 steps", "256", {"t.au"}, " steps", "256"},
      {"aumeter", {"-n"}, "256", "256", {"t.au"}},
  };
  for (const Case& c : cases) {
    Args given = c.before, clean = c.before;
    given.push_back(c.text);
    clean.push_back(c.clean);
    given.insert(given.end(), c.after.begin(), c.after.end());
    clean.insert(clean.end(), c.after.begin(), c.after.end());
    SCOPED_TRACE(Shown(c.program, given));
    unlink((dir / "x.au").c_str());
    RunResult ref = Shell(c.program, clean, dir.path());
    const std::string refFile = FileExists(dir / "x.au") ? ReadFile(dir / "x.au") : "";
    unlink((dir / "x.au").c_str());
    RunResult r = Shell(c.program, given, dir.path());
    std::string warning;
    if (!c.rest.empty()) {
      warning = c.program + ": WARNING: CmdLineEval: switch " + c.before.back() + " argument \"" +
                c.text + "\": \"" + c.rest + "\" after the number is ignored (read as " + c.readAs +
                ")\n";
    }
    EXPECT_EQ(r.status, ref.status);
    EXPECT_EQ(r.err, warning + ref.err);
    EXPECT_TRUE(r.out == ref.out);
    EXPECT_TRUE((FileExists(dir / "x.au") ? ReadFile(dir / "x.au") : "") == refFile);
    if (c.program != "aumeter") {
      EXPECT_EQ(ref.status, 0) << ref.err;
    }
  }
}

// An empty output name is refused before anything is created.
TEST(OutputNames, EmptyNameRefused) {
  TempDir dir;
  MakeTone(dir.path(), "t.au", "0.1");
  const struct {
    std::string program;
    Args args;
    std::string err;
  } cases[] = {
      {"sigmak", {"-o", "", "-td", "0.1", kTone}, "sigmak: ERROR[1]: audio file name is empty\n"},
      {"sigmak", {"-g", "x", "-o", ""}, "sigmak: ERROR[1]: audio file name is empty\n"},
      {"ditra", {"-o", "", "t.au"}, "ditra: ERROR[1]: output file name is empty\n"},
      {"ditra", {"-p", ".", "-o", "", "t.au"}, "ditra: ERROR[1]: output file name is empty\n"},
  };
  const std::set<std::string> before = Listing(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.program, c.args));
    RunResult r = Shell(c.program, c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Listing(dir.path()), before);
  }
}

// Reads a FIFO to its end in a thread of its own while a program writes it.
class FifoReader {
 public:
  explicit FifoReader(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] {
      int fd = open(path_.c_str(), O_RDONLY);
      if (fd >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) data_.append(buf, static_cast<size_t>(n));
        close(fd);
      }
      done_ = true;
    });
  }
  // What was read, once the program has ended; a writer of our own ends a
  // reader still waiting for one (a program that never opened the FIFO).
  std::string Finish() {
    while (!done_) {
      int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      usleep(1000);
    }
    thread_.join();
    return data_;
  }

 private:
  std::string path_;
  std::string data_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// An -o that names an existing character device, FIFO or socket is written
// under that name, without the extension: /dev/null takes the output and
// nothing new appears in /dev; a FIFO of the test's own carries exactly the
// stream that standard output carries; a socket is opened as named (and
// refused as a socket is). Regular files and new names keep their
// extension.
TEST(OutputNames, DevicesFifosAndSocketsWrittenAsNamed) {
  TempDir dir;
  MakeTone(dir.path(), "t.au", "0.5");
  const std::set<std::string> dev = Listing("/dev");
  for (const Args& args : {Args{"sigmak", "-o", "/dev/null", "-td", "1", kTone},
                           Args{"ditra", "-o", "/dev/null", "t.au"}}) {
    Args rest(args.begin() + 1, args.end());
    SCOPED_TRACE(Shown(args[0], rest));
    RunResult r = Shell(args[0], rest, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Listing("/dev"), dev);
  }
  EXPECT_FALSE(FileExists("/dev/null.au"));
  EXPECT_FALSE(FileExists("/dev/null_q.au"));
  // Left by a faulty build only: /dev is not the test's to fill.
  for (const char* name : {"null.au", "null_q.au"}) {
    if (dev.count(name) == 0) unlink((std::string("/dev/") + name).c_str());
  }

  TempDir other;
  ASSERT_EQ(mkfifo((dir / "p").c_str(), 0600), 0);
  const struct {
    std::string program;
    Args args, asStdout;
    std::string cwd;
  } fifos[] = {
      {"sigmak", {"-o", "p", "-td", "0.5", kTone}, {"-o", "-", "-td", "0.5", kTone}, dir.path()},
      {"ditra", {"-o", "p", "-di", "1", "t.au"}, {"-o", "-", "-di", "1", "t.au"}, dir.path()},
      {"ditra",
       {"-p", dir.path(), "-o", "p", "t"},
       {"-p", dir.path(), "-o", "-", "t"},
       other.path()},
  };
  for (const auto& c : fifos) {
    SCOPED_TRACE(Shown(c.program, c.args));
    RunResult ref = Shell(c.program, c.asStdout, c.cwd);
    ASSERT_EQ(ref.status, 0);
    ASSERT_GT(ref.out.size(), 28u);
    FifoReader reader(dir / "p");
    RunResult r = Shell(c.program, c.args, c.cwd);
    std::string got = reader.Finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(got == ref.out) << got.size() << " bytes, not " << ref.out.size();
    EXPECT_FALSE(FileExists(dir / "p.au"));
    EXPECT_FALSE(FileExists(dir / "p_q.au"));
  }

  int sock = pcmtest::BoundUnixSocket(dir / "sock");
  ASSERT_GE(sock, 0);
  RunResult s = Shell("sigmak", {"-o", "sock", "-td", "0.1", kTone}, dir.path());
  close(sock);
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err,
            "sigmak: WARNING: AuOpenWriteNB: Can not open \"sock\"\n"
            "sigmak: WARNING: AudioOpenWrite: error opening audio file sock\n"
            "sigmak: ERROR[1]: error opening audio file sock\n");
  EXPECT_FALSE(FileExists(dir / "sock.au"));

  pcmtest::WriteFile(dir / "reg", "keep");
  EXPECT_EQ(Shell("sigmak", {"-o", "reg", "-td", "0.1", kTone}, dir.path()).status, 0);
  EXPECT_EQ(Shell("ditra", {"-o", "reg", "t.au"}, dir.path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "reg"), "keep");
  EXPECT_EQ(pcmtest::ParseAu(ReadFile(dir / "reg.au")).data.size(), 1600u);
  EXPECT_EQ(pcmtest::ParseAu(ReadFile(dir / "reg_q.au")).data.size(), 8000u);
}

// sigmak never replaces its own parameter file with audio: by name, by the
// default output name, through a hard link or a symbolic link, on standard
// input or output; the file stays as it was and nothing else is written.
TEST(OutputNames, SigmakRefusesItsOwnParameterFileAsOutput) {
  TempDir dir;
  const std::string recipe = "c 1\n" + kTone + "\n";
  pcmtest::WriteFile(dir / "pg.au", recipe);
  ASSERT_EQ(link((dir / "pg.au").c_str(), (dir / "hard.au").c_str()), 0);
  ASSERT_EQ(symlink("pg.au", (dir / "sym.au").c_str()), 0);
  const std::string isRecipe = "sigmak: ERROR[1]: audio file %s is the generator parameter file\n";
  const std::string stdoutIsRecipe =
      "sigmak: ERROR[1]: standard output is the generator parameter file\n";
  auto named = [&](const std::string& name) {
    std::string s = isRecipe;
    return s.replace(s.find("%s"), 2, name);
  };
  const struct {
    Args args;
    std::string redirect, err;
  } cases[] = {
      {{"-g", "pg.au", "-o", "pg.au"}, "", named("pg.au")},
      {{"-g", "pg.au"}, "", named("pg.au")},
      {{"-g", "pg.au", "-o", "hard.au"}, "", named("hard.au")},
      {{"-g", "pg.au", "-o", "sym"}, "", named("sym.au")},
      {{"-g", "sym.au", "-o", "./pg"}, "", named("./pg.au")},
      {{"-g", "-", "-o", "pg.au"}, "< pg.au", named("pg.au")},
      {{"-g", "pg.au", "-o", "-"}, ">> pg.au", stdoutIsRecipe},
      {{"-g", "-"}, "< pg.au >> hard.au", stdoutIsRecipe},
  };
  const std::set<std::string> before = Listing(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown("sigmak", c.args) + " " + c.redirect);
    RunResult r = Shell("sigmak", c.args, dir.path(), c.redirect);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir / "pg.au"), recipe);
    EXPECT_EQ(Listing(dir.path()), before);
  }
  // The recipe is still read, and written elsewhere, from a name or from
  // standard input to a pipe.
  RunResult ok = Shell("sigmak", {"-g", "pg.au", "-o", "tone.au", "-td", "0.1"}, dir.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(pcmtest::ParseAu(ReadFile(dir / "tone.au")).data.size(), 1600u);
  RunResult piped = Shell("sigmak", {"-g", "-", "-td", "0.1"}, dir.path(), "< pg.au");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(pcmtest::ParseAu(piped.out).data, pcmtest::ParseAu(ReadFile(dir / "tone.au")).data);
}

// A standard input that was closed when the program started is an error
// where it is named as input ("-", or no input at all), before any output is
// created; where it is not named the run goes on as usual. An open but empty
// standard input is read as designed.
TEST(StandardStreams, ClosedStandardInputNamedAsInput) {
  TempDir dir;
  MakeTone(dir.path(), "t.au", "0.1");
  const struct {
    std::string program;
    Args args;
    std::string redirect;
    int status;
  } cases[] = {
      {"sigmak", {"-g", "-", "-o", "x.au"}, "0<&-", 1},
      {"sigmak", {"-g", "-"}, "0<&-", 1},
      {"ditra", {"-o", "x.au"}, "0<&-", 1},
      {"ditra", {"-"}, "0<&-", 1},
      {"ditra", {"-o", "x.au", "-"}, "0<&-", 1},
      {"aumeter", {}, "0<&-", 1},
      {"aumeter", {"-"}, "0<&-", 1},
      {"aumeter", {"-r", "-", "t.au"}, "0<&-", 1},
      {"sigmak", {"-o", "x.au", "-td", "0.1", kTone}, "0<&-", 0},
      {"ditra", {"-o", "x.au", "t.au"}, "0<&-", 0},
      {"aumeter", {"t.au"}, "0<&-", 0},
      {"sigmak", {"-g", "-", "-o", "x.au"}, "< /dev/null", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.program, c.args) + " " + c.redirect);
    unlink((dir / "x.au").c_str());
    RunResult r = Shell(c.program, c.args, dir.path(), c.redirect);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 1) {
      EXPECT_EQ(r.err, c.program + ": ERROR[1]: standard input is closed\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(FileExists(dir / "x.au"));
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// The close of standard output fails (EIO injected by strace into the close
// of descriptor 1 only: -P names the file it was redirected to): every byte
// is there, yet the run reports it and ends with status 1, whether or not it
// wrote to standard output.
TEST(StandardStreams, FailingCloseOfStandardOutput) {
  const std::string strace = pcmtest::TracingStrace();
  if (strace.empty()) GTEST_SKIP() << "strace missing or cannot trace: close error not injected";
  TempDir dir;
  MakeTone(dir.path(), "t.au", "0.5");
  const std::string out = dir / "out.bin";
  const Args cases[] = {
      {"sigmak", "-o", "-", "-td", "0.5", kTone},
      {"sigmak", "-o", "x.au", "-td", "0.5", kTone},
      {"ditra", "-o", "-", "t.au"},
      {"aumeter", "t.au"},
      {"aumeter", "--help"},
      {"ditra", "--version"},
  };
  pcmtest::RunOptions options = pcmtest::StraceOptions();
  options.cwd = dir.path();
  for (const Args& c : cases) {
    Args rest(c.begin() + 1, c.end());
    SCOPED_TRACE(Shown(c[0], rest));
    RunResult plain = Shell(c[0], rest, dir.path(), "> out.bin");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string expected = ReadFile(out);
    Args args = {"-c",
                 "exec \"$0\" \"$@\" > out.bin",
                 strace,
                 "-o",
                 "/dev/null",
                 "-P",
                 out,
                 "-e",
                 "trace=close",
                 "-e",
                 "inject=close:error=EIO",
                 pcmtest::ProgramPath(c[0])};
    args.insert(args.end(), rest.begin(), rest.end());
    RunResult r = pcmtest::Run("/bin/sh", args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c[0] + ": ERROR[1]: write error on standard output: Input/output error\n");
    EXPECT_TRUE(ReadFile(out) == expected);
  }
}

// --help prints what -h prints, on standard output with status 0; --version
// the program, the suite and its version; -h keeps its stream and status.
// A full standard output fails them; a fault before them is reported as any.
TEST(HelpAndVersion, OnStandardOutputWithStatus0) {
  TempDir dir;
  for (const std::string program : {"sigmak", "ditra", "aumeter"}) {
    SCOPED_TRACE(program);
    RunResult h = Shell(program, {"-h"}, dir.path());
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.out, "");
    EXPECT_NE(h.err.find("\nusage: " + program + " -switches "), std::string::npos) << h.err;
    for (const Args& args : {Args{"--help"}, Args{"-b", "1", "--help", "-x"}}) {
      RunResult help = Shell(program, args, dir.path());
      EXPECT_EQ(help.status, 0);
      EXPECT_EQ(help.out, h.err);
      EXPECT_EQ(help.err, "");
    }
    RunResult version = Shell(program, {"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, program + " (pcmtools) " + PCM_PROJECT_VERSION + "\n");
    EXPECT_EQ(version.err, "");
    for (const std::string word : {"--help", "--version"}) {
      RunResult full = Shell(program, {word}, dir.path(), "> /dev/full");
      EXPECT_EQ(full.status, 1) << word;
      EXPECT_EQ(full.err,
                program + ": ERROR[1]: write error on standard output: No space left on device\n")
          << word;
    }
    RunResult late = Shell(program, {"-x", "--help"}, dir.path());
    EXPECT_EQ(late.status, 1);
    EXPECT_EQ(late.out, "");
    EXPECT_EQ(late.err, program + ": WARNING: CmdLineEval: switch -x unknown\n" + program +
                            ": ERROR[1]: command line error (\"-h\" for help)\n");
  }
}

}  // namespace
