// Runs a program as a real child process and captures what it does.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pcmtest {

// How standard input reaches the child.
enum class StdinKind {
  kPipe,  // a real pipe: not repositionable, size unknown
  kFile,  // a regular (temporary) file holding the bytes: repositionable
  kNull,  // /dev/null
};

struct RunOptions {
  std::string stdinData;
  StdinKind stdinKind = StdinKind::kPipe;
  // Variables set for the child on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> setEnv;
  // Variables removed from the child's environment.
  std::vector<std::string> unsetEnv;
  std::string cwd;               // empty: inherit
  double timeoutSeconds = 20.0;  // the child is killed after this
  // Standard output to a regular file instead of a pipe (the child can
  // then reposition it); the file's contents are returned in out.
  bool stdoutToFile = false;
};

struct RunResult {
  std::string out;  // standard output bytes
  std::string err;  // standard error text
  int status = -1;  // exit status 0..255; -signal when killed by a signal
  bool timedOut = false;
};

// argv[0] is the program path itself; args follow it.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// Replaces the calling (child) process by program with args (argv[0] is
// the program path); in a cross build the programs of the build folder run
// through its emulator. Returns only when that fails.
void ExecProgram(const std::string& program, const std::vector<std::string>& args);

// True in a cross build whose tests run under an emulator (qemu-user): the
// built programs are started through it, and tests that need the build
// machine's own tools on them (a peer, strace, a shell running the programs)
// are skipped there.
bool Emulated();

// Absolute path of one of the suite's built programs ("sigmak", ...).
std::string ProgramPath(const std::string& name);

// Absolute path of a helper executable built into the same bin folder.
inline std::string BinPath(const std::string& name) { return ProgramPath(name); }

}  // namespace pcmtest
