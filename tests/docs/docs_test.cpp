// The man pages, the bash completion and the install rules checked against
// the built programs: switch lists and defaults as -h prints them, roff
// without warnings, the worked examples of sigmak(1), completion results,
// and what `cmake --install` puts under a prefix.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "peer.h"
#include "process.h"
#include "tempdir.h"

namespace {

using pcmtest::ProgramPath;
using pcmtest::RunOptions;
using pcmtest::TempDir;

const std::string kSource = PCM_SOURCE_DIR;

std::string ManPath(const std::string& prog) { return kSource + "/man/" + prog + ".1"; }

using pcmtest::Lines;

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

// Plain text of a roff text line: the escapes the pages use.
std::string Unroff(std::string s) {
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) s = ReplaceAll(s, font, "");
  s = ReplaceAll(s, "\\-", "-");
  s = ReplaceAll(s, "\\(dq", "\"");
  s = ReplaceAll(s, "\\(mu", "x");
  s = ReplaceAll(s, "\\|", "");
  s = ReplaceAll(s, "\\&", "");
  s = ReplaceAll(s, "\\e", "\\");
  return s;
}

// The text of the last "(dflt: ...)" in a switch's description, up to the
// end of its line without the closing parenthesis.
bool LastDefault(const std::string& text, std::string* value) {
  size_t pos = text.rfind("(dflt: ");
  if (pos == std::string::npos) return false;
  size_t end = text.find('\n', pos);
  std::string v = Trim(text.substr(pos + 7, end == std::string::npos ? end : end - pos - 7));
  if (!v.empty() && v.back() == ')') v.pop_back();
  *value = Trim(v);
  return true;
}

// Length of the switch name (letters and digits) at text[pos].
size_t NameLength(const std::string& text, size_t pos) {
  size_t n = 0;
  while (pos + n < text.size() && std::isalnum(static_cast<unsigned char>(text[pos + n]))) ++n;
  return n;
}

struct SwitchDoc {
  std::string name;
  bool hasValue = false;
  bool hasDefault = false;
  std::string dflt;
};

// One line per switch, as "-name <x> (dflt: value)", for readable diffs.
std::string Describe(const std::vector<SwitchDoc>& switches) {
  std::string out;
  for (const SwitchDoc& s : switches) {
    out += "-" + s.name + (s.hasValue ? " <x>" : "");
    if (s.hasDefault) out += " (dflt: " + s.dflt + ")";
    out += "\n";
  }
  return out;
}

// Switch blocks of a usage text: a line "switches: -name <x>   help" or
// "          -name ...", then the continuation lines indented further;
// the first empty line after the switches ends the list.
std::vector<SwitchDoc> SwitchesFromHelp(const std::string& usage) {
  std::vector<SwitchDoc> switches;
  std::vector<std::string> blocks;
  for (const std::string& line : Lines(usage)) {
    bool head = (line.rfind("switches: -", 0) == 0 || line.rfind("          -", 0) == 0);
    size_t n = head ? NameLength(line, 11) : 0;
    size_t end = 11 + n;
    bool value = n > 0 && line.compare(end, 4, " <x>") == 0;
    if (value) end += 4;
    if (n > 0 && (end == line.size() || line[end] == ' ')) {
      SwitchDoc s;
      s.name = line.substr(11, n);
      s.hasValue = value;
      switches.push_back(s);
      blocks.push_back(line.substr(end));
    } else if (!switches.empty()) {
      if (Trim(line).empty()) break;
      blocks.back() += "\n" + line;
    }
  }
  for (size_t i = 0; i < switches.size(); ++i)
    switches[i].hasDefault = LastDefault(blocks[i], &switches[i].dflt);
  return switches;
}

// The lines of one ".SH NAME" section of a page (without the heading).
std::vector<std::string> Section(const std::string& roff, const std::string& name) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : Lines(roff)) {
    if (line.rfind(".SH", 0) == 0) {
      in = Trim(line.substr(3)) == name;
      continue;
    }
    if (in) out.push_back(line);
  }
  return out;
}

