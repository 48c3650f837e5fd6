// The SoX peer. In CI (environment variable CI set) a missing SoX is a test
// failure; elsewhere the test is skipped with a visible message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "process.h"

namespace pcmtest {

// Full path of a peer tool found on PATH, or empty.
std::string FindTool(const std::string& name);

bool InCi();

// strace's path where it is installed and may trace (a container can refuse
// ptrace), else empty: tests that inject system call failures skip then.
std::string TracingStrace();

// Options for a run under strace: LeakSanitizer cannot run under ptrace, so
// a sanitizer build switches it off there.
RunOptions StraceOptions();

}  // namespace pcmtest

// Use at the top of a test body that needs the named tool ("sox", "soxi").
#define PCM_REQUIRE_TOOL(name)                                               \
  do {                                                                       \
    if (pcmtest::FindTool(name).empty()) {                                   \
      if (pcmtest::InCi()) FAIL() << name " not installed (required in CI)"; \
      GTEST_SKIP() << name " not installed: peer test skipped";              \
    }                                                                        \
  } while (0)
