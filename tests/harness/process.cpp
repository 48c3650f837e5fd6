#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tempdir.h"

namespace pcmtest {
namespace {

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A temporary regular file holding data; unlinked at once, fd kept open.
int TempFileWith(const std::string& data) {
  FILE* fp = TempFile();
  int fd = dup(fileno(fp));
  std::fclose(fp);
  if (fd < 0) throw std::runtime_error("dup failed");
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) throw std::runtime_error("temp write failed");
    done += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

void SetNonBlock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

bool Emulated() { return PCM_TEST_EMULATOR[0] != '\0'; }

void ExecProgram(const std::string& program, const std::vector<std::string>& args) {
  // The emulator's words are separated by '|' in PCM_TEST_EMULATOR.
  std::vector<std::string> words;
  // Only the build's own programs need the emulator; tools of the build
  // machine (SoX, mkdir) run as they are.
  const std::string bin = std::string(PCM_BIN_DIR) + "/";
  std::string emulator = program.compare(0, bin.size(), bin) == 0 ? PCM_TEST_EMULATOR : "";
  for (size_t at = 0; !emulator.empty() && at != std::string::npos;) {
    size_t bar = emulator.find('|', at);
    words.push_back(emulator.substr(at, bar == std::string::npos ? bar : bar - at));
    at = bar == std::string::npos ? bar : bar + 1;
  }
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (!emulator.empty()) {
    execvp(argv[0], argv.data());
  } else {
    execv(argv[0], argv.data());
  }
}

std::string ProgramPath(const std::string& name) {
  return std::string(PCM_BIN_DIR) + "/bin/" + name;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  int inPipe[2] = {-1, -1};
  int outPipe[2], errPipe[2];
  int inFd = -1;
  int outFile = -1;
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  switch (options.stdinKind) {
    case StdinKind::kPipe:
      if (pipe(inPipe) != 0) throw std::runtime_error("pipe failed");
      inFd = inPipe[0];
      break;
    case StdinKind::kFile:
      inFd = TempFileWith(options.stdinData);
      break;
    case StdinKind::kNull:
      inFd = open("/dev/null", O_RDONLY);
      break;
  }
  if (options.stdoutToFile) outFile = TempFileWith("");

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(inFd, 0);
    dup2(options.stdoutToFile ? outFile : outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd :
         {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1], inFd, outFile})
      if (fd > 2) close(fd);
    for (const auto& name : options.unsetEnv) unsetenv(name.c_str());
    for (const auto& [name, value] : options.setEnv) setenv(name.c_str(), value.c_str(), 1);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    signal(SIGPIPE, SIG_DFL);
    ExecProgram(program, args);
    _exit(127);
  }

  close(outPipe[1]);
  close(errPipe[1]);
  if (options.stdinKind == StdinKind::kPipe) {
    close(inPipe[0]);
  } else {
    close(inFd);
  }
  int inW = options.stdinKind == StdinKind::kPipe ? inPipe[1] : -1;
  if (inW >= 0) SetNonBlock(inW);
  SetNonBlock(outPipe[0]);
  SetNonBlock(errPipe[0]);
  // Writing to a child that has exited must not kill the test.
  signal(SIGPIPE, SIG_IGN);

  RunResult result;
  size_t inDone = 0;
  if (inW >= 0 && options.stdinData.empty()) {
    close(inW);
    inW = -1;
  }
  bool outOpen = true, errOpen = true;
  const double deadline = Now() + options.timeoutSeconds;
  char buf[65536];
  while (outOpen || errOpen) {
    double left = deadline - Now();
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) {
      fds[n] = {outPipe[0], POLLIN, 0};
      outIdx = n++;
    }
    if (errOpen) {
      fds[n] = {errPipe[0], POLLIN, 0};
      errIdx = n++;
    }
    if (inW >= 0) {
      fds[n] = {inW, POLLOUT, 0};
      inIdx = n++;
    }
    int timeoutMs = static_cast<int>(left * 1000) + 1;
    if (poll(fds, n, timeoutMs) < 0 && errno != EINTR) break;
    auto drain = [&](int idx, int fd, std::string& into, bool& open) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        into.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        open = false;
      }
    };
    drain(outIdx, outPipe[0], result.out, outOpen);
    drain(errIdx, errPipe[0], result.err, errOpen);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put =
          write(inW, options.stdinData.data() + inDone, options.stdinData.size() - inDone);
      if (put > 0) inDone += static_cast<size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EINTR) inDone = options.stdinData.size();
      if (inDone >= options.stdinData.size()) {
        close(inW);
        inW = -1;
      }
    }
  }
  if (inW >= 0) close(inW);
  close(outPipe[0]);
  close(errPipe[0]);

  int wstatus = 0;
  while (true) {
    pid_t w = waitpid(pid, &wstatus, result.timedOut ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (Now() > deadline && !result.timedOut) {
      result.timedOut = true;
      kill(pid, SIGKILL);
    }
    if (w == 0) usleep(1000);
  }
  if (WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    result.status = -WTERMSIG(wstatus);

  if (options.stdoutToFile) {
    lseek(outFile, 0, SEEK_SET);
    ssize_t got;
    while ((got = read(outFile, buf, sizeof buf)) > 0)
      result.out.append(buf, static_cast<size_t>(got));
    close(outFile);
  }
  return result;
}

}  // namespace pcmtest
