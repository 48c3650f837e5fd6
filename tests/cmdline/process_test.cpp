// The support library as programs use it, in processes of their own: the
// command line of the signal generator, its usage text and its warnings,
// and the token-list limits that end the process.
#include "process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "tempdir.h"

namespace {

pcmtest::RunResult Driver(const std::vector<std::string>& args) {
  return pcmtest::Run(pcmtest::BinPath("support_driver"), args);
}

pcmtest::RunResult Sigmak(const std::string& argv0, const std::vector<std::string>& tokens) {
  std::vector<std::string> args = {"sigmak", argv0};
  args.insert(args.end(), tokens.begin(), tokens.end());
  return Driver(args);
}

// The generator's usage text, laid out by hand: W is 6 (the longest name
// with its marker, "ts <x>"), so help texts start in column 21 and
// continuation lines are indented by 20 blanks.
const char kSigmakUsage[] =
    "\n"
    "usage: sigmak -switches <generator parameter set>\n"
    "switches: -h        print help\n"
    "          -s <x>    sampling frequency [Hz] (dflt: 8000)\n"
    "          -c <x>    number of channels (dflt: 1)\n"
    "          -a <x>    amplitude factor (dflt: 32767)\n"
    "          -ts <x>   signal start time [sec] (dflt: 0)\n"
    "          -td <x>   signal duration [sec]\n"
    "                    (dflt: complete signal)\n"
    "          -g <x>    generator parameter file name or - for stdin\n"
    "          -o <x>    audio file name or - for stdout\n"
    "                    (dflt: as generator parameter file)\n"
    "          -eg <x>   generator parameter file extension (dflt: .gen)\n"
    "          -ea <x>   audio file extension\n"
    "                    supported file formats: .au, .snd, .wav, .aif, .raw\n"
    "                    (dflt: .au)\n"
    "          -b <x>    buffer time (dflt: 0.2)\n"
    "          -d <x>    debug level (dflt: 0)\n"
    "          -da <x>   audio file debug level (dflt: 0)\n"
    "\n";

TEST(SigmakCommandLineTest, HelpPrintsTheUsageText) {
  auto r = Sigmak("/usr/bin/sigmak", {"-h", "-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kSigmakUsage);
  EXPECT_EQ(r.out, "");
}

TEST(SigmakCommandLineTest, FaultsGiveOneWarningAndTheProgramsError) {
  struct Case {
    std::vector<std::string> tokens;
    const char* warning;
  };
  const Case cases[] = {
      {{"-x"}, "CmdLineEval: switch -x unknown"},
      {{"-x", "-h"}, "CmdLineEval: switch -x unknown"},
      {{"-o", "a.au", "-5"}, "CmdLineEval: switch -5 unknown"},
      {{"-S", "8000"}, "CmdLineEval: switch -S unknown"},
      {{"-tdx", "1"}, "CmdLineEval: switch -tdx unknown"},
      {{"-o"}, "CmdLineEval: switch -o has no argument"},
      {{"-c", "two"}, "CmdLineEval: switch -c argument format error"},
      {{"-c", "4294967297"}, "CmdLineEval: switch -c argument format error"},
      {{"-da", "0x100000000"}, "CmdLineEval: switch -da argument format error"},
      {{"-s", "fast"}, "CmdLineEval: switch -s argument format error"},
  };
  for (const auto& c : cases) {
    auto r = Sigmak("D:\\bin\\sigmak.exe", c.tokens);
    std::string what = ::testing::PrintToString(c.tokens);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, std::string("sigmak: WARNING: ") + c.warning +
                         "\nsigmak: ERROR[1]: command line error (\"-h\" for help)\n")
        << what;
    EXPECT_EQ(r.out, "") << what;
  }
}

TEST(SigmakCommandLineTest, ValuesDefaultsAndParameterLines) {
  auto r = Sigmak("./build/sigmak.exe", {"-o", "tone.au", "-td", "1", "s 0 1 440 440 0 0.5 0.5",
                                         "-", "-ts", "-1", "-da", "0x1F", "-b", "1e-3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "progName=sigmak argv0=./build/sigmak\n"
            "s=8000 c=1 a=32767 ts=-1 td=1 b=0.001 d=0 da=31\n"
            "g=(null) o=tone.au eg=.gen ea=.au\n"
            "given s=0 c=0 a=0 td=1 g=0 o=1\n"
            "arg[5]=s 0 1 440 440 0 0.5 0.5\n"
            "arg[6]=-\n");
  // The last occurrence wins; given flags follow the switches.
  r = Sigmak("sigmak", {"-s", "44100", "-s", "48000Hz", "-c", "2", "-g", "x", "-a", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "progName=sigmak argv0=sigmak\n"
            "s=48000 c=2 a=1 ts=0 td=-1 b=0.2 d=0 da=0\n"
            "g=x o=(null) eg=.gen ea=.au\n"
            "given s=1 c=1 a=1 td=0 g=1 o=0\n");
}

TEST(TokenListFatalTest, LimitsEndTheProcessAfterFlushingStdout) {
  pcmtest::TempDir dir;
  std::string many;
  for (int i = 0; i < 4096; i++) many += (i % 100 == 99) ? "t\n" : "t ";
  std::string big;
  for (int i = 0; i < 65; i++) big += std::string(1000, 'b') + "\n";
  struct Case {
    std::string content;
    const char* error;
    const char* traceAfterReading = "";
  };
  const Case cases[] = {
      {std::string(1023, 'x') + "\n", "CmdLineParseFile: line 1 too long"},
      {std::string(1023, 'x'), "CmdLineParseFile: line 1 too long"},
      {std::string(1022, 'x') + "\r", "CmdLineParseFile: line 1 too long"},
      {std::string(100000, 'x') + "\n", "CmdLineParseFile: line 1 too long"},
      {"ok\n\n%" + std::string(1100, 'c') + "\n", "CmdLineParseFile: line 3 too long"},
      {many, "CmdLineParseFile: too many tokens", "CmdLineParseFile: initFileLineNum=41\n"},
      {big + std::string(470, 'z'), "CmdLineParseFile: file too long"},
  };
  for (const auto& c : cases) {
    std::string path = dir / "init.txt";
    pcmtest::WriteFile(path, c.content);
    auto r = Driver({"parse-file", path, " ", "%"});
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, std::string("<progname>: ERROR[1]: ") + c.error + "\n");
    EXPECT_EQ(r.out, "");
    // The trace written before leaves its buffer ahead of the error line.
    r = Driver({"--merge", "--debug=1", "parse-file", path, " ", "%"});
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.out,
              "CmdLineInit: debugLevel=1\n"
              "CmdLineParseFile: file=\"" +
                  path + "\"  sepa=\" \"  com=\"%\"\n" + c.traceAfterReading +
                  "<progname>: ERROR[1]: " + c.error + "\n");
  }
}

TEST(TokenListFatalTest, TooManyTokensInAText) {
  std::string text;
  for (int i = 0; i < 4096; i++) text += "t ";
  auto r = Driver({"parse-string", text, " "});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "<progname>: ERROR[1]: CmdLineParseString: too many tokens\n");
  text.resize(text.size() - 2);
  r = Driver({"parse-string", text, " "});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 11), "count=4095\n");
}

