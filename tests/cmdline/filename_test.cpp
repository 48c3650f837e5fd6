// File name composition: the rules of each part and every length limit,
// checked with buffers of exactly len bytes so that a write beyond them is
// caught by the address sanitizer and by a guard byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "bytes.h"
#include "capture.h"
#include "cmdline.h"
#include "failing_socket.h"

namespace {

struct Case {
  const char* in;
  int forceDef;
  const char* path;
  const char* ext;
  const char* fileName;
  unsigned minLen;  // smallest len that succeeds, worked out from the length tests
};

// Worked examples of the rules; the last column counts the bytes each length
// test asks for (the extension test also reserves a byte for an added ".").
const Case kCases[] = {
    {"tone", 0, nullptr, ".gen", "tone.gen", 10},
    {"tone.txt", 0, nullptr, ".gen", "tone.txt", 9},
    {"sub/tone", 0, nullptr, ".gen", "sub/tone.gen", 14},
    {"sub/tone.gen", 1, nullptr, ".au", "tone.au", 9},
    {"song.au", 0, "snd", ".au", "snd/song.au", 12},
    {"song.au", 1, "snd", "_q.au", "snd/song_q.au", 15},
    {"d:\\music\\song.au", 1, "out", "_q.au", "out\\song_q.au", 15},
    {"song", 0, "snd/", "au", "snd/song.au", 12},
    {"-", 1, "snd", "_q.au", "-", 2},
    {"-", 0, nullptr, nullptr, "-", 2},
    {"tone", 0, nullptr, "au", "tone.au", 8},
    {".hidden", 0, nullptr, ".au", ".hidden", 8},
    {"dir/.hidden", 1, nullptr, ".au", ".au", 8},
    {"dir/.hidden", 1, "out", ".au", "out/.au", 12},
    {"a.b.c", 1, nullptr, ".au", "a.au", 6},
    {"a.b.c", 1, nullptr, "", "a", 6},
    {"a.b.c", 1, nullptr, nullptr, "a", 6},
    {"a.b.c", 0, nullptr, ".au", "a.b.c", 6},
    {"dir.x/name", 0, nullptr, ".au", "dir.x/name.au", 15},
    {"dir.x/name", 1, nullptr, ".au", "name.au", 9},
    {"name", 0, "out\\", ".au", "out\\name.au", 13},
    {"name", 0, "out", ".au", "out/name.au", 13},
    {"a\\name", 1, "out", ".au", "out\\name.au", 13},
    {"name", 0, "a/out\\", ".au", "a/out\\/name.au", 16},
    {"x\\name", 1, "a/out", ".au", "a/out/name.au", 15},
    {"c:name", 1, "dir", ".x", "dir/name.x", 12},
    {"c:name", 0, "dir", ".x", "c:name.x", 10},
    {"sub\\tone", 0, "x", "gen", "sub\\tone.gen", 13},
    {"song.au", 0, "", ".au", "song.au", 8},
    {"", 0, nullptr, ".gen", ".gen", 6},
    {"", 0, "snd", ".gen", "snd/.gen", 10},
    {"", 1, nullptr, nullptr, "", 1},
    {"dir/", 0, nullptr, ".au", "dir/.au", 9},
    {"dir/", 1, nullptr, nullptr, "", 1},
};

TEST(ComposeFileNameTest, RulesAndLengthLimits) {
  for (const auto& c : kCases) {
    std::string what = std::string("in=\"") + c.in + "\" forceDef=" + std::to_string(c.forceDef) +
                       " path=" + (c.path ? c.path : "(null)") +
                       " ext=" + (c.ext ? c.ext : "(null)");
    for (unsigned len = 0; len <= c.minLen + 2; len++) {
      // Exactly len bytes for the function, then a guard byte it must not touch.
      std::unique_ptr<char[]> buf(new char[len + 1]);
      std::memset(buf.get(), 'Z', len + 1);
      int result = ComposeFileName(c.in, c.forceDef, c.path, c.ext, buf.get(), len);
      EXPECT_EQ(buf[len], 'Z') << what << " len=" << len;
      if (len < c.minLen) {
        EXPECT_EQ(result, 1) << what << " len=" << len;
      } else {
        ASSERT_EQ(result, 0) << what << " len=" << len;
        EXPECT_STREQ(buf.get(), c.fileName) << what << " len=" << len;
      }
    }
  }
}

TEST(ComposeFileNameTest, LongestNamesForTheProgramsBuffer) {
  // Both programs pass len 255: a name taken over unchanged may have 254
  // characters; with an added extension the "." is always reserved.
  char buf[256];
  std::string name(254, 'n');
  EXPECT_EQ(ComposeFileName(name.c_str(), 0, nullptr, nullptr, buf, 255), 0);
  EXPECT_EQ(std::string(buf), name);
  name += 'n';
  EXPECT_EQ(ComposeFileName(name.c_str(), 0, nullptr, nullptr, buf, 255), 1);
  std::string base(250, 'b');
  EXPECT_EQ(ComposeFileName(base.c_str(), 0, nullptr, ".au", buf, 255), 0);  // 253 + "." reserve
  EXPECT_EQ(std::string(buf), base + ".au");
  EXPECT_EQ(ComposeFileName((base + "b").c_str(), 0, nullptr, ".au", buf, 255), 1);
  EXPECT_EQ(ComposeFileName((base + "b").c_str(), 0, nullptr, "au", buf, 255), 0);
  EXPECT_EQ(std::string(buf), base + "b.au");
}

TEST(ComposeFileNameTest, Traces) {
  char buf[64];
  Captured c = Capture([&] {
    CmdLineInit(1);
    ComposeFileName("tone", 0, nullptr, ".gen", buf, 255);
    ComposeFileName("-", 1, "snd", "_q.au", buf, 255);
    ComposeFileName("long name", 0, "dir", nullptr, buf, 5);
    CmdLineInit(0);
    ComposeFileName("tone", 0, nullptr, ".gen", buf, 255);
  });
  EXPECT_EQ(c.out,
            "CmdLineInit: debugLevel=1\n"
            "ComposeFileName: in=\"tone\"  forceDef=0  path=\"(NULL)\"  ext=\".gen\"  len=255\n"
            "ComposeFileName: fileName=\"tone.gen\"\n"
            "ComposeFileName: in=\"-\"  forceDef=1  path=\"snd\"  ext=\"_q.au\"  len=255\n"
            "ComposeFileName: in=\"long name\"  forceDef=0  path=\"dir\"  ext=\"(NULL)\"  len=5\n");
  EXPECT_EQ(c.err, "");
}

// Output names against what exists: character devices, FIFOs and sockets
// (also behind a link, also where the default directory completes the
// name) are kept as given; regular files, directories, links to them and
// new names get the extension as ComposeFileName gives it.
TEST(ComposeOutputNameTest, DevicesFifosAndSocketsKeepTheirName) {
  pcmtest::TempDir dir;
  const std::string d = dir.path();
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  pcmtest::WriteFile(dir / "reg", "");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "null").c_str()), 0);
  ASSERT_EQ(symlink("reg", (dir / "toreg").c_str()), 0);
  int sock = pcmtest::BoundUnixSocket(dir / "sock");
  ASSERT_GE(sock, 0);

  struct Named {
    std::string in;
    const char* path;
    std::string fileName;
    int isDevice;
  };
  const Named cases[] = {
      {"/dev/null", nullptr, "/dev/null", 1},
      {"/dev/null", "snd", "/dev/null", 1},  // a directory of its own: no default one
      {d + "/fifo", nullptr, d + "/fifo", 1},
      {"fifo", d.c_str(), d + "/fifo", 1},
      {d + "/sock", nullptr, d + "/sock", 1},
      {d + "/null", nullptr, d + "/null", 1},
      {d + "/reg", nullptr, d + "/reg.au", 0},
      {d + "/toreg", nullptr, d + "/toreg.au", 0},
      {d + "/sub", nullptr, d + "/sub.au", 0},
      {d + "/new", nullptr, d + "/new.au", 0},
      {"fifo", nullptr, "fifo.au", 0},  // not in the current directory
      {"-", d.c_str(), "-", 0},
      {"", nullptr, ".au", 0},
  };
  for (const Named& c : cases) {
    char buf[256];
    int isDevice = -1;
    ASSERT_EQ(ComposeOutputName(c.in.c_str(), c.path, ".au", buf, 255, &isDevice), 0) << c.in;
    EXPECT_EQ(std::string(buf), c.fileName) << c.in;
    EXPECT_EQ(isDevice, c.isDevice) << c.in;
    EXPECT_EQ(ComposeOutputName(c.in.c_str(), c.path, ".au", buf, 255, nullptr), 0) << c.in;
  }
  // The length limit holds for a kept name too: "/dev/null" needs 10 bytes.
  char small[10];
  int isDevice = -1;
  EXPECT_EQ(ComposeOutputName("/dev/null", nullptr, ".au", small, 9, &isDevice), 1);
  EXPECT_EQ(ComposeOutputName("/dev/null", nullptr, ".au", small, 10, &isDevice), 0);
  EXPECT_STREQ(small, "/dev/null");
  EXPECT_EQ(isDevice, 1);
  close(sock);
}