// The OPTIONS section: ".TP", then the tag ".B \-h" or ".BI \-s " x"", then
// the description up to the next paragraph macro.
std::vector<SwitchDoc> SwitchesFromMan(const std::string& roff) {
  std::vector<SwitchDoc> switches;
  std::vector<std::string> bodies;
  std::vector<std::string> lines = Section(roff, "OPTIONS");
  bool inBody = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == ".TP" && i + 1 < lines.size()) {
      const std::string& tag = lines[i + 1];
      size_t start = tag.rfind(".B \\-", 0) == 0 ? 5 : tag.rfind(".BI \\-", 0) == 0 ? 6 : 0;
      size_t n = start > 0 ? NameLength(tag, start) : 0;
      std::string rest = n > 0 ? tag.substr(start + n) : "x";
      inBody = rest.empty() || (start == 6 && rest == " \" x\"");
      if (inBody) {
        SwitchDoc s;
        s.name = tag.substr(start, n);
        s.hasValue = !rest.empty();
        switches.push_back(s);
        bodies.emplace_back();
        ++i;
      }
      continue;
    }
    if (line.rfind(".PP", 0) == 0 || line.rfind(".SS", 0) == 0) inBody = false;
    if (inBody && !line.empty() && line[0] != '.') bodies.back() += Unroff(line) + "\n";
  }
  for (size_t i = 0; i < switches.size(); ++i)
    switches[i].hasDefault = LastDefault(bodies[i], &switches[i].dflt);
  return switches;
}

// The switch list and defaults of each page equal those of the program's -h.
TEST(ManPage, SwitchesAndDefaultsMatchHelp) {
  for (const char* prog : {"sigmak", "ditra"}) {
    SCOPED_TRACE(prog);
    pcmtest::RunResult help = pcmtest::Run(ProgramPath(prog), {"-h"});
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.out, "");
    EXPECT_NE(help.err.find(std::string("\nusage: ") + prog + " -switches "), std::string::npos)
        << help.err;
    std::vector<SwitchDoc> fromHelp = SwitchesFromHelp(help.err);
    ASSERT_GE(fromHelp.size(), 10u) << help.err;
    std::vector<SwitchDoc> fromMan = SwitchesFromMan(pcmtest::ReadFile(ManPath(prog)));
    EXPECT_EQ(Describe(fromMan), Describe(fromHelp));
  }
}

// aumeter's page against its -h (a shorter table than the other two).
TEST(ManPage, AumeterSwitchesMatchHelp) {
  pcmtest::RunResult help = pcmtest::Run(ProgramPath("aumeter"), {"-h"});
  EXPECT_EQ(help.status, 1);
  std::vector<SwitchDoc> fromHelp = SwitchesFromHelp(help.err);
  ASSERT_EQ(fromHelp.size(), 11u) << help.err;
  EXPECT_EQ(Describe(SwitchesFromMan(pcmtest::ReadFile(ManPath("aumeter")))), Describe(fromHelp));
}

// Spot checks that the help parser reads what the usage layout prints, so
// the comparison above cannot pass on two empty lists or lost defaults.
TEST(ManPage, HelpParserReadsKnownRows) {
  std::string usage =
      "\nusage: x -switches <a>\n"
      "switches: -h        print help\n"
      "          -td <x>   signal duration [sec]\n"
      "                    (dflt: complete signal)\n"
      "          -s <x>    scaling\n"
      "                    (dflt: (int)(65536/num_quantiser_steps) )\n"
      "          -di <x>   dithering (tpdf) (0=off(0dB) 1=on(+4.77dB)) (dflt: 0)\n"
      "          -g <x>    file name\n"
      "\n"
      "          -z <x>    not a switch any more (dflt: 9)\n";
  EXPECT_EQ(Describe(SwitchesFromHelp(usage)),
            "-h\n-td <x> (dflt: complete signal)\n"
            "-s <x> (dflt: (int)(65536/num_quantiser_steps))\n-di <x> (dflt: 0)\n-g <x>\n");
}

