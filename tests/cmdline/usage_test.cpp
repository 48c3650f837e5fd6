// Usage text layout: head line, name column, multi-line help, defaults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmdline.h"

namespace {

std::string Usage(const char* progName, const CmdLineArgDesc* args, const CmdLineSwitchDesc* sw) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  CmdLineUsage(progName, args, sw, stream);
  std::fclose(stream);
  std::string result(text, size);
  std::free(text);
  return result;
}

std::string Blanks(size_t n) { return std::string(n, ' '); }

const CmdLineSwitchDesc kEnd = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST(CmdLineUsageTest, HeadLineInEveryMode) {
  int* list = nullptr;
  const char* a = nullptr;
  int b = 0;
  CmdLineArgDesc args[] = {
      {&a, "%s", "<a>"}, {&list, nullptr, "<l>"}, {&b, "%d", "<b>"}, {nullptr, nullptr, nullptr}};
  CmdLineArgDesc unnamed[] = {{&a, "%s", nullptr}, {&b, "%d", "<b>"}, {nullptr, nullptr, nullptr}};
  CmdLineArgDesc empty[] = {{nullptr, nullptr, nullptr}};
  CmdLineSwitchDesc noRows[] = {kEnd};
  struct Case {
    const char* progName;
    const CmdLineArgDesc* args;
    const char* text;
  };
  // A variable-length list is the last thing shown; a null name is empty.
  const Case cases[] = {
      {"prog", args, "\nusage: prog -switches <a> <l>\n\n"},
      {"prog", unnamed, "\nusage: prog -switches  <b>\n\n"},
      {"prog", nullptr, "\nusage: prog -switches\n\n"},
      {nullptr, args, "\ntoken list format: -switches <a> <l>\n\n"},
      {nullptr, empty, "\ntoken list format: -switches\n\n"},
      {nullptr, nullptr, "\ntoken list format: switches\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Usage(c.progName, c.args, nullptr), c.text);
    EXPECT_EQ(Usage(c.progName, c.args, noRows), c.text);
  }
}

TEST(CmdLineUsageTest, NameColumnMarkersAndDefaults) {
  int flag = 0, n = 0;
  CmdLineSwitchDesc sw[] = {
      {"h", nullptr, nullptr, "1", nullptr, "help: default not shown"},
      {"flag", &flag, nullptr, nullptr, nullptr, "a flag"},
      {"n", &n, "%d", "3", nullptr, "count"},
      {"m", &n, "%d", nullptr, nullptr, "no default"},
      {"q", nullptr, "%d", "4", nullptr, nullptr},  // marker not counted in W
      kEnd,
  };
  // W = 5 ("n" + 4, "flag" + 0 ...); help column 14 + W + prefix flag.
  std::string expected =
      "\nusage: p -switches\n"
      "switches: -h       help: default not shown\n"
      "          -flag    a flag\n"
      "          -n <x>   count (dflt: 3)\n"
      "          -m <x>   no default\n"
      "          -q <x>   \n"
      "\n";
  EXPECT_EQ(Usage("p", nullptr, sw), expected);
  // Token-list format: no minus, one column less.
  expected =
      "\ntoken list format: switches\n"
      "switches: h       help: default not shown\n"
      "          flag    a flag\n"
      "          n <x>   count (dflt: 3)\n"
      "          m <x>   no default\n"
      "          q <x>   \n"
      "\n";
  EXPECT_EQ(Usage(nullptr, nullptr, sw), expected);
  // A marker longer than its field (a help row with a format) widens it.
  CmdLineSwitchDesc wide[] = {
      {"ab", &flag, nullptr, nullptr, nullptr, "x"},
      {"h", nullptr, "%s", nullptr, nullptr, "y"},
      kEnd,
  };
  EXPECT_EQ(Usage("p", nullptr, wide),
            "\nusage: p -switches\n"
            "switches: -ab   x\n"
            "          -h <x>   y\n"
            "\n");
}

TEST(CmdLineUsageTest, MultiLineHelp) {
  int v = 0;
  struct Case {
    const char* help;
    const char* dflt;
    std::string lines;  // what follows "switches: -v <x>   "
  };
  const std::string cont = "\n" + Blanks(19);  // continuation in the help column (W 5)
  const std::string back = "\n" + Blanks(18);  // a "\b" line: one column short of the help
  const Case cases[] = {
      {"one\ntwo", nullptr, "one" + cont + "two"},
      {"one\ntwo", "5", "one" + cont + "two (dflt: 5)"},
      {"one\n", "5", "one (dflt: 5)"},
      {"one\n\b", "5", "one" + back + " (dflt: 5)"},
      {"one\n\b", nullptr, "one" + back},
      {"\n\none\n\n\ntwo\n\n", nullptr, "one" + cont + "two"},
      {"\bx\n\b\n\b", nullptr, "\bx" + back + back},
      {"a\n \n b", nullptr, "a" + cont + " " + cont + " b"},
      {"\n", "5", " (dflt: 5)"},
      {"\n\n\n", nullptr, ""},
      {"", "5", " (dflt: 5)"},
  };
  for (const auto& c : cases) {
    CmdLineSwitchDesc sw[] = {{"v", &v, "%d", c.dflt, nullptr, c.help}, kEnd};
    EXPECT_EQ(Usage("p", nullptr, sw),
              "\nusage: p -switches\nswitches: -v <x>   " + c.lines + "\n\n")
        << ::testing::PrintToString(std::string(c.help));
  }
}

TEST(CmdLineUsageTest, LongHelpTexts) {
  int v = 0;
  const std::string head = "\nusage: p -switches\nswitches: -v <x>   ";
  const std::string cont = "\n" + Blanks(19);
  // Without "\n" the text is written whole, however long.
  std::string plain(10000, 'p');
  CmdLineSwitchDesc sw[] = {{"v", &v, "%d", "1", nullptr, plain.c_str()}, kEnd};
  EXPECT_EQ(Usage("p", nullptr, sw), head + plain + " (dflt: 1)\n\n");
  // With a "\n", only the first 4095 characters are laid out.
  std::string multi = "first\n" + std::string(8000, 'x') + "\nlast";
  sw[0].help = multi.c_str();
  EXPECT_EQ(Usage("p", nullptr, sw),
            head + "first" + cont + std::string(4095 - 6, 'x') + " (dflt: 1)\n\n");
  // Cut exactly behind a full line, and a "\n" only beyond the limit.
  std::string edge = "a\n" + std::string(4093, 'y') + "\nnot shown";
  sw[0].help = edge.c_str();
  EXPECT_EQ(Usage("p", nullptr, sw), head + "a" + cont + std::string(4093, 'y') + " (dflt: 1)\n\n");
  std::string late = std::string(5000, 'z') + "\nrest";
  sw[0].help = late.c_str();
  EXPECT_EQ(Usage("p", nullptr, sw), head + std::string(4095, 'z') + " (dflt: 1)\n\n");
}

}  // namespace