// One file under several names: hard and symbolic links are one file,
// copies of it are not, a name that does not exist is no file, and "-"
// stands for the descriptor given. Where a standard stream takes part only
// a regular output counts.
TEST(FileIdentityTest, LinksDescriptorsAndMissingNames) {
  pcmtest::TempDir dir;
  pcmtest::WriteFile(dir / "a", "x");
  pcmtest::WriteFile(dir / "copy", "x");
  ASSERT_EQ(link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(symlink("a", (dir / "soft").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  const FileIdentity a = FileIdentityOf((dir / "a").c_str(), 0);
  EXPECT_TRUE(a.exists);
  EXPECT_TRUE(a.regular);
  const struct {
    std::string name;
    bool same;
  } cases[] = {
      {dir / "a", true},     {dir / "hard", true},      {dir / "soft", true},
      {dir / "copy", false}, {dir / "dangling", false}, {dir / "missing", false},
      {dir.path(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileIdentitySame(a, FileIdentityOf(c.name.c_str(), 0)), c.same) << c.name;
    EXPECT_EQ(FileIdentitySame(FileIdentityOf(c.name.c_str(), 0), a), c.same) << c.name;
  }
  const FileIdentity missing = FileIdentityOf((dir / "missing").c_str(), 0);
  EXPECT_FALSE(missing.exists);
  EXPECT_FALSE(FileIdentitySame(missing, missing));
  EXPECT_FALSE(FileIdentityOf(dir.path().c_str(), 0).regular);

  // "-" is the descriptor: the file a opened there.
  int fd = open((dir / "soft").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(FileIdentitySame(FileIdentityOf("-", fd), a));
  EXPECT_FALSE(FileIdentityOf("-", -1).exists);
  close(fd);

  EXPECT_EQ(SameFileAsOutput((dir / "a").c_str(), (dir / "hard").c_str()), 1);
  EXPECT_EQ(SameFileAsOutput((dir / "a").c_str(), (dir / "copy").c_str()), 0);
  EXPECT_EQ(SameFileAsOutput((dir / "missing").c_str(), (dir / "missing").c_str()), 0);
  EXPECT_EQ(SameFileAsOutput("/dev/null", "/dev/null"), 1);
}

}  // namespace
