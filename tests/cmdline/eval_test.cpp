// Command-line evaluation: modes, switches, positional rows, conversions,
// defaults, the index list and the messages of every fault.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "cmdline.h"
#include "msg.h"

namespace {

// A token array that lives as long as the test needs the stored pointers.
class Tokens {
 public:
  Tokens(std::initializer_list<std::string> tokens) : text_(tokens) { Build(); }
  explicit Tokens(std::vector<std::string> tokens) : text_(std::move(tokens)) { Build(); }
  int argc() const { return static_cast<int>(text_.size()); }
  char** argv() { return ptrs_.data(); }
  char* operator[](int i) { return ptrs_[i]; }

 private:
  void Build() {
    for (auto& t : text_) ptrs_.push_back(t.data());
    ptrs_.push_back(nullptr);
  }
  std::vector<std::string> text_;
  std::vector<char*> ptrs_;
};

// The message prefix keeps a pointer into the evaluated tokens; point it
// back at static text before those tokens go away.
void ResetProgName() { MsgProgName("prog"); }

struct Vars {
  double t = -1, ts = -1;
  int flag = -1, n = -1, n2 = -1, i = -1;
  float x = -1;
  const char* s = nullptr;
  int tGiven = -1, flagGiven = -1, helpGiven = -1;
  const char* in = nullptr;
  int* list = nullptr;