// rifcat has one switch, -h, which prints its one-line usage and exits 0.
TEST(ManPage, RifcatUsageMatches) {
  pcmtest::RunResult help = pcmtest::Run(ProgramPath("rifcat"), {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "");
  // The usage line names the program as it was invoked (argv[0]).
  EXPECT_EQ(help.err, "usage: " + ProgramPath("rifcat") + " [wav-file(s)]\n");
  std::string roff = pcmtest::ReadFile(ManPath("rifcat"));
  EXPECT_EQ(Describe(SwitchesFromMan(roff)), "-h\n");
  EXPECT_NE(Unroff(roff).find("usage: rifcat [wav-file(s)]"), std::string::npos);
}

// groff reports nothing for any page, for the terminal devices man uses.
TEST(ManPage, RoffHasNoWarnings) {
  PCM_REQUIRE_TOOL("groff");
  std::string groff = pcmtest::FindTool("groff");
  for (const char* prog : {"sigmak", "ditra", "rifcat", "aumeter"}) {
    for (const char* device : {"-Tutf8", "-Tascii"}) {
      SCOPED_TRACE(std::string(prog) + " " + device);
      pcmtest::RunResult r = pcmtest::Run(groff, {"-ww", "-man", "-z", device, ManPath(prog)});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    }
  }
}

// Each page has the sections a reader looks for.
TEST(ManPage, HasTheUsualSections) {
  for (const char* prog : {"sigmak", "ditra", "rifcat", "aumeter"}) {
    SCOPED_TRACE(prog);
    std::string roff = pcmtest::ReadFile(ManPath(prog));
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXAMPLES",
                                "DIAGNOSTICS", "EXIT STATUS", "REPRODUCIBILITY", "SEE ALSO"}) {
      EXPECT_FALSE(Section(roff, section).empty()) << section;
    }
  }
  std::string ditra = pcmtest::ReadFile(ManPath("ditra"));
  std::string env;
  for (const std::string& line : Section(ditra, "ENVIRONMENT")) env += line + "\n";
  EXPECT_NE(env.find(".B DITRAPATH"), std::string::npos);
  EXPECT_NE(env.find(".B RAWAUDIOFILE"), std::string::npos);
}

// The suite is four programs wherever the documents count or list them:
// README title and text, the install check, completion, every SEE ALSO.
TEST(Docs, SpeakOfFourPrograms) {
  const std::vector<std::string> suite = {"sigmak", "ditra", "rifcat", "aumeter"};
  std::string readme = pcmtest::ReadFile(kSource + "/README.md");
  EXPECT_EQ(Lines(readme).at(0), "# pcmtools: sigmak, ditra, rifcat, aumeter");
  EXPECT_NE(readme.find("\nFour command-line filters "), std::string::npos);
  EXPECT_NE(readme.find("All four stream in constant memory."), std::string::npos);
  EXPECT_NE(readme.find("man -w sigmak ditra rifcat aumeter"), std::string::npos);
  EXPECT_NE(readme.find("for all four programs"), std::string::npos);
  std::string lower = readme;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* stale : {"three programs", "three command-line", "all three", "both programs",
                            "two programs", "man -w sigmak ditra rifcat &&"}) {
    EXPECT_EQ(lower.find(stale), std::string::npos) << stale;
  }
  for (const std::string& prog : suite) {
    SCOPED_TRACE(prog);
    std::set<std::string> seeAlso;
    for (const std::string& line : Section(pcmtest::ReadFile(ManPath(prog)), "SEE ALSO")) {
      std::istringstream words(line);
      std::string macro, name;
      if (words >> macro >> name && macro == ".BR") seeAlso.insert(name);
    }
    for (const std::string& other : suite) {
      if (other != prog) {
        EXPECT_EQ(seeAlso.count(other), 1u) << other;
      }
    }
    EXPECT_EQ(seeAlso.count(prog), 0u);
  }
  std::string completion = pcmtest::ReadFile(kSource + "/completion/pcmtools.bash");
  for (const std::string& prog : suite)
    EXPECT_NE(completion.find("complete -F _" + prog + " " + prog + "\n"), std::string::npos);
}

