#include "peer.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace pcmtest {

std::string FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string(ci) != "0";
}

std::string TracingStrace() {
  std::string strace = FindTool("strace");
  if (strace.empty()) return "";
  RunResult probe = Run(strace, {"-o", "/dev/null", "/bin/true"}, StraceOptions());
  return probe.status == 0 ? strace : "";
}

RunOptions StraceOptions() {
  RunOptions options;
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.setEnv = {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
  return options;
}

}  // namespace pcmtest