  CmdLineSwitchDesc sw[10] = {
      {"h", nullptr, nullptr, "ignored", &helpGiven, "print help"},
      {"t", &t, "%lf", "1.5", &tGiven, "time"},
      {"ts", &ts, "%lf", "0", nullptr, "start"},
      {"f", &flag, nullptr, nullptr, &flagGiven, "flag"},
      {"n", &n, "%d", "7", nullptr, "count"},
      {"i", &i, "%i", "0x10", nullptr, "any base"},
      {"s", &s, "%s", "dflt", nullptr, "text"},
      {"x", &x, "%f", nullptr, nullptr, "single"},
      {"n", &n2, "%d", "9", nullptr, "shadowed by the first n"},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  CmdLineArgDesc args[3] = {
      {&in, "%s", "<in>"},
      {&list, nullptr, "<files>"},
      {nullptr, nullptr, nullptr},
  };
};

struct EvalResult {
  int result;
  std::string out;
  std::string err;
};

EvalResult Eval(Tokens& tokens, const CmdLineArgDesc* args, const CmdLineSwitchDesc* sw,
                bool cmdLine = true, int initDefaults = 1) {
  char* progName = nullptr;
  int result = -1;
  Captured c = Capture([&] {
    result = CmdLineEval(tokens.argc(), tokens.argv(), args, sw, initDefaults,
                         cmdLine ? &progName : nullptr);
  });
  ResetProgName();
  return {result, c.out, c.err};
}

std::vector<int> ListOf(const int* list) {
  std::vector<int> v;
  for (; *list != -1; list++) v.push_back(*list);
  return v;
}

TEST(CmdLineEvalTest, ResultsAndWarnings) {
  struct Case {
    std::vector<std::string> tokens;
    int result;
    const char* err;
  };
  const std::string w = "prog: WARNING: CmdLineEval: ";
  const Case cases[] = {
      {{"in"}, 0, ""},
      {{"-"}, 0, ""},
      {{"-ts", "-1", "in"}, 0, ""},
      {{"in", "-s", "-h"}, 0, ""},  // a switch argument may begin with '-'
      {{"in", "-t", "-h"}, 2, "switch -t argument format error"},
      {{"-h", "-y"}, 1, ""},
      {{"in", "-h", "-n"}, 1, ""},
      {{"-y", "-h"}, 2, "switch -y unknown"},
      {{"in", "-5"}, 2, "switch -5 unknown"},
      {{"-tsx", "in"}, 2, "switch -tsx unknown"},
      {{"-T", "in"}, 2, "switch -T unknown"},
      {{"--t", "1", "in"}, 2, "switch --t unknown"},
      {{"in", "-t"}, 2, "switch -t has no argument"},
      {{"-n", "abc", "in"}, 2, "switch -n argument format error"},
      {{"-n", "", "in"}, 2, "switch -n argument format error"},
      {{"-x", "Hz", "in"}, 2, "switch -x argument format error"},
      {{}, 2, "argument <in> is missing"},
      {{"-f"}, 2, "argument <in> is missing"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tokens = {"prog"};
    tokens.insert(tokens.end(), c.tokens.begin(), c.tokens.end());
    Tokens tok(tokens);
    Vars v;
    EvalResult r = Eval(tok, v.args, v.sw);
    std::string what = ::testing::PrintToString(c.tokens);
    EXPECT_EQ(r.result, c.result) << what;
    EXPECT_EQ(r.err, c.err[0] ? w + c.err + "\n" : "") << what;
    EXPECT_EQ(r.out, "") << what;
    if (r.result == 0) CmdLineEvalFree(v.args);
  }
}

TEST(CmdLineEvalTest, ValuesDefaultsGivenFlagsAndIndexList) {
  Tokens tok{"prog", "-",  "a",  "-ts",  "-1", "-n",  "3",  "b",    "-n",
             "4",    "-f", "-s", "text", "-i", "010", "-x", "0x1p3"};
  Vars v;
  EvalResult r = Eval(tok, v.args, v.sw);
  ASSERT_EQ(r.result, 0) << r.err;
  EXPECT_EQ(v.in, tok[1]);  // the token itself, not a copy
  EXPECT_EQ(ListOf(v.list), (std::vector<int>{2, 7}));
  EXPECT_EQ(v.ts, -1.0);
  EXPECT_EQ(v.n, 4);   // the last occurrence wins
  EXPECT_EQ(v.n2, 9);  // the first row of a name wins; the other got its default
  EXPECT_EQ(v.flag, 1);
  EXPECT_EQ(v.flagGiven, 1);
  EXPECT_EQ(v.s, tok[12]);
  EXPECT_EQ(v.i, 8);
  EXPECT_EQ(v.x, 8.0f);
  EXPECT_EQ(v.t, 1.5);  // default
  EXPECT_EQ(v.tGiven, 0);
  EXPECT_EQ(v.helpGiven, -1);  // the help row's flag is never written
  CmdLineEvalFree(v.args);

  // Defaults: flags become 0, "%s" stores the default text's own address.
  Tokens none{"prog", "in"};
  Vars d;
  ASSERT_EQ(Eval(none, d.args, d.sw).result, 0);
  EXPECT_EQ(d.flag, 0);
  EXPECT_EQ(d.flagGiven, 0);
  EXPECT_EQ(d.s, d.sw[6].defaultArg);
  EXPECT_EQ(d.i, 16);
  EXPECT_EQ(d.x, -1.0f);  // no default: the program's value stays
  EXPECT_EQ(ListOf(d.list), std::vector<int>{});
  EXPECT_EQ(d.list[0], -1);
  CmdLineEvalFree(d.args);
}

TEST(CmdLineEvalTest, HelpReturnsBeforeFlagsAndWithoutDefaultsLeavesVariables) {
  Tokens tok{"prog", "-t", "2", "-h", "-n", "5"};
  Vars v;
  EXPECT_EQ(Eval(tok, v.args, v.sw, true, 0).result, 1);
  EXPECT_EQ(v.t, 2.0);  // assigned before the help switch
  EXPECT_EQ(v.tGiven, 1);
  EXPECT_EQ(v.n, -1);  // later tokens are not examined; no defaults
  EXPECT_EQ(v.flagGiven, -1);
  EXPECT_EQ(v.helpGiven, -1);
  EXPECT_EQ(v.list, nullptr);
}

// One switch "v" of the given format: what the conversion makes of a text,
// and the rest behind the number that the warning names with the value read
// (none for white space only; the number ends where strtod and strtol end
// it, also where the scan took an "e" or "0x" that belongs to no number).
TEST(CmdLineEvalTest, ConversionsFollowScanRulesAndRefuseOutOfRangeIntegers) {
  struct Case {
    const char* format;
    const char* text;
    bool ok;
    double value;
    const char* rest = "";    // named in the warning; none when empty
    const char* readAs = "";  // the value as the warning prints it
  };
  const double inf = INFINITY;
  const Case cases[] = {
      {"%d", "8000Hz", true, 8000, "Hz", "8000"},
      {"%d", "0x10", true, 0, "x10", "0"},
      {"%d", "0x100", true, 0, "x100", "0"},
      {"%d", "256x", true, 256, "x", "256"},
      {"%d", "12 ", true, 12},
      {"%d", "12 \t\n", true, 12},
      {"%d", "12 3", true, 12, " 3", "12"},
      {"%d", "-7.5", true, -7, ".5", "-7"},
      {"%d", "  -12", true, -12},
      {"%d", "+7", true, 7},
      {"%d", "010", true, 10},
      {"%d", "2147483647", true, 2147483647.0},
      {"%d", "-2147483648", true, -2147483648.0},
      {"%d", "2147483648", false, 0},
      {"%d", "-2147483649", false, 0},
      {"%d", "4294967296", false, 0},
      {"%d", "99999999999999999999999", false, 0},
      {"%d", "abc", false, 0},
      {"%d", " ", false, 0},
      {"%d", "-", false, 0},
      {"%i", "0x10", true, 16},
      {"%i", "0X1f", true, 31},
      {"%i", "010", true, 8},
      {"%i", "08", true, 0, "8", "0"},
      {"%i", "0x", true, 0, "x", "0"},
      {"%i", "0x1fg", true, 31, "g", "31"},
      {"%i", "-0x10", true, -16},
      {"%i", " 077x", true, 63, "x", "63"},
      {"%i", "0x7fffffff", true, 2147483647.0},
      {"%i", "-0x80000000", true, -2147483648.0},
      {"%i", "0x80000000", false, 0},
      {"%i", "0xFFFFFFFF", false, 0},
      {"%i", "040000000000", false, 0},
      {"%i", "zz", false, 0},
      {"%f", "0.2", true, 0.2f},
      {"%f", ".5", true, 0.5},
      {"%f", "5.", true, 5},
      {"%f", " -1e5x", true, -1e5, "x", "-100000"},
      {"%f", "0,5", true, 0, ",5", "0"},
      {"%f", "44.1k", true, 44.1f, "k", "44.1"},
      {"%f", "-0.5e-1", true, -0.05f},
      {"%f", "1:30", true, 1, ":30", "1"},
      {"%f", "nanx", true, NAN, "x", "nan"},
      {"%f", "0x1p3", true, 8},
      {"%f", "inf", true, inf},
      {"%f", "-INFINITY", true, -inf},
      {"%f", "1e999", true, inf},
      {"%f", "1e39", true, inf},  // beyond float range: +inf, as scanf gives
      {"%f", "-1e39", true, -inf},
      {"%f", "e5", false, 0},
      {"%f", ".", false, 0},
      {"%lf", "8000", true, 8000},
      {"%lf", " 8000", true, 8000},
      {"%lf", "8000 ", true, 8000},
      {"%lf", "48k", true, 48, "k", "48"},
      {"%lf", "44.1k", true, 44.1, "k", "44.1"},
      {"%lf", "1e", true, 1, "e", "1"},
      {"%lf", "1.5e+", true, 1.5, "e+", "1.5"},
      {"%lf", "1e5x", true, 1e5, "x", "100000"},
      {"%lf", "0.1234567891", true, 0.1234567891},
      {"%lf", "0.1234567891s", true, 0.1234567891, "s", "0.123457"},
      {"%lf", "-infinityx", true, -inf, "x", "-inf"},
      {"%lf", "1e308", true, 1e308},
      {"%lf", "1e39", true, 1e39},
      {"%lf", "1e999", true, inf},
      {"%lf", "0.1", true, 0.1},
      {"%lf", "x1", false, 0},
  };
  for (const auto& c : cases) {
    int iv = -99;
    float fv = -99;
    double dv = -99;
    void* ptr = c.format[1] == 'f'   ? static_cast<void*>(&fv)
                : c.format[1] == 'l' ? static_cast<void*>(&dv)
                                     : static_cast<void*>(&iv);
    CmdLineSwitchDesc sw[] = {{"v", ptr, c.format, nullptr, nullptr, nullptr},
                              {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
    Tokens tok{"prog", "-v", c.text};
    EvalResult r = Eval(tok, nullptr, sw);
    std::string what = std::string(c.format) + " \"" + c.text + "\"";
    if (!c.ok) {
      EXPECT_EQ(r.result, 2) << what;
      EXPECT_EQ(r.err, "prog: WARNING: CmdLineEval: switch -v argument format error\n") << what;
      continue;
    }
    ASSERT_EQ(r.result, 0) << what << r.err;
    if (ptr == &iv) {
      EXPECT_EQ(iv, static_cast<int>(c.value)) << what;
    } else if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(fv)) << what;
    } else if (ptr == &fv) {
      EXPECT_EQ(fv, static_cast<float>(c.value)) << what;
    } else {
      EXPECT_EQ(dv, c.value) << what;
    }
    std::string warning;
    if (c.rest[0] != '\0') {
      warning = std::string("prog: WARNING: CmdLineEval: switch -v argument \"") + c.text +
                "\": \"" + c.rest + "\" after the number is ignored (read as " + c.readAs + ")\n";
    }
    EXPECT_EQ(r.err, warning) << what;
  }
  // nan converts (and compares unequal to itself).
  float fv = 0;
  CmdLineSwitchDesc sw[] = {{"v", &fv, "%f", "nan", nullptr, nullptr},
                            {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
  Tokens tok{"prog"};
  EXPECT_EQ(Eval(tok, nullptr, sw).result, 0);
  EXPECT_TRUE(std::isnan(fv));
}

// Text behind a number in a default, a positional argument and a token
// list: the same warning, each naming its place; the value is used.
TEST(CmdLineEvalTest, TextAfterANumberWarnsEverywhereItIsConverted) {
  int a = -1, n = -1;
  float x = -1;
  const char* name = nullptr;
  CmdLineSwitchDesc sw[] = {
      {"a", &a, "%d", "5 dB", nullptr, nullptr},
      {"x", &x, "%f", nullptr, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  CmdLineArgDesc args[] = {{&n, "%i", "<n>"}, {&name, "%s", "<name>"}, {nullptr, nullptr, nullptr}};
  const std::string w = "prog: WARNING: CmdLineEval: ";
  Tokens tok{"prog", "0x1Fz", "-x", "2.5s", "12k"};
  EvalResult r = Eval(tok, args, sw);
  EXPECT_EQ(r.result, 0) << r.err;
  EXPECT_EQ(r.err,
            w +
                "switch -a default argument \"5 dB\": \" dB\" after the number is ignored "
                "(read as 5)\n" +
                w + "argument <n> \"0x1Fz\": \"z\" after the number is ignored (read as 31)\n" + w +
                "switch -x argument \"2.5s\": \"s\" after the number is ignored "
                "(read as 2.5)\n");
  EXPECT_EQ(a, 5);
  EXPECT_EQ(n, 31);
  EXPECT_EQ(x, 2.5f);
  EXPECT_EQ(name, tok[4]);  // "%s" takes any text without a word

  // In token-list mode the switch is named without a minus.
  Tokens list{"x", "7,5"};
  r = Eval(list, nullptr, sw, false);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, w +
                       "switch a default argument \"5 dB\": \" dB\" after the number is ignored "
                       "(read as 5)\n" +
                       w +
                       "switch x argument \"7,5\": \",5\" after the number is ignored "
                       "(read as 7)\n");
  EXPECT_EQ(x, 7.0f);
}

// "--help" and "--version" end a command line as -h does, with results of
// their own, wherever the table has no row of that name; elsewhere (other
// modes, other spellings, a fault before them) they are what they were.
TEST(CmdLineEvalTest, LongHelpAndVersion) {
  struct Case {
    std::vector<std::string> tokens;
    bool cmdLine;
    int result;
    const char* err;
  };
  const std::string w = "prog: WARNING: CmdLineEval: ";
  const Case cases[] = {
      {{"--help"}, true, kCmdLineLongHelp, ""},
      {{"--version"}, true, kCmdLineVersion, ""},
      {{"in", "-t", "2", "--help", "-y"}, true, kCmdLineLongHelp, ""},
      {{"--version", "--help"}, true, kCmdLineVersion, ""},
      {{"-y", "--help"}, true, 2, "switch -y unknown"},
      {{"--helpx"}, true, 2, "switch --helpx unknown"},
      {{"--Help"}, true, 2, "switch --Help unknown"},
      {{"-help"}, true, 2, "switch -help unknown"},
      {{"-s", "--help", "in"}, true, 0, ""},  // a switch argument
      {{"in", "--help"}, false, 2, "switch --help unknown"},
      {{"--version"}, false, 2, "switch --version unknown"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tokens;
    if (c.cmdLine) tokens.push_back("prog");
    tokens.insert(tokens.end(), c.tokens.begin(), c.tokens.end());
    Tokens tok(tokens);
    Vars v;
    EvalResult r = Eval(tok, v.args, v.sw, c.cmdLine);
    std::string what = ::testing::PrintToString(c.tokens);
    EXPECT_EQ(r.result, c.result) << what;
    EXPECT_EQ(r.err, c.err[0] ? w + c.err + "\n" : "") << what;
    EXPECT_EQ(r.out, "") << what;
    if (r.result == 0) CmdLineEvalFree(v.args);
  }
  // A program's own row of that name is taken as any other switch.
  int help = 0;
  CmdLineSwitchDesc own[] = {{"-help", &help, nullptr, nullptr, nullptr, nullptr},
                             {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
  Tokens tok{"prog", "--help", "--version"};
  EXPECT_EQ(Eval(tok, nullptr, own).result, kCmdLineVersion);
  EXPECT_EQ(help, 1);
}

// The version line names the program and the suite's build.
TEST(CmdLineVersionTest, ProgramSuiteAndVersion) {
  Captured c = Capture([] { CmdLineVersion("ditra", stdout); });
  EXPECT_EQ(c.out, std::string("ditra (pcmtools) ") + PCM_PROJECT_VERSION + "\n");
  EXPECT_EQ(c.err, "");
}

TEST(CmdLineEvalTest, DefaultThatDoesNotConvertStopsTheEvaluation) {
  int a = -1, b = -1, c = -1;
  int aGiven = -1, cGiven = -1;
  CmdLineSwitchDesc sw[] = {
      {"a", &a, "%d", "5", &aGiven, nullptr},
      {"bb", &b, "%d", "99999999999", nullptr, nullptr},
      {"c", &c, "%d", "6", &cGiven, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  Tokens tok{"prog"};
  EvalResult r = Eval(tok, nullptr, sw);
  EXPECT_EQ(r.result, 2);
  EXPECT_EQ(r.err, "prog: WARNING: CmdLineEval: switch -bb default argument format error\n");
  EXPECT_EQ(a, 5);  // rows before the fault keep their defaults
  EXPECT_EQ(aGiven, 0);
  EXPECT_EQ(c, -1);
  EXPECT_EQ(cGiven, -1);
  // In token-list mode the message shows the bare name.
  Tokens list{"a", "1"};
  r = Eval(list, nullptr, sw, false);
  EXPECT_EQ(r.err, "prog: WARNING: CmdLineEval: switch bb default argument format error\n");
}

TEST(CmdLineEvalTest, PositionalRows) {
  int n = -1, m = -1;
  int* list = nullptr;
  const char* s = nullptr;
  CmdLineArgDesc fixed[] = {{&n, "%d", "<n>"}, {&s, "%s", "<name>"}, {nullptr, nullptr, nullptr}};
  CmdLineArgDesc unnamed[] = {{&m, "%d", nullptr}, {nullptr, nullptr, nullptr}};
  CmdLineArgDesc behindList[] = {
      {&list, nullptr, "<l>"}, {&m, "%d", "<m>"}, {nullptr, nullptr, nullptr}};
  CmdLineArgDesc end[] = {{nullptr, nullptr, nullptr}};
  struct Case {
    const CmdLineArgDesc* args;
    std::vector<std::string> tokens;
    int result;
    const char* err;
  };
  const std::string w = "prog: WARNING: CmdLineEval: ";
  const Case cases[] = {
      {fixed, {"3", "x"}, 0, ""},
      {fixed, {"3", "x", "y"}, 2, "too many arguments"},
      {fixed, {"3"}, 2, "argument <name> is missing"},
      {fixed, {"three", "x"}, 2, "argument <n> format error"},
      {fixed, {"-"}, 2, "argument <n> format error"},
      {unnamed, {}, 2, "argument  is missing"},
      {unnamed, {"z"}, 2, "argument  format error"},
      {behindList, {"1", "2"}, 2, "argument <m> is missing"},
      {end, {"x"}, 2, "too many arguments"},
      {nullptr, {"x"}, 2, "too many arguments"},
      {nullptr, {""}, 2, "too many arguments"},
      {nullptr, {"-x"}, 2, "switch -x unknown"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tokens = {"prog"};
    tokens.insert(tokens.end(), c.tokens.begin(), c.tokens.end());
    Tokens tok(tokens);
    list = nullptr;
    EvalResult r = Eval(tok, c.args, nullptr);
    std::string what = ::testing::PrintToString(c.tokens);
    EXPECT_EQ(r.result, c.result) << what;
    EXPECT_EQ(r.err, c.err[0] ? w + c.err + "\n" : "") << what;
    // The list behind which a row is missing was already stored.
    std::free(list);
  }
  Tokens tok{"prog", "42", "name"};
  ASSERT_EQ(Eval(tok, fixed, nullptr).result, 0);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(s, tok[2]);
}

TEST(CmdLineEvalTest, IndexListHoldsAtMost4095Members) {
  int* list = nullptr;
  CmdLineArgDesc args[] = {{&list, nullptr, "<files>"}, {nullptr, nullptr, nullptr}};
  CmdLineArgDesc unnamed[] = {{&list, nullptr, nullptr}, {nullptr, nullptr, nullptr}};
  std::vector<std::string> tokens(4096, "f");
  tokens[0] = "prog";
  Tokens full(tokens);
  EvalResult r = Eval(full, args, nullptr);
  ASSERT_EQ(r.result, 0) << r.err;
  std::vector<int> expected;
  for (int i = 1; i <= 4095; i++) expected.push_back(i);
  EXPECT_EQ(ListOf(list), expected);
  CmdLineEvalFree(args);

  tokens.push_back("-");
  Tokens over(tokens);
  list = nullptr;
  r = Eval(over, args, nullptr);
  EXPECT_EQ(r.result, 2);
  EXPECT_EQ(r.err, "prog: WARNING: CmdLineEval: argument list <files> too long\n");
  EXPECT_EQ(list, nullptr);
  r = Eval(over, unnamed, nullptr);
  EXPECT_EQ(r.err, "prog: WARNING: CmdLineEval: argument list  too long\n");

  // Switches between the members do not count.
  tokens.back() = "-f";
  int flag = 0;
  CmdLineSwitchDesc sw[] = {{"f", &flag, nullptr, nullptr, nullptr, nullptr},
                            {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
  Tokens withSwitch(tokens);
  ASSERT_EQ(Eval(withSwitch, args, sw).result, 0);
  EXPECT_EQ(ListOf(list).size(), 4095u);
  EXPECT_EQ(flag, 1);
  CmdLineEvalFree(args);
}

TEST(CmdLineEvalTest, ProgramNameIsTheBaseNameCutAtItsFirstDot) {
  struct Case {
    const char* argv0;
    const char* name;
  };
  const Case cases[] = {
      {"D:\\bin\\sigmak.exe", "sigmak"},
      {"tool.two.exe", "tool"},
      {"/usr/local/bin/ditra", "ditra"},
      {"dir.x/name", "name"},
      {"a:b/c\\d", "d"},
      {".hidden", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    Tokens tok{c.argv0, "-zz"};
    char* progName = nullptr;
    Captured out =
        Capture([&] { CmdLineEval(tok.argc(), tok.argv(), nullptr, nullptr, 1, &progName); });
    EXPECT_STREQ(progName, c.name) << c.argv0;
    // The name is cut in the token itself.
    EXPECT_EQ(std::strlen(tok[0]), static_cast<size_t>(progName - tok[0]) + std::strlen(c.name))
        << c.argv0;
    EXPECT_EQ(out.err, std::string(c.name) + ": WARNING: CmdLineEval: switch -zz unknown\n")
        << c.argv0;
    ResetProgName();
  }
  Tokens tok{"tool.two.exe"};
  char* progName = nullptr;
  EXPECT_EQ(CmdLineEval(tok.argc(), tok.argv(), nullptr, nullptr, 1, &progName), 0);
  EXPECT_STREQ(tok[0], "tool");
  EXPECT_EQ(progName, tok[0]);
  ResetProgName();

  // No first token at all: an empty name.
  char* none[] = {nullptr};
  progName = nullptr;
  EXPECT_EQ(CmdLineEval(0, none, nullptr, nullptr, 1, &progName), 0);
  EXPECT_STREQ(progName, "");
  ResetProgName();
}

TEST(CmdLineEvalTest, TokenListAndArgumentListModes) {
  int s = -1, c = -1, q = -1;
  CmdLineSwitchDesc sw[] = {
      {"s", &s, "%d", "8000", nullptr, nullptr},
      {"c", &c, "%d", "1", nullptr, nullptr},
      {"q", &q, nullptr, nullptr, nullptr, nullptr},
      {"-x", &q, nullptr, nullptr, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  // A token list cut from a text: bare switch names, each with its argument.
  int count = 0;
  char** list = CmdLineParseString("s 48000\nc 2 q", " \n", &count);
  ASSERT_EQ(count, 5);
  int result = -1;
  Captured out = Capture([&] { result = CmdLineEval(count, list, nullptr, sw, 1, nullptr); });
  EXPECT_EQ(result, 0) << out.err;
  EXPECT_EQ(s, 48000);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(q, 1);
  CmdLineParseFree(list);

  struct Case {
    std::vector<std::string> tokens;
    int result;
    const char* err;
  };
  const std::string w = "prog: WARNING: CmdLineEval: ";
  const Case cases[] = {
      {{"-x"}, 0, ""},  // looked up as the name -x
      {{"x"}, 2, "switch x unknown"},
      {{"S", "1"}, 2, "switch S unknown"},
      {{"s", "1", ""}, 2, "too many arguments"},
      {{"c"}, 2, "switch c has no argument"},
      {{"c", "two"}, 2, "switch c argument format error"},
  };
  for (const auto& cs : cases) {
    Tokens tok(cs.tokens);
    EvalResult r = Eval(tok, nullptr, sw, false);
    std::string what = ::testing::PrintToString(cs.tokens);
    EXPECT_EQ(r.result, cs.result) << what;
    EXPECT_EQ(r.err, cs.err[0] ? w + cs.err + "\n" : "") << what;
  }

  // An argument table alone: the first token is examined, switches take "-".
  const char* in = nullptr;
  CmdLineArgDesc args[] = {{&in, "%s", "<in>"}, {nullptr, nullptr, nullptr}};
  Tokens tok{"a.au", "-s", "5"};
  EvalResult r = Eval(tok, args, sw, false);
  EXPECT_EQ(r.result, 0) << r.err;
  EXPECT_EQ(in, tok[0]);
  EXPECT_EQ(s, 5);
}

TEST(CmdLineEvalTest, Traces) {
  Vars v;
  Tokens tok{"prog", "in"};
  Captured c = Capture([&] {
    CmdLineInit(1);
    char* progName = nullptr;
    CmdLineEval(tok.argc(), tok.argv(), v.args, v.sw, 1, &progName);
    CmdLineEvalFree(v.args);
    CmdLineEvalFree(nullptr);
    CmdLineEvalFree(v.args + 2);  // the end row alone: no list
    int n = 0;
    CmdLineSwitchDesc sw[] = {{"n", &n, "%d", nullptr, nullptr, nullptr},
                              {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
    char* list[] = {const_cast<char*>("n"), const_cast<char*>("3")};
    CmdLineEval(2, list, nullptr, sw, 1, nullptr);
    CmdLineEval(2, list, v.args, sw, 0, nullptr);
    CmdLineInit(0);
    CmdLineEvalFree(v.args);
    CmdLineEval(tok.argc(), tok.argv(), nullptr, v.sw, 1, nullptr);
  });
  ResetProgName();
  EXPECT_EQ(c.out,
            "CmdLineInit: debugLevel=1\n"
            "CmdLineEval: argc=2  mode=cmd line  minusChar=\"-\"\n"
            "CmdLineEvalFree: free varArgIdx\n"
            "CmdLineEvalFree: no varArgIdx\n"
            "CmdLineEvalFree: no varArgIdx\n"
            "CmdLineEval: argc=2  mode=token list  minusChar=\"\"\n"
            "CmdLineEval: argc=2  mode=token list  minusChar=\"-\"\n");
}

TEST(StripPathTest, TextBehindTheLastSeparator) {
  struct Case {
    const char* text;
    size_t offset;
  };
  const Case cases[] = {
      {"name", 0},   {"dir/name", 4}, {"a:b\\c/d", 6}, {"a/b:c", 4}, {"c:\\x", 3},
      {"d/e\\f", 4}, {"dir/", 4},     {"", 0},         {"::", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripPath(c.text), c.text + c.offset) << c.text;
    std::string copy = c.text;
    EXPECT_EQ(StripPath(copy.data()), copy.data() + c.offset) << c.text;
  }
}

}  // namespace
