// The command lines the README and the manual pages show run as written: in
// a scratch copy of the source tree whose build/release/bin is this build's
// bin folder, in one bash per document, one line after the other, each
// without a message; every AU file the lines name exists afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "peer.h"
#include "process.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = PCM_SOURCE_DIR;

using pcmtest::Lines;

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::stringstream in(line);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// One code block of the README: its "## " section and its lines.
struct Block {
  std::string section;
  std::vector<std::string> lines;
};

// Indented code blocks (four spaces, after an empty line) with the section
// they stand in.
std::vector<Block> ReadmeBlocks(const std::string& text) {
  std::vector<Block> blocks;
  std::string section, previous;
  bool inBlock = false;
  for (const std::string& line : Lines(text)) {
    if (line.rfind("## ", 0) == 0) section = line.substr(3);
    bool code = line.rfind("    ", 0) == 0 && (inBlock || previous.empty());
    if (code && !inBlock) blocks.push_back({section, {}});
    if (code) blocks.back().lines.push_back(line.substr(4));
    if (!line.empty()) inBlock = code;
    previous = line;
  }
  return blocks;
}

// A synopsis such as "ditra [switches] [input ...]" is not a command line.
bool IsSynopsis(const std::string& line) {
  std::vector<std::string> words = Words(line);
  return words.size() > 1 && words[1][0] == '[';
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

// Plain text of a roff line of an EXAMPLES section, without its macro.
std::string PlainRoff(std::string s) {
  if (!s.empty() && s[0] == '.') {
    size_t space = s.find(' ');
    s = space == std::string::npos ? "" : s.substr(space + 1);
  }
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP", "\\&", "\\|"})
    s = ReplaceAll(s, font, "");
  s = ReplaceAll(s, "\\-", "-");
  s = ReplaceAll(s, "\\(dq", "\"");
  s = ReplaceAll(s, "\\(mu", "x");
  return ReplaceAll(s, "\\e", "\\");
}

// The commands of a page: each ".B" line of EXAMPLES; the text of the whole
// section goes to *text.
std::vector<std::string> ManCommands(const std::string& roff, std::string* text) {
  std::vector<std::string> commands;
  bool in = false;
  for (const std::string& line : Lines(roff)) {
    if (line.rfind(".SH", 0) == 0)
      in = line == ".SH EXAMPLES";
    else if (in && line.rfind(".B ", 0) == 0)
      commands.push_back(PlainRoff(line));
    if (in) *text += PlainRoff(line) + "\n";
  }
  return commands;
}

std::string ShellQuote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A copy of the source tree without build folders, git data and AU files
// (the tree holds none; ones left by running the examples in it would hide
// a command that writes nothing), and this build's programs where a build of
// the release preset puts them.
struct Scratch {
  pcmtest::TempDir dir;
  Scratch() {
    for (const fs::directory_entry& entry : fs::directory_iterator(kSource)) {
      std::string name = entry.path().filename();
      if (name == "build" || name == ".git") continue;
      fs::copy(entry.path(), dir / name,
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    std::vector<fs::path> left;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path()))
      if (entry.path().extension() == ".au") left.push_back(entry.path());
    for (const fs::path& file : left) fs::remove(file);
    fs::create_directories(dir / "build/release");
    fs::create_directory_symlink(std::string(PCM_BIN_DIR) + "/bin", dir / "build/release/bin");
  }
};

// Runs the lines in order in one bash in the scratch tree, stopping at the
// first failure. Each line is announced on standard error ("+ line"), so a
// message shows after the line that printed it.
void RunLines(const Scratch& scratch, const std::vector<std::string>& lines,
              const std::string& what) {
  std::string script = "set -euo pipefail\n";
  std::string announced;
  for (const std::string& line : lines) {
    script += "printf '+ %s\\n' " + ShellQuote(line) + " >&2\n" + line + "\n";
    announced += "+ " + line + "\n";
  }
  pcmtest::RunOptions options;
  options.cwd = scratch.dir.path();
  options.unsetEnv = {"DITRAPATH", "RAWAUDIOFILE"};
  options.timeoutSeconds = 300;
  pcmtest::RunResult r =
      pcmtest::Run(pcmtest::FindTool("bash"), {"--norc", "--noprofile", "-c", script}, options);
  SCOPED_TRACE(what);
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status == 0) {
    EXPECT_EQ(r.err, announced);
  }
  // Reports (aumeter's) may go to standard output; audio data never does,
  // as it would land on the reader's terminal.
  EXPECT_EQ(r.out.find(".snd"), std::string::npos);
  for (unsigned char c : r.out) {
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "binary output: " << int(c);
  }
}

