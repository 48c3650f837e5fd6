// Token lists cut from texts and read from initialisation files (the cases
// that end the process are in process_test.cpp).
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "capture.h"
#include "cmdline.h"
#include "msg.h"
#include "tempdir.h"

namespace {

// The tokens of a list, after checking its shape: count entries, a null
// behind them, all texts in one buffer that starts with the first token.
std::vector<std::string> Tokens(char** list, int count) {
  std::vector<std::string> tokens;
  EXPECT_NE(list, nullptr);
  if (list == nullptr) return tokens;
  for (int i = 0; i < count; i++) {
    EXPECT_NE(list[i], nullptr) << i;
    if (i > 0) {
      EXPECT_GT(list[i], list[i - 1] + std::string(list[i - 1]).size()) << i;
    }
    tokens.push_back(list[i]);
  }
  EXPECT_EQ(list[count], nullptr);
  return tokens;
}

using Strings = std::vector<std::string>;

TEST(CmdLineParseStringTest, SeparatorsNeverMakeEmptyTokens) {
  struct Case {
    const char* text;
    const char* sepa;
    Strings tokens;
  };
  const Case cases[] = {
      {nullptr, " ", {}},
      {"", " ", {}},
      {" ,, ,", " ,", {}},
      {"  a  b,,c ", " ,", {"a", "b", "c"}},
      {"s 48000\nc 2", " \n", {"s", "48000", "c", "2"}},
      {"one\ttwo", " ", {"one\ttwo"}},
      {"a b", "", {"a b"}},
      {"-x -", " ", {"-x", "-"}},
  };
  for (const auto& c : cases) {
    int count = -1;
    char** list = CmdLineParseString(c.text, c.sepa, &count);
    EXPECT_EQ(count, static_cast<int>(c.tokens.size())) << (c.text ? c.text : "(null)");
    EXPECT_EQ(Tokens(list, count), c.tokens) << (c.text ? c.text : "(null)");
    CmdLineParseFree(list);
  }
  // The text itself is not changed.
  const char text[] = " a b ";
  int count = 0;
  char** list = CmdLineParseString(text, " ", &count);
  EXPECT_STREQ(text, " a b ");
  CmdLineParseFree(list);
}

TEST(CmdLineParseStringTest, FourThousandNinetyFiveTokens) {
  std::string text;
  for (int i = 0; i < 4095; i++) text += std::to_string(i) + " ";
  int count = 0;
  char** list = CmdLineParseString(text.c_str(), " ", &count);
  ASSERT_EQ(count, 4095);
  EXPECT_STREQ(list[0], "0");
  EXPECT_STREQ(list[4094], "4094");
  EXPECT_EQ(list[4095], nullptr);
  CmdLineParseFree(list);
}

// The fatal errors come back from the status layer with the texts MsgExit
// would print, and nothing left allocated: 200 refused lists of 4096 tokens
// would otherwise keep 200 text buffers of 8 KiB.
TEST(CmdLineParseStringTest, TooManyTokensLeavesNothingBehind) {
  std::string text;
  std::string lines;
  for (int i = 0; i < 4096; i++) {
    text += "t ";
    lines += i % 256 == 255 ? "t\n" : "t ";
  }
  pcmtest::TempDir dir;
  pcmtest::WriteFile(dir / "many.ini", lines);
  std::string file = dir / "many.ini";
  int fatal = 0;
  size_t before = 0;
  std::string texts[2];
  Captured c = Capture([&] {
    for (int round = 0; round < 201; round++) {
      if (round == 2) before = mallinfo2().uordblks;
      const bool fromFile = round % 2 == 1;
      int count = -1;
      MsgStatus status;
      char** list = fromFile ? CmdLineTryParseFile(file.c_str(), " ", "", &count, &status)
                             : CmdLineTryParseString(text.c_str(), " ", &count, &status);
      if (list == nullptr && status.Failed() && status.Code() == 1) fatal++;
      texts[fromFile] = status.Text();
      CmdLineParseFree(list);
    }
  });
  size_t after = mallinfo2().uordblks;
  EXPECT_EQ(fatal, 201);
  EXPECT_EQ(texts[0], "CmdLineParseString: too many tokens");
  EXPECT_EQ(texts[1], "CmdLineParseFile: too many tokens");
  // Nothing is printed: the caller decides.
  EXPECT_EQ(c.err, "");
  // Less than 1 KiB a round: allocator bookkeeping, not a text buffer.
  EXPECT_LT(after, before + 200 * 1024) << "grew by " << after - before;
}

TEST(CmdLineParseStringTest, Traces) {
  Captured c = Capture([] {
    CmdLineInit(2);
    int count = 0;
    char** list = CmdLineParseString(" a bc", " ", &count);
    CmdLineParseFree(list);
    CmdLineParseFree(nullptr);
    CmdLineInit(1);
    list = CmdLineParseString("x", " ", &count);
    CmdLineParseFree(list);
    CmdLineInit(0);
    list = CmdLineParseString("x", " ", &count);
    CmdLineParseFree(list);
    CmdLineParseFree(nullptr);
  });
  EXPECT_EQ(c.out,
            "CmdLineInit: debugLevel=2\n"
            "CmdLineParseString: sepa=\" \"\n"
            "   0: \"a\"\n"
            "   1: \"bc\"\n"
            "CmdLineParseString: tokenCount=2\n"
            "CmdLineParseFree: free tokenList\n"
            "CmdLineParseFree: no tokenList\n"
            "CmdLineInit: debugLevel=1\n"
            "CmdLineParseString: sepa=\" \"\n"
            "CmdLineParseString: tokenCount=1\n"
            "CmdLineParseFree: free tokenList\n");
}

class CmdLineParseFileTest : public ::testing::Test {
 protected:
  // Reads content from a file with the given separators and comments.
  Strings Parse(const std::string& content, const char* sepa = " ", const char* com = "%") {
    std::string path = dir_ / "init.txt";
    pcmtest::WriteFile(path, content);
    int count = -1;
    char** list = CmdLineParseFile(path.c_str(), sepa, com, &count);
    Strings tokens = Tokens(list, count);
    EXPECT_EQ(count, static_cast<int>(tokens.size()));
    CmdLineParseFree(list);
    return tokens;
  }
  pcmtest::TempDir dir_;
};

TEST_F(CmdLineParseFileTest, LinesCommentsAndLineEnds) {
  struct Case {
    std::string content;
    Strings tokens;
  };
  const Case cases[] = {
      {"", {}},
      {"\n\n\n", {}},
      {"s 48000\nc 2\n", {"s", "48000", "c", "2"}},
      {"s 48000\r\nc 2\r\n", {"s", "48000", "c", "2"}},
      {"last line without end", {"last", "line", "without", "end"}},
      {"a\nb", {"a", "b"}},  // the line end separates even without "\n" in sepa
      {"% comment\n\n  a b%c d\n%\nx", {"a", "b", "x"}},
      {"a%b\n%only\n", {"a"}},
      {"one\r\rtwo\r\n", {"one\r\rtwo"}},             // a carriage return inside a line is text
      {"tail\r", {"tail\r"}},                         // and so is one not followed by a newline
      {std::string("a\0b c\n", 6), {"a", "b", "c"}},  // a zero byte separates tokens
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.content), c.tokens) << ::testing::PrintToString(c.content);
  }
  // With no comment characters "%" is text; a second separator set.
  EXPECT_EQ(Parse("a%b c\n", " ", ""), (Strings{"a%b", "c"}));
  EXPECT_EQ(Parse("a,b;c # x\n", ",;", "#"), (Strings{"a", "b", "c "}));
  EXPECT_EQ(Parse("a b\nc\n", "", ""), (Strings{"a b", "c"}));
}