TEST(TokenListFatalTest, UnreadableFiles) {
  pcmtest::TempDir dir;
  auto r = Driver({"parse-file", dir / "none.ini", " ", "%"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "<progname>: WARNING: CmdLineParseFile: error opening init file " +
                       (dir / "none.ini") + "\n");
  EXPECT_EQ(r.out, "null count=-1\n");
  // A directory opens but cannot be read: the read error ends the reading
  // like the end of the file.
  r = Driver({"parse-file", dir.path(), " ", "%"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "count=0\n");
  EXPECT_EQ(r.err, "");
}

// Allocations that fail end the process with status 1 and name the buffer.
// The sizes are those of the buffers for these inputs: the text "a b"
// (3 bytes and its end), its list of two tokens and the null behind them,
// the file's collected text "a b " (4 bytes and its end), and the index
// list of two positional arguments and the -1 behind them.
TEST(AllocationFailureTest, EachBufferHasItsMessage) {
  pcmtest::TempDir dir;
  std::string path = dir / "init.txt";
  pcmtest::WriteFile(path, "a b\n");
  std::string tokenList = std::to_string(3 * sizeof(char*));
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--fail-malloc-size=4", "parse-string", "a b", " "},
       "<progname>: ERROR[1]: CmdLineParseString: memory allocation error (stringBuf)"},
      {{"--fail-malloc-size=" + tokenList, "parse-string", "a b", " "},
       "<progname>: ERROR[1]: CmdLineParseString: memory allocation error (tokenList)"},
      {{"--fail-malloc-size=5", "parse-file", path, " ", "%"},
       "<progname>: ERROR[1]: CmdLineParseFile: memory allocation error (fileBuf)"},
      {{"--fail-malloc-size=" + tokenList, "parse-file", path, " ", "%"},
       "<progname>: ERROR[1]: CmdLineParseFile: memory allocation error (tokenList)"},
      {{"--fail-malloc-size=" + std::to_string(3 * sizeof(int)), "sigmak", "sigmak", "x", "y"},
       "sigmak: ERROR[1]: CmdLineEval: memory allocation error (varArgIdx)"},
  };
  for (const Case& c : cases) {
    auto r = Driver(c.args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_EQ(r.out, "");
  }
  // Without the failure the same runs succeed.
  EXPECT_EQ(Driver({"parse-file", path, " ", "%"}).out, "count=2\n[a]\n[b]\n");
  EXPECT_EQ(Driver({"sigmak", "sigmak", "x", "y"}).status, 0);
}

}  // namespace