// Splits a shell command line with double-quoted words.
std::vector<std::string> ShellWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// The worked examples of sigmak(1) ("each writes a file of 8000 samples")
// run as printed, cover every waveform letter, and the square example gives
// the samples its text names.
TEST(ManPage, SigmakWorkedExamplesRun) {
  std::vector<std::string> lines = Section(pcmtest::ReadFile(ManPath("sigmak")), "EXAMPLES");
  TempDir dir;
  std::set<char> letters;
  for (const std::string& line : lines) {
    if (line.rfind(".B ", 0) != 0) continue;
    std::string command = Unroff(line.substr(3));
    // Only the worked examples: sigmak -o name.au "line".
    std::vector<std::string> words = ShellWords(command);
    if (words.size() != 4 || words[0] != "sigmak" || words[1] != "-o" || words[2].size() < 4 ||
        words[2].compare(words[2].size() - 3, 3, ".au") != 0 || command.back() != '"')
      continue;
    SCOPED_TRACE(command);
    RunOptions options;
    options.cwd = dir.path();
    pcmtest::RunResult r =
        pcmtest::Run(ProgramPath("sigmak"), {words.begin() + 1, words.end()}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    pcmtest::AuInfo au = pcmtest::ParseAu(pcmtest::ReadFile(dir / words[2]));
    EXPECT_EQ(au.rate, 8000u);
    EXPECT_EQ(au.channels, 1u);
    EXPECT_EQ(au.data.size(), 16000u);
    letters.insert(words[3][0]);
  }
  EXPECT_EQ(letters, (std::set<char>{'s', 'u', 't', 'q', 'p', 'S', 'n'}));
  // "4 samples at +8192, 4 at -8192": 0.25 * 32767 = 8191.75 rounds to 8192.
  std::vector<std::int16_t> square =
      pcmtest::ParseBE(pcmtest::ParseAu(pcmtest::ReadFile(dir / "square.au")).data);
  ASSERT_GE(square.size(), 16u);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(square[k], (k % 8) < 4 ? 8192 : -8192) << k;
}

// Runs the completion function of a program in bash for one command line
// (the last word is the one being completed) and returns the sorted words.
std::vector<std::string> Complete(const std::string& setup, const std::string& cwd,
                                  const std::vector<std::string>& words) {
  std::string script = setup + "source '" + kSource + "/completion/pcmtools.bash'\n";
  script += "COMP_WORDS=(";
  for (const std::string& w : words) script += "'" + w + "' ";
  script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\n";
  script += "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n";
  script += "COMPREPLY=(); _" + words[0] + "; printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  RunOptions options;
  options.cwd = cwd;
  pcmtest::RunResult r =
      pcmtest::Run(pcmtest::FindTool("bash"), {"--norc", "--noprofile", "-c", script}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  for (std::string w : Lines(r.out)) {
    if (w.empty()) continue;
    if (w.size() > 1 && w.back() == '/') w.pop_back();  // directories, either form
    out.push_back(w);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> SwitchNames(const std::string& prog) {
  std::vector<std::string> names;
  for (const SwitchDoc& s : SwitchesFromHelp(pcmtest::Run(ProgramPath(prog), {"-h"}).err))
    names.push_back("-" + s.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Completion offers each program's switches (the same as -h lists) and the
// files with the right extensions, with and without bash-completion loaded.
TEST(Completion, SwitchesAndFiles) {
  PCM_REQUIRE_TOOL("bash");
  TempDir dir;
  for (const char* f : {"a.gen", "B.GEN", "c.au", "d.snd", "e.wav", "f.txt"})
    pcmtest::WriteFile(dir / f, "");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);

  std::vector<std::string> setups = {""};
  const std::string bashCompletion = "/usr/share/bash-completion/bash_completion";
  if (pcmtest::FileExists(bashCompletion)) setups.push_back("source " + bashCompletion + "\n");
  using V = std::vector<std::string>;
  struct Case {
    V words;
    V expected;
  };
  const Case cases[] = {
      {{"sigmak", "-g", ""}, {"-", "B.GEN", "a.gen", "sub"}},
      {{"sigmak", "-o", ""}, {"-", "c.au", "d.snd", "sub"}},
      {{"sigmak", "-t"}, {"-td", "-ts"}},
      {{"sigmak", "-ea", ""}, {".au", ".snd"}},
      {{"sigmak", "s 0 1 440 440 0 1 1", ""}, {}},
      {{"ditra", ""}, {"-", "c.au", "d.snd", "sub"}},
      {{"ditra", "-q", "256", "c"}, {"c.au"}},
      {{"ditra", "-o", ""}, {"-", "c.au", "d.snd", "sub"}},
      {{"ditra", "-di", ""}, {"0", "1"}},
      {{"ditra", "-p", ""}, {"sub"}},
      {{"ditra", "-n"}, {"-nf", "-ns"}},
      {{"ditra", "-dt", ""}, {"hp", "rpdf", "tpdf"}},
      {{"ditra", "-nf", "f"}, {"f24", "f3", "f9"}},
      {{"rifcat", ""}, {"-", "e.wav", "sub"}},
      {{"rifcat", "-"}, {"-h"}},
      {{"rifcat", "x.wav", "e"}, {"e.wav"}},
      {{"aumeter", ""}, {"-", "c.au", "d.snd", "sub"}},
      {{"aumeter", "-r", ""}, {"-", "c.au", "d.snd", "sub"}},
      {{"aumeter", "-of", ""}, {"csv", "json", "text"}},
      {{"aumeter", "-n", "8"}, {"8192"}},
      {{"sigmak", "--"}, {"--help", "--no-progress", "--version"}},
      {{"ditra", "-q", "256", "--n"}, {"--no-progress"}},
      {{"aumeter", "--v"}, {"--version"}},
      {{"rifcat", "--"}, {"--help", "--version"}},
      {{"rifcat", "x.wav", "--"}, {}},
  };
  for (const std::string& setup : setups) {
    SCOPED_TRACE(setup.empty() ? "plain bash" : "with bash-completion");
    for (const Case& c : cases) {
      std::string line;
      for (const std::string& w : c.words) line += "[" + w + "]";
      EXPECT_EQ(Complete(setup, dir.path(), c.words), c.expected) << line;
    }
    EXPECT_EQ(Complete(setup, dir.path(), {"sigmak", "-"}), SwitchNames("sigmak"));
    EXPECT_EQ(Complete(setup, dir.path(), {"ditra", "-"}), SwitchNames("ditra"));
    EXPECT_EQ(Complete(setup, dir.path(), {"aumeter", "-"}), SwitchNames("aumeter"));
  }
}

bool IsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// `cmake --install` puts programs, man pages, completion and examples under
// the prefix; the installed sigmak runs and man finds the installed pages.
TEST(Install, PutsEverythingUnderThePrefix) {
  TempDir prefix;
  pcmtest::RunResult r =
      pcmtest::Run(PCM_CMAKE_COMMAND, {"--install", PCM_BIN_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* prog : {"sigmak", "ditra", "rifcat", "aumeter"}) {
    SCOPED_TRACE(prog);
    EXPECT_TRUE(IsExecutable(prefix / ("bin/" + std::string(prog))));
    EXPECT_EQ(pcmtest::ReadFile(prefix / ("share/man/man1/" + std::string(prog) + ".1")),
              pcmtest::ReadFile(ManPath(prog)));
    EXPECT_EQ(
        pcmtest::ReadFile(prefix / ("share/bash-completion/completions/" + std::string(prog))),
        pcmtest::ReadFile(kSource + "/completion/pcmtools.bash"));
  }
  EXPECT_TRUE(pcmtest::FileExists(prefix / "share/doc/pcmtools/examples/labtone.gen"));

  pcmtest::RunResult help = pcmtest::Run(prefix / "bin/sigmak", {"-h"});
  EXPECT_EQ(help.status, 1);
  EXPECT_NE(help.err.find("usage: sigmak -switches"), std::string::npos);

  std::string man = pcmtest::FindTool("man");
  if (man.empty()) return;
  for (const char* prog : {"sigmak", "ditra", "rifcat", "aumeter"}) {
    pcmtest::RunResult where = pcmtest::Run(man, {"-M", prefix / "share/man", "-w", prog});
    EXPECT_EQ(where.status, 0) << where.err;
    EXPECT_EQ(where.out, prefix / ("share/man/man1/" + std::string(prog) + ".1\n"));
  }
}

}  // namespace
