// File name composition: the rules of each part and every length limit,
// checked with buffers of exactly len bytes so that a write beyond them is
// caught by the address sanitizer and by a guard byte.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "capture.h"
#include "cmdline.h"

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

}  // namespace