TEST_F(CmdLineParseFileTest, LimitsThatAreStillAccepted) {
  // 1022 characters without the line end, also with CR LF.
  std::string line(1022, 'x');
  EXPECT_EQ(Parse(line + "\n"), Strings{line});
  EXPECT_EQ(Parse(line + "\r\n" + line), (Strings{line, line}));
  EXPECT_EQ(Parse(line), Strings{line});
  // 65535 characters of collected text: 65 lines of 1000 characters plus
  // their separators, then a last line of 469.
  std::string big;
  for (int i = 0; i < 65; i++) big += std::string(1000, 'a' + i % 26) + "\n";
  Strings tokens = Parse(big + std::string(469, 'z'));
  ASSERT_EQ(tokens.size(), 66u);
  EXPECT_EQ(tokens[65], std::string(469, 'z'));
  // A comment does not count as text.
  EXPECT_EQ(Parse(big + std::string(469, 'z') + "%" + std::string(500, 'c')).size(), 66u);
  // 4095 tokens over many lines.
  std::string many;
  for (int i = 0; i < 4095; i++) many += (i % 100 == 99) ? "t\n" : "t ";
  EXPECT_EQ(Parse(many).size(), 4095u);
}

TEST_F(CmdLineParseFileTest, MissingFileWarnsAndLeavesCount) {
  std::string path = dir_ / "missing.ini";
  int count = 77;
  char** list = nullptr;
  MsgProgName("prog");
  Captured c = Capture([&] { list = CmdLineParseFile(path.c_str(), " ", "%", &count); });
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 77);
  EXPECT_EQ(c.err, "prog: WARNING: CmdLineParseFile: error opening init file " + path + "\n");
}

TEST_F(CmdLineParseFileTest, Traces) {
  std::string path = dir_ / "t.ini";
  pcmtest::WriteFile(path, "a\n\n% c\nb c");
  Captured c = Capture([&] {
    CmdLineInit(2);
    int count = 0;
    char** list = CmdLineParseFile(path.c_str(), " ", "%", &count);
    CmdLineParseFree(list);
    CmdLineInit(0);
  });
  EXPECT_EQ(c.out,
            "CmdLineInit: debugLevel=2\n"
            "CmdLineParseFile: file=\"" +
                path +
                "\"  sepa=\" \"  com=\"%\"\n"
                "CmdLineParseFile: initFileLineNum=4\n"
                "   0: \"a\"\n"
                "   1: \"b\"\n"
                "   2: \"c\"\n"
                "CmdLineParseFile: tokenCount=3\n"
                "CmdLineParseFree: free tokenList\n");
}

}  // namespace