// Every "name.au" the text mentions is a complete AU file in the scratch
// tree after the run.
void ExpectAuFilesNamed(const Scratch& scratch, const std::string& text) {
  int named = 0;
  for (std::string word : Words(text)) {
    while (!word.empty() && std::string(".,;:)`'\"").find(word.back()) != std::string::npos)
      word.pop_back();
    size_t start = word.find_last_of("(`'\"<>");
    if (start != std::string::npos) word = word.substr(start + 1);
    if (word.size() < 4 || word.compare(word.size() - 3, 3, ".au") != 0) continue;
    SCOPED_TRACE(word);
    ++named;
    ASSERT_TRUE(pcmtest::FileExists(scratch.dir / word));
    pcmtest::AuInfo au = pcmtest::ParseAu(pcmtest::ReadFile(scratch.dir / word));
    EXPECT_EQ(au.magic, 0x2e736e64u);
    EXPECT_GT(au.data.size(), 0u);
    // Written through standard output, the size may stay "unknown".
    if (au.dataSize != 0xFFFFFFFFu) {
      EXPECT_EQ(au.dataSize, au.data.size());
    }
  }
  EXPECT_GT(named, 0);
}

// The lines of the README's code blocks, except the two set-up commands
// (they install packages and build the tree; CI runs them as written) and
// Install (it changes the system); synopsis lines are not commands.
TEST(Readme, EveryCommandLineRuns) {
  PCM_REQUIRE_TOOL("bash");
  std::vector<std::string> lines;
  std::string text;
  for (const Block& block : ReadmeBlocks(pcmtest::ReadFile(kSource + "/README.md"))) {
    if (block.section == "Set-up" || block.section == "Install") continue;
    for (const std::string& line : block.lines) {
      if (line.empty() || IsSynopsis(line)) continue;
      lines.push_back(line);
      text += line + "\n";
    }
  }
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "export PATH=\"$PWD/build/release/bin:$PATH\"");
  Scratch scratch;
  RunLines(scratch, lines, "README.md");
  ExpectAuFilesNamed(scratch, text);
}

// The set-up section opens with two one-line code blocks, which .ci/run
// takes from there: the build with the demo, then the tests.
TEST(Readme, SetUpOpensWithTwoCommands) {
  std::string readme = pcmtest::ReadFile(kSource + "/README.md");
  std::vector<std::string> setup;
  bool in = false;
  for (const std::string& line : Lines(readme)) {
    if (line.rfind("## ", 0) == 0)
      in = line == "## Set-up";
    else if (in)
      setup.push_back(line);
  }
  ASSERT_GE(setup.size(), 5u);
  EXPECT_EQ(setup[0], "");
  EXPECT_EQ(setup[2], "");
  EXPECT_EQ(setup[4], "");
  EXPECT_EQ(setup[1].rfind("    tools/install-deps && ", 0), 0u) << setup[1];
  EXPECT_NE(setup[1].find(" demo/run.sh"), std::string::npos) << setup[1];
  EXPECT_EQ(setup[1].find("ctest"), std::string::npos) << setup[1];
  EXPECT_EQ(setup[3].rfind("    tools/install-deps tests && ", 0), 0u) << setup[3];
  EXPECT_NE(setup[3].find(" && ctest --preset release"), std::string::npos) << setup[3];
  for (size_t i = 5; i < setup.size(); ++i)
    EXPECT_NE(setup[i].rfind("    ", 0), 0u) << "a further command in Set-up: " << setup[i];
}

// The EXAMPLES of each manual page, in order, in a fresh scratch tree with
// the programs on PATH.
TEST(ManPages, EveryExampleRuns) {
  PCM_REQUIRE_TOOL("bash");
  int pages = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kSource + "/man")) {
    if (entry.path().extension() != ".1") continue;
    ++pages;
    std::string text;
    std::vector<std::string> commands = ManCommands(pcmtest::ReadFile(entry.path()), &text);
    SCOPED_TRACE(entry.path().filename().string());
    ASSERT_FALSE(commands.empty());
    commands.insert(commands.begin(), "export PATH=\"$PWD/build/release/bin:$PATH\"");
    Scratch scratch;
    RunLines(scratch, commands, entry.path().filename());
    ExpectAuFilesNamed(scratch, text);
  }
  EXPECT_GE(pages, 3);
}

}  // namespace
