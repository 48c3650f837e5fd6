// The gallery's pictures are what gallery/make.sh draws from the built
// programs' output today: rebuilt into a scratch folder, each one equals
// the committed file byte for byte, and no picture is missing or extra.
#include <dirent.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bytes.h"
#include "peer.h"
#include "process.h"
#include "tempdir.h"

namespace {

std::set<std::string> Pictures(const std::string& folder) {
  std::set<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.insert(name);
  }
  closedir(d);
  return names;
}

TEST(Gallery, RebuiltByteForByte) {
  PCM_REQUIRE_TOOL("sox");
  pcmtest::RunResult probe =
      pcmtest::Run("/usr/bin/python3", {"-c", "import matplotlib, numpy, PIL"});
  if (probe.status != 0) {
    if (pcmtest::InCi()) FAIL() << "python3-matplotlib not installed (required in CI)";
    GTEST_SKIP() << "python3-matplotlib not installed: gallery test skipped";
  }
  const std::string source = PCM_SOURCE_DIR;
  const std::string bin =
      pcmtest::ProgramPath("aumeter").substr(0, pcmtest::ProgramPath("aumeter").rfind('/'));
  pcmtest::TempDir out;
  pcmtest::RunOptions o;
  o.timeoutSeconds = 240;
  pcmtest::RunResult r =
      pcmtest::Run("/bin/bash", {source + "/gallery/make.sh", bin, out.path()}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::set<std::string> committed = Pictures(source + "/gallery");
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(Pictures(out.path()), committed);
  for (const std::string& name : committed) {
    EXPECT_TRUE(pcmtest::ReadFile(out / name) == pcmtest::ReadFile(source + "/gallery/" + name))
        << name << " differs from what gallery/make.sh draws";
  }
}

}  // namespace
