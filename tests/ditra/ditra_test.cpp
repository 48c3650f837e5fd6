// The ditra program as a user runs it: real processes, files, pipes and the
// standard streams, exit statuses and the exact message lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bytes.h"
#include "peer.h"
#include "process.h"
#include "reference.h"
#include "shaping_reference.h"
#include "tempdir.h"

namespace {

using pcmtest::AuFile;
using pcmtest::FileExists;
using pcmtest::ParseAu;
using pcmtest::ParseBE;
using pcmtest::ReadFile;
using pcmtest::RunOptions;
using pcmtest::RunResult;
using pcmtest::WriteFile;
using Samples = std::vector<std::int16_t>;

// The two lines that open the help text, compared to the last byte. In the debug-level test below
// the first line stands alone at level 1 and both appear from level 2 on.
const char kHead[] =
    "ditra: ditra V1.2 18-Feb-1999   <unknown>\n"
    "$Id: ditra.cpp,v 1.2 1999/02/18 12:00:00 pcmtools Exp $\n";

// Each test gets a fresh object and with it an empty directory of its own, so tests can reuse
// names such as a.au. Runs within one test share that directory: a later run sees the files an
// earlier one left, which is why some tests remove outputs between cases.
class Ditra : public testing::Test {
 protected:
  // Runs ditra in the temporary directory, without the two variables of
  // the caller's environment unless a test sets them.
  RunResult Run(const std::vector<std::string>& args, RunOptions o = {}) {
    // Only an empty cwd is filled in, so a test can still choose another directory through its
    // options.
    if (o.cwd.empty()) o.cwd = dir.path();
    for (const char* v : {"DITRAPATH", "RAWAUDIOFILE"}) {
      // A variable the test sets itself must not land in unsetEnv as well. With DITRAPATH in
      // setEnv, for example, only RAWAUDIOFILE is added to the list, so a value from the
      // developer's shell cannot change the result.
      bool set = false;
      for (auto& kv : o.setEnv) set |= kv.first == v;
      if (!set) o.unsetEnv.push_back(v);
    }
    return pcmtest::Run(pcmtest::ProgramPath("ditra"), args, o);
  }

  // The samples are interleaved frame by frame, so s should hold a multiple of channels values:
  // two frames of eleven channels take 22.
  void Write(const std::string& name, std::uint32_t rate, int channels, const Samples& s) {
    WriteFile(dir / name, AuFile(rate, channels, s));
  }

  // The samples of an AU image, after checking its header.
  static Samples Data(const std::string& image, std::uint32_t rate, std::uint32_t channels,
                      bool sizeKnown = true) {
    // The checks are EXPECT and not ASSERT because an ASSERT can only be used in a function
    // returning void. A wrong header is therefore reported and the samples are still parsed and
    // handed back.
    pcmtest::AuInfo info = ParseAu(image);
    // The AU magic is the four characters ".snd" read as a big-endian number, and encoding 3 is
    // 16-bit linear PCM.
    EXPECT_EQ(info.magic, 0x2E736E64u);
    EXPECT_EQ(info.encoding, 3u);
    EXPECT_EQ(info.rate, rate);
    EXPECT_EQ(info.channels, channels);
    // An AU header marks an unknown length with all bits set. Outputs that go to a pipe keep that
    // mark, since the header cannot be rewritten there; for a named file the size must equal the
    // bytes that follow.
    EXPECT_EQ(info.dataSize, sizeKnown ? info.data.size() : 0xFFFFFFFFu);
    return ParseBE(info.data);
  }

  // EXPECT_TRUE does not leave the function, so the existence test is repeated: a missing file
  // gives one failure naming it and an empty result, and no read is tried.
  Samples Output(const std::string& name, std::uint32_t rate, std::uint32_t channels) {
    EXPECT_TRUE(FileExists(dir / name)) << name;
    if (!FileExists(dir / name)) return {};
    return Data(ReadFile(dir / name), rate, channels);
  }

  bool Exists(const std::string& name) { return FileExists(dir / name); }

  // The directory lives as long as the fixture object, so paths built from it hold until the end
  // of the test.
  pcmtest::TempDir dir;
};

// Every frame: a loud sine per channel with a different phase.
Samples Tone(int channels, long frames, double amplitude = 30000.0) {
  // One interleaved block, with channel c of frame i at index i * channels + c.
  Samples s(channels * frames);
  for (long i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      // The channel number is the phase in radians, so frame 0 of channel 1 at the default
      // amplitude is 30000 * sin(1), rounded to 25244, while channel 0 starts at 0. Swapped or
      // shifted channels therefore show in a comparison. Amplitudes up to 32767 fit the 16-bit
      // type.
      s[i * channels + c] =
          static_cast<std::int16_t>(std::lround(amplitude * std::sin(0.01 * i + c)));
    }
  }
  return s;
}

// What the audio layer makes of a quantiser output: rounded half up and
// clipped to 16 bits.
std::int16_t To16(float v) {
  // The sum is formed in double so that adding 0.5 does not round a large float. Halves go towards
  // plus infinity: 2.5 gives 3 and -2.5 gives -2. At the edges 32767.5 becomes 32768 and is
  // clipped to 32767, while -32768.5 becomes -32768 and needs no clipping.
  double r = std::floor(static_cast<double>(v) + 0.5);
  return static_cast<std::int16_t>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

// Predicts one output file. The quantiser is passed by reference because its dither goes on from
// file to file: call this once for each input, in the order of the command line, or the later
// files get the wrong part of the sequence.
Samples Reference(ditratest::RefQuantiser& q, const Samples& in, int channels) {
  std::vector<float> f(in.begin(), in.end());
  std::vector<float> out = q.File(f, channels);
  Samples s;
  for (float v : out) s.push_back(To16(v));
  return s;
}

// The text is compared as a whole, blanks included, so a new or reworded switch in the program's
// help needs the same edit here. The leading empty line separates it from the banner in kHead.
std::string Usage() {
  return "\n"
         "usage: ditra -switches <input files (- = stdin) (dflt: -)>\n"
         "switches: -h        print help\n"
         "          -o <x>    output file name (- = stdout) (dflt: as input)\n"
         "          -ts <x>   start time [sec] (dflt: 0)\n"
         "          -td <x>   duration [sec]\n"
         "                    (0 = complete signal) (dflt: 0)\n"
         "          -g <x>    pre-quantisation amplitude gain (dflt: 1.0)\n"
         "          -q <x>    num quantiser steps (dflt: 65536)\n"
         "          -s <x>    post-quantisation amplitude scaling\n"
         "                    (dflt: (int)(65536/num_quantiser_steps) )\n"
         "          -di <x>   dithering (tpdf) (0=off(0dB) 1=on(+4.77dB)) "
         "(dflt: 0)\n"
         "          -ns <x>   noiseshaper feedback factor\n"
         "                    (0.0 = off(0dB)  0.9 = -5.6dB..20dB  "
         "1.0 = -6.0dB..+inf)\n"
         "                    (dflt: 0)\n"
         "          -nf <x>   noiseshaper feedback filter c1,c2,...,cN (N = 1..32)\n"
         "                    or e5, ie9, me9, f3, f9, f24 (for 44.1 kHz)\n"
         "          -dt <x>   dither type: rpdf, tpdf (as -di 1) or hp\n"
         "                    (turns dithering on)\n"
         "          -ds <x>   dither seed (0 = the fixed sequence) (dflt: 0)\n"
         "          -p <x>    audio file path (dflt: $DITRAPATH)\n"
         "          -ei <x>   input audio file extension (dflt: .au)\n"
         "          -eo <x>   output audio file extension (dflt: _q.au)\n"
         "          -f <x>    raw input file format\n"
         "                    (dflt: $RAWAUDIOFILE / "
         "\"integer16,0,48000.,native,1,1.0\")\n"
         "          -b <x>    buffer time (dflt: 0.2)\n"
         "          -d <x>    debug level (0=off 1=basic 2=full) (dflt: 0)\n"
         "          -da <x>   audio file debug level (dflt: 0)\n"
         "          --no-progress   no progress line (shown when stderr is a terminal)\n"
         "\n";
}

// Help counts as a failed run: status 1, nothing on standard output, and the text on standard
// error.
TEST_F(Ditra, HelpShowsBannerRevisionAndUsage) {
  Write("a.au", 8000, 1, {1, 2});
  // The second command line puts -h after an input name and after a step count that is an error by
  // itself, and before an unknown switch. Expecting the help text and nothing else shows that
  // neither the bad value nor the later switch is reported.
  for (auto args :
       {std::vector<std::string>{"-h"}, std::vector<std::string>{"a", "-q", "1", "-h", "-x"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kHead + Usage());
  }
  // The input a.au exists, so an absent output means the run stopped at the help and did not go on
  // to quantise.
  EXPECT_FALSE(Exists("a_q.au"));
}

TEST_F(Ditra, CommandLineErrorEndsWithHint) {
  // Two lines are expected: the parser's warning naming the switch, then the program's fatal line
  // with the hint.
  RunResult r = Run({"-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ditra: WARNING: CmdLineEval: switch -x unknown\n"
            "ditra: ERROR[1]: command line error (\"-h\" for help)\n");
}

TEST_F(Ditra, StandardInputToStandardOutput) {
  // sizeKnown describes the header of the input. The output header is expected to hold the unknown
  // size in every case here.
  struct Case {
    std::vector<std::string> args;
    pcmtest::StdinKind kind;
    bool sizeKnown;
  };
  const Case cases[] = {
      {{}, pcmtest::StdinKind::kPipe, true},
      {{}, pcmtest::StdinKind::kPipe, false},  // a stream of unknown length
      {{}, pcmtest::StdinKind::kFile, true},
      {{"-"}, pcmtest::StdinKind::kPipe, false},
      {{"-", "-o", "-"}, pcmtest::StdinKind::kPipe, true},
  };
  // At 44100 Hz the default block is 8820 frames, so 30000 frames take four blocks, the last one
  // partly filled. The joins between blocks are compared too.
  Samples in = Tone(2, 30000);
  for (const Case& c : cases) {
    RunOptions o;
    o.stdinKind = c.kind;
    // AuFile writes the real data size; a header on its own followed by the samples stands for a
    // stream whose length nobody knew when it began.
    o.stdinData =
        c.sizeKnown ? AuFile(44100, 2, in) : pcmtest::AuHeader(44100, 2) + pcmtest::SamplesBE(in);
    RunResult r = Run(c.args, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Standard output is a pipe: its header keeps the unknown size.
    EXPECT_EQ(Data(r.out, 44100, 2, false), in);
    // "-" has to mean the standard streams, so no file of that name may appear in the directory.
    EXPECT_TRUE(dir.path().size() && !Exists("-"));
  }
}

TEST_F(Ditra, TwoInputsGetTheirOwnOutputsAndReports) {
  // At gain 2 the values 20000 and -20000 become 40000 and -40000, both outside 16 bits. In b,
  // 16384 becomes 32768, one more than the largest value, so it is the smallest positive input
  // that clips.
  Samples a = {100, 20000, -20000, 5};  // two clip at gain 2
  Samples b = {16384, 3, -7};           // one clips
  Write("a.au", 8000, 1, a);
  Write("b.au", 16000, 1, b);
  // The gain stands between the two names and still applies to both files.
  RunResult r = Run({"a", "-g", "2", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // The counters start afresh for each file: the first-block warning comes again for b, and its
  // total is 1, not 3.
  EXPECT_EQ(r.err,
            "ditra: WARNING: clipping ...\n"
            "ditra: WARNING: 2 samples clipped\n"
            "ditra: WARNING: clipping ...\n"
            "ditra: WARNING: 1 samples clipped\n");
  EXPECT_EQ(Output("a_q.au", 8000, 1), (Samples{200, 32767, -32768, 10}));
  EXPECT_EQ(Output("b_q.au", 16000, 1), (Samples{32767, 6, -14}));
}

TEST_F(Ditra, SeveralInputsRefusedBeforeAnyFileIsOpened) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // Both orders of switch and names are covered, so the check has to wait until the whole command
  // line is read. With -o the limit is about the number of inputs, whether the output is a name or
  // "-".
  const Case cases[] = {
      {{"-o", "out", "a", "b"}, "ditra: ERROR[1]: max one input file allowed when using -o\n"},
      {{"a", "b", "-o", "-"}, "ditra: ERROR[1]: max one input file allowed when using -o\n"},
      {{"a", "-"}, "ditra: ERROR[1]: max one input file allowed when using \"-\"\n"},
      {{"-", "a", "b"}, "ditra: ERROR[1]: max one input file allowed when using \"-\"\n"},
  };
  for (const Case& c : cases) {
    // The inputs do not exist: opening one would give another message.
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // These are the names the outputs would have had, each built from an -o name or an input name
    // with the default _q.au.
    EXPECT_FALSE(Exists("out_q.au") || Exists("a_q.au") || Exists("b_q.au"));
  }
}

TEST_F(Ditra, OutputNames) {
  struct Case {
    std::vector<std::string> args;
    const char* output;  // null: standard output
  };
  // An -o name without an extension gets the output extension, one with an extension is kept as it
  // stands, even in capitals. Without -o the name is built from the input's, so "in" with "-8.au"
  // gives in-8.au: the extension is appended as written and need not begin with a dot.
  const Case cases[] = {
      {{"-o", "out", "in"}, "out_q.au"},
      {{"-o", "out.au", "in"}, "out.au"},
      {{"-o", "out.SND", "in"}, "out.SND"},
      {{"-o", "-", "in"}, nullptr},
      {{"sub/in"}, "in_q.au"},       // the output goes to the current directory
      {{"sub/in.x.au"}, "in_q.au"},  // everything from the first dot goes
      {{"in.au", "-eo", ".snd"}, "in.snd"},
      {{"in", "-ei", "raw", "-eo", "-8.au"}, "in-8.au"},
  };
  Samples s = {1, -2, 3};
  Write("in.au", 8000, 1, s);
  Write("in.raw", 8000, 1, s);
  mkdir((dir / "sub").c_str(), 0755);
  Write("sub/in.au", 8000, 1, s);
  Write("sub/in.x.au", 8000, 1, s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // A null name sends the comparison to standard output, where the header keeps the unknown
    // size.
    if (c.output == nullptr) {
      EXPECT_EQ(Data(r.out, 8000, 1, false), s);
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(Output(c.output, 8000, 1), s);
      // Several cases expect the same in_q.au. Without the removal a case whose run wrote nothing
      // there would pass on the file of the case before it.
      remove((dir / c.output).c_str());
    }
  }
}

TEST_F(Ditra, DitrapathIsTheDefaultDirectoryAndDashPOverridesIt) {
  // The two directories hold different samples under the same name, so the data itself tells which
  // one was read.
  mkdir((dir / "snd").c_str(), 0755);
  mkdir((dir / "other").c_str(), 0755);
  Write("snd/a.au", 8000, 1, {1, 2});
  Write("other/a.au", 8000, 1, {3, 4});
  RunOptions env;
  env.setEnv = {{"DITRAPATH", dir / "snd"}};

  RunResult r = Run({"a"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Output("snd/a_q.au", 8000, 1), (Samples{1, 2}));
  // A name given with -o goes into the DITRAPATH directory as well, not into the current one.
  r = Run({"a", "-o", "out"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Output("snd/out_q.au", 8000, 1), (Samples{1, 2}));
  // The environment still points to snd here; both the input and the output have to follow -p
  // instead.
  r = Run({"-p", "other", "a"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Output("other/a_q.au", 8000, 1), (Samples{3, 4}));
  EXPECT_FALSE(Exists("a_q.au"));
  // A name with a directory of its own is read from there.
  Write("a.au", 8000, 1, {5});
  // Only the reading side leaves the default directory: the output still goes to snd, where it
  // replaces the {1, 2} written by the first run with {5}.
  r = Run({"./a"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Output("snd/a_q.au", 8000, 1), (Samples{5}));
}

TEST_F(Ditra, RawFormatStringReachesTheAudioLayer) {
  Write("a.au", 8000, 1, {1});
  struct Case {
    std::vector<std::string> args;
    const char* env;  // RAWAUDIOFILE, null: unset
    const char* shown;
  };
  // The order of precedence, weakest first: the built-in string, the environment variable, the -f
  // switch. The last case sets both of the latter with different texts, so the one shown tells
  // which won.
  const Case cases[] = {
      {{}, nullptr, "integer16,0,48000.,native,1,1.0"},
      {{}, "integer16,0,44100.,big,2,1.0", "integer16,0,44100.,big,2,1.0"},
      {{"-f", "mine"}, "integer16,0,44100.,big,2,1.0", "mine"},
  };
  for (const Case& c : cases) {
    RunOptions o;
    // With a null env nothing is set, and the fixture's Run then unsets the variable for the child
    // process.
    if (c.env != nullptr) o.setEnv = {{"RAWAUDIOFILE", c.env}};
    std::vector<std::string> args = c.args;
    // Debug level 1 of the audio layer makes it print the format string it was given; only that
    // first line is compared.
    args.insert(args.end(), {"-da", "1", "a"});
    RunResult r = Run(args, o);
    EXPECT_EQ(r.status, 0) << r.err;
    // The layer's traces go to standard output.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              std::string("AudioInit: formatString=\"") + c.shown + "\"\n");
  }
}

TEST_F(Ditra, WavExtensionIsRefused) {
  Write("a.au", 8000, 1, {1});
  // The extension alone decides: the input is an ordinary .au file, and the audio layer's warning
  // is followed by the program's own fatal line.
  RunResult r = Run({"-eo", ".wav", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ditra: WARNING: AudioOpenWrite: unkown audio file format "
            "\"a.wav\"\n"
            "ditra: ERROR[1]: error opening output audio file a.wav\n");
  EXPECT_FALSE(Exists("a.wav"));
}

TEST_F(Ditra, MissingInputIsReported) {
  RunResult r = Run({"nothere"});
  EXPECT_EQ(r.status, 1);
  // Only the program's own line is looked for, since the audio layer may say more before it. The
  // name shows the default extension already added.
  EXPECT_NE(r.err.find("ditra: ERROR[1]: error opening input audio file "
                       "nothere.au\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(Exists("nothere_q.au"));
}

TEST_F(Ditra, OutputNamingTheInputIsRefused) {
  Samples s = {1, 2, 3};
  Write("a.au", 8000, 1, s);
  // Three ways to name the input as the output: through the extension, through -o, and through
  // another spelling of the path. The last needs more than a comparison of the two texts.
  for (auto args :
       {std::vector<std::string>{"-eo", ".au", "a"}, std::vector<std::string>{"-o", "a.au", "a"},
        std::vector<std::string>{"-o", "./a.au", "a.au"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    // The first 24 characters are exactly the fixed start of the message; the end is checked on
    // its own, so the way the file name is shown between them is left open.
    EXPECT_EQ(r.err.substr(0, 24), "ditra: ERROR[1]: output ");
    EXPECT_NE(r.err.find(" is the input file\n"), std::string::npos);
    // The input must still hold its samples, so the refusal has to come before the output is
    // opened for writing, which would empty the file.
    EXPECT_EQ(Output("a.au", 8000, 1), s);
  }
}

// A fatal error while the input is open: the audio layer's traces end with
// the last open, without the close's line, and no output is left. Memory is
// refused for the output's records through the support driver, which fails
// the second allocation of a record's size (the input's came first): 48
// bytes for the audio file, 96 for its stream (LP64 layouts).
TEST_F(Ditra, FatalErrorWithTheInputOpenPrintsNoCloseTrace) {
  // Round brackets ask for a count and a value: 22 samples of 7, which is two frames of eleven
  // channels. Braces would make a vector of the two numbers.
  Write("eleven.au", 8000, 11, Samples(22, 7));
  Write("one.au", 8000, 1, Samples(2, 7));
  const std::string init =
      "AudioInit: formatString=\"x\"\nAudioInit: debugLevel=2\n"
      "AudioInit: only 16 bit .au format supported\n";
  // The traces up to the opening of the output. The three cases that fail at different points of
  // that opening share this text, and no line of a close may follow it.
  const std::string one = init +
                          "AudioOpenRead: fileName=\"one.au\"\n"
                          "AudioOpenRead: numChannel=1  fSample=8000.0  numSample=2\n"
                          "AudioOpenWrite: fileName=\"nodir/x.au\"  format=\"nodir/x.au\"\n"
                          "AudioOpenWrite: numChannel=1  fSample=8000.0\n";
  struct Case {
    std::string failMalloc;  // --fail-malloc-size of the support driver
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  std::vector<Case> cases = {
      {"",
       {"eleven"},
       init + "AudioOpenRead: fileName=\"eleven.au\"\n"
              "AudioOpenRead: numChannel=11  fSample=8000.0  numSample=2\n",
       "ditra: ERROR[1]: more than 10 channels\n",
       1},
      {"",
       {"-o", "nodir/x.au", "one"},
       one,
       "ditra: WARNING: AuOpenWriteNB: Can not open \"nodir/x.au\"\n"
       "ditra: WARNING: AudioOpenWrite: error opening audio file nodir/x.au\n"
       "ditra: ERROR[1]: error opening output audio file nodir/x.au\n",
       1},
  };
  // The record sizes hold for 8-byte pointers only, so on other platforms the two allocation cases
  // are left out.
  if (sizeof(void*) == 8) {
    cases.push_back({"48:2",
                     {"-o", "nodir/x.au", "one"},
                     one,
                     "ditra: ERROR[1]: AudioOpenWrite: memory allocation error\n",
                     1});
    // This error carries the code -1. An exit status keeps only the low eight bits, so the parent
    // sees 255.
    cases.push_back({"96:2",
                     {"-o", "nodir/x.au", "one"},
                     one,
                     "ditra: ERROR[-1]: AuOpenWriteNB: Can not allocate memory\n",
                     255});
  }
  // Taken by reference and not const, because the common switches are put in front of each case's
  // own arguments.
  for (Case& c : cases) {
    c.args.insert(c.args.begin(), {"-da", "2", "-f", "x"});
    RunResult r;
    if (c.failMalloc.empty()) {
      r = Run(c.args);
    } else {
      // Inserted after the -da and -f switches but at the front, so the driver's words come first:
      // --fail-malloc-size=48:2 ditra-main ditra -da 2 -f x -o nodir/x.au one.
      c.args.insert(c.args.begin(), {"--fail-malloc-size=" + c.failMalloc, "ditra-main", "ditra"});
      RunOptions o;
      // This call goes past the fixture's Run, which would have filled in the directory, so it is
      // set by hand; otherwise one.au would not be found.
      o.cwd = dir.path();
      r = pcmtest::Run(pcmtest::ProgramPath("support_driver"), c.args, o);
    }
    EXPECT_EQ(r.status, c.status) << c.failMalloc;
    EXPECT_EQ(r.out, c.out) << c.failMalloc;
    EXPECT_EQ(r.err, c.err) << c.failMalloc;
  }
}

TEST_F(Ditra, ElevenChannelsAreRefusedBeforeTheOutputIsCreated) {
  // Two frames are enough, because the channel count is refused from the header.
  Write("eleven.au", 8000, 11, Samples(22, 7));
  RunResult r = Run({"eleven"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ditra: ERROR[1]: more than 10 channels\n");
  EXPECT_FALSE(Exists("eleven_q.au"));

  // Ten channels work, with the dither drawn channel by channel.
  Samples ten = Tone(10, 500, 20000);
  Write("ten.au", 8000, 10, ten);
  r = Run({"ten", "-di", "1", "-q", "4096"});
  EXPECT_EQ(r.status, 0) << r.err;
  ditratest::RefSettings s;
  // These settings have to mirror the switches of the run above; the fields left alone stand for
  // the program's defaults.
  s.dither = true;
  s.steps = 4096;
  // A run starts its generator at 1, and only one file is read, so the reference needs no more
  // than this fresh state.
  std::uint32_t state = 1;
  ditratest::RefQuantiser ref(s, &state);
  EXPECT_EQ(Output("ten_q.au", 8000, 10), Reference(ref, ten, 10));
}

// Progress lines as the debug levels show them: the input position in
// seconds before each read.
std::string Progress(int level, const char* mark, long from, long to, long step, double rate) {
  // Returns one entry for each position from `from` to `to`, both included, with the last step cut
  // short if need be. From 48000 to 144000 by 9600 that is eleven entries, 1.000 to 3.000 seconds
  // at 48000 Hz.
  std::string s;
  char line[64];
  for (long n = from;; n = n + step < to ? n + step : to) {
    // Above level 2 each position ends its line; up to level 2 it begins with a carriage return
    // and overwrites the one before. The "~" marks the skip to the start time, and without it the
    // number is one column wider, so both forms have the same width.
    if (level > 2) {
      snprintf(line, sizeof line, mark[0] ? "~%7.3f\n" : "%8.3f\n", n / rate);
    } else {
      snprintf(line, sizeof line, mark[0] ? "\r~%7.3f " : "\r%8.3f ", n / rate);
    }
    s += line;
    if (n == to) break;
  }
  return s;
}

TEST_F(Ditra, StartTimeAndDurationWithDebugSummaries) {
  Samples in(4 * 48000);
  // The pattern repeats after 20011 samples, which does not divide a second, so a cut at the wrong
  // place is noticed. The index is unsigned: for i = 0 the subtraction wraps, and narrowing to 16
  // bits brings back -10000.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(i % 20011 - 10000);
  Write("in.au", 48000, 1, in);
  const std::string levels =
      "quantised values in [-32768 .. 32767]\n"
      "scaled to [-32768.0 .. 32767.0]\n"
      "(scaling=1.000000 offset=0.000000)\n";
  const std::string file =
      "ditra: quantising in.au -> in_q.au\n"
      "numChan=1 fSample=48000.000000 numSample=192000\n"
      "bufLen=9600 maxBufLen=48000\n";
  // The input count includes the skipped second: 48000 skipped and 96000 copied make 144000, while
  // the output holds only the 96000.
  const std::string summary = "in: 144000 samples (3.000 sec)   out: 96000 samples (2.000 sec)\n";
  // Levels 2 and 3 print the same summaries and differ in the progress. The overwritten line of
  // level 2 needs a closing " \n", which level 3 does not.
  for (int level : {2, 3}) {
    SCOPED_TRACE(level);
    RunResult r = Run({"-ts", "1", "-td", "2", "-d", std::to_string(level), "in"});
    EXPECT_EQ(r.status, 0);
    // The skip ends with the read that asks for nothing; the loop with the
    // read that returns nothing.
    std::string want =
        "ditra: ditra V1.2 18-Feb-1999   <unknown>\n"
        "$Id: ditra.cpp,v 1.2 1999/02/18 12:00:00 pcmtools Exp $\n" +
        levels + file + Progress(level, "~", 0, 48000, 9600, 48000) +
        Progress(level, "", 48000, 144000, 9600, 48000) + (level <= 2 ? " \n" : "") + summary +
        "ditra: finished\n";
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(Output("in_q.au", 48000, 1), Samples(in.begin() + 48000, in.begin() + 144000));
  }
  // Level 1 drops the revision line, the quantiser levels, the file details and the sample totals,
  // but keeps the progress.
  RunResult r = Run({"-ts", "1", "-td", "2", "-d", "1", "in"});
  EXPECT_EQ(r.err,
            "ditra: ditra V1.2 18-Feb-1999   <unknown>\n"
            "ditra: quantising in.au -> in_q.au\n" +
                Progress(1, "~", 0, 48000, 9600, 48000) +
                Progress(1, "", 48000, 144000, 9600, 48000) + " \nditra: finished\n");
}

TEST_F(Ditra, StartTimesAndDurations) {
  struct Case {
    std::vector<std::string> args;
    long first, count;  // the part of the input that comes out
  };
  // The input is one second at 8000 Hz and times are rounded to whole samples: 0.9999 s is 7999.2,
  // so 7999, and 0.0001 s is 0.8, so 1. A duration of 0.00001 s is 0.08 and gives no samples,
  // although a duration of 0 itself means the complete signal.
  const Case cases[] = {
      {{"-ts", "0.5"}, 4000, 4000},
      {{"-ts", "-3"}, 0, 8000},  // a negative start time starts at 0
      {{"-td", "0.25"}, 0, 2000},
      {{"-ts", "0.5", "-td", "5"}, 4000, 4000},
      {{"-ts", "10"}, 8000, 0},    // beyond the end: a file without samples
      {{"-td", "0.00001"}, 0, 0},  // less than half a sample
      {{"-ts", "0.9999", "-td", "0.0001", "-b", "0"}, 7999, 1},
  };
  Samples in(8000);
  // The values run up to 55993 before narrowing and so wrap into the negative range, but no two of
  // the 8000 are equal. An output shifted by a single sample cannot match.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(i * 7);
  Write("in.au", 8000, 1, in);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = c.args;
    args.push_back("in");
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string image = ReadFile(dir / "in_q.au");
    // A header of 28 bytes and two bytes for each mono sample, so a run that copies nothing still
    // leaves a file of 28 bytes.
    EXPECT_EQ(image.size(), 28u + 2 * c.count);
    EXPECT_EQ(Data(image, 8000, 1), Samples(in.begin() + c.first, in.begin() + c.first + c.count));
  }
}

TEST_F(Ditra, StartTimeSkipsAPipeByReading) {
  // Standard input that cannot be repositioned, of unknown length: the
  // skip reads block by block, as the audio layer's trace (-da 2) shows,
  // and the output starts where the skip ended.
  Samples in(8000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(i * 5 - 20000);
  RunOptions o;
  o.stdinData = pcmtest::AuHeader(8000, 1) + pcmtest::SamplesBE(in);
  // At 8000 Hz this means a skip of 4000 frames, then 2000 frames, in blocks of 800. The output
  // goes to a named file because the trace uses standard output, where it would mix with the
  // samples.
  RunResult r = Run({"-ts", "0.5", "-td", "0.25", "-b", "0.1", "-da", "2", "-o", "out.au"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string reads;
  // Picks the read traces out of everything else the audio layer prints, whole lines with their
  // newline, in the order they came.
  for (std::size_t at = 0; (at = r.out.find("AudioReadData: ", at)) != std::string::npos;) {
    std::size_t end = r.out.find('\n', at) + 1;
    reads += r.out.substr(at, end - at);
    at = end;
  }
  std::string want;
  // Five blocks of 800 reach frame 4000 exactly; the read of 0 samples after them ends the skip.
  for (long k = 0; k < 5; ++k)
    want += "AudioReadData: numSample=800 (currentSample=" + std::to_string(800 * k) + ")\n";
  want += "AudioReadData: numSample=0 (currentSample=4000)\n";
  for (long k : {4000, 4800})
    want += "AudioReadData: numSample=800 (currentSample=" + std::to_string(k) + ")\n";
  // Two full blocks leave 2000 - 1600 = 400 frames of the duration, so the last one is shortened,
  // and a read of 0 ends the loop.
  want += "AudioReadData: numSample=400 (currentSample=5600)\n";
  want += "AudioReadData: numSample=0 (currentSample=6000)\n";
  EXPECT_EQ(reads, want);
  EXPECT_EQ(Output("out.au", 8000, 1), Samples(in.begin() + 4000, in.begin() + 6000));
}

TEST_F(Ditra, BlockLengths) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t rate;
    const char* line;
  };
  // The length is the time multiplied by the rate, rounded and held between 1 and maxBufLen: 10 s
  // at 48000 Hz would be 480000 and becomes 48000, 0.0001 s at 44100 Hz is 4.41 and becomes 4, and
  // 0 becomes 1.
  const Case cases[] = {
      {{"-b", "0"}, 48000, "bufLen=1 maxBufLen=48000\n"},
      {{"-b", "10"}, 48000, "bufLen=48000 maxBufLen=48000\n"},
      {{}, 48000, "bufLen=9600 maxBufLen=48000\n"},
      {{}, 44100, "bufLen=8820 maxBufLen=48000\n"},
      {{"-b", "0.0001"}, 44100, "bufLen=4 maxBufLen=48000\n"},
  };
  Samples in = Tone(2, 1000);
  for (const Case& c : cases) {
    Write("in.au", c.rate, 2, in);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-d", "2", "in"});
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    // At the default settings the samples pass unchanged, so the output must equal the input
    // whatever the block length.
    EXPECT_EQ(Output("in_q.au", c.rate, 2), in);
  }
  // With blocks of one sample, every read shows in the progress.
  Write("in.au", 8000, 1, {1, 2, 3});
  // Three samples give four progress entries, the last one printed before the read that finds the
  // end. Even 3 / 8000 s shows as 0.000 with three decimals.
  RunResult r = Run({"-b", "0", "-d", "3", "in"});
  EXPECT_NE(r.err.find("bufLen=1 maxBufLen=48000\n"
                       "   0.000\n   0.000\n   0.000\n   0.000\n"
                       "in: 3 samples (0.000 sec)   out: 3 samples (0.000 sec)\n"),
            std::string::npos)
      << r.err;
}

TEST_F(Ditra, QuantiserSettingsChecks) {
  Write("a.au", 8000, 1, {1, 2});
  // One step is fatal and leaves no output, while the unusual factor below only warns and the file
  // is still written. The order of the two runs matters, as both would use the name a_q.au.
  RunResult r = Run({"-q", "1", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ditra: ERROR[1]: quantSteps < 2\n");
  EXPECT_FALSE(Exists("a_q.au"));
  r = Run({"-ns", "1.5", "a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "ditra: WARNING: noiseshaper not minimal phase ...\n");
  EXPECT_TRUE(Exists("a_q.au"));
}

TEST_F(Ditra, DitherSequenceRunsOnFromFileToFile) {
  Samples silent(1000, 0);
  Samples tone = Tone(3, 2000, 32000);
  Write("a.au", 8000, 1, silent);
  Write("b.au", 8000, 3, tone);
  RunResult r = Run({"-di", "1", "-q", "256", "-ns", "0.9", "a", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  ditratest::RefSettings s;
  s.dither = true;
  s.steps = 256;
  s.ns = 0.9f;
  std::uint32_t state = 1;  // the run's generator, never reseeded
  ditratest::RefQuantiser ref(s, &state);
  // The order follows the command line. Each value of the silent file takes two draws, so b begins
  // 2000 draws into the sequence; swapping these two lines would change both predictions.
  Samples wantA = Reference(ref, silent, 1);
  Samples wantB = Reference(ref, tone, 3);
  EXPECT_EQ(Output("a_q.au", 8000, 1), wantA);
  EXPECT_EQ(Output("b_q.au", 8000, 3), wantB);

  // Silent input at the default steps: the first value of a run is -1.
  RunOptions o;
  // From state 1 the first two draws are 41 and 18467, so the dither is 18508 / 32767 - 1, about
  // -0.435. Silence sits at 32768 of 65536 steps, and 32767.565 falls into cell 32767, which is
  // written as -1. The next two dither values are slightly above 0 and leave 0.
  o.stdinData = AuFile(8000, 1, {0, 0, 0});
  r = Run({"-di", "1"}, o);
  EXPECT_EQ(Data(r.out, 8000, 1, false), (Samples{-1, 0, 0}));
}

// The switches reach the quantiser: each run's samples against the
// reference with the same settings.
TEST_F(Ditra, SwitchesGiveTheReferenceSamples) {
  struct Case {
    std::vector<std::string> args;
    ditratest::RefSettings s;
  };
  // A scaling of 0 stands for a run without -s, so a case with an explicit -s 0 cannot be written
  // with this helper.
  auto with = [](int steps, float gain, float scaling, bool dither, float ns) {
    ditratest::RefSettings s;
    s.steps = steps;
    s.gain = gain;
    s.scalingGiven = scaling != 0;
    s.scaling = scaling;
    s.dither = dither;
    s.ns = ns;
    return s;
  };
  // Without -s the scaling is the integer quotient of 65536 and the step count: 256 for 256 steps,
  // 21845 for 3, and 0 for 100000, where the output is silence. The -di 5 case shows that other
  // values than 1 turn the dither on as well.
  const Case cases[] = {
      {{}, with(65536, 1, 0, false, 0)},
      {{"-q", "256"}, with(256, 1, 0, false, 0)},
      {{"-q", "3"}, with(3, 1, 0, false, 0)},
      {{"-q", "2"}, with(2, 1, 0, false, 0)},
      {{"-q", "100000"}, with(100000, 1, 0, false, 0)},
      {{"-q", "256", "-s", "100"}, with(256, 1, 100, false, 0)},
      {{"-g", "2.0"}, with(65536, 2, 0, false, 0)},
      {{"-g", "0.7", "-q", "1000", "-di", "5"}, with(1000, 0.7f, 0, true, 0)},
      {{"-ns", "1.0"}, with(65536, 1, 0, false, 1)},
      {{"-q", "64", "-ns", "-0.5", "-di", "1"}, with(64, 1, 0, true, -0.5f)},
  };
  // A tone at full scale clips at gain 2, so the clipped levels are compared too. Its 5000 frames
  // take two blocks of 4410 at 22050 Hz, and the feedback has to carry on across the join.
  Samples in = Tone(2, 5000, 32767);
  Write("in.au", 22050, 2, in);
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("in");
    SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] : "defaults");
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Every case is a process of its own, whose generator starts at 1 again, so the reference
    // state is made inside the loop.
    std::uint32_t state = 1;
    ditratest::RefQuantiser ref(c.s, &state);
    EXPECT_EQ(Output("in_q.au", 22050, 2), Reference(ref, in, 2));
  }
}

TEST_F(Ditra, HostileValuesEndCleanly) {
  struct Case {
    std::vector<std::string> args;
    int status;
    long count;       // samples per channel written, -1: not checked
    std::string err;  // expected standard error, "*": not checked
  };
  const std::string ns = "ditra: WARNING: noiseshaper not minimal phase ...\n";
  // A start time that is not a number or is negative counts as 0, one beyond any file gives an
  // empty output, and durations that are not a number, negative or endless give the whole signal.
  // Where "*" stands, the values may lead to clipping warnings, which are not pinned down here.
  std::vector<Case> cases = {
      {{"-ts", "nan"}, 0, 800, ""},
      {{"-ts", "inf"}, 0, 0, ""},
      {{"-ts", "1e30"}, 0, 0, ""},
      {{"-ts", "-1e30"}, 0, 800, ""},
      {{"-td", "nan"}, 0, 800, ""},
      {{"-td", "inf"}, 0, 800, ""},
      {{"-td", "1e30"}, 0, 800, ""},
      {{"-td", "-1e30"}, 0, 800, ""},
      {{"-b", "nan"}, 0, 800, ""},
      {{"-b", "inf"}, 0, 800, ""},
      {{"-b", "1e30"}, 0, 800, ""},
      {{"-b", "-1e30"}, 0, 800, ""},
      {{"-g", "nan"}, 0, 800, "*"},
      {{"-g", "inf"}, 0, 800, "*"},
      {{"-g", "1e30"}, 0, 800, "*"},
      {{"-g", "-1e30"}, 0, 800, "*"},
      {{"-s", "nan"}, 0, 800, "*"},
      {{"-s", "inf"}, 0, 800, "*"},
      {{"-s", "1e30"}, 0, 800, "*"},
      {{"-s", "-1e30"}, 0, 800, "*"},
      {{"-ns", "nan"}, 0, 800, "*"},
      {{"-ns", "inf"}, 0, 800, "*"},
      {{"-ns", "1e30"}, 0, 800, "*"},
      {{"-ns", "-1e30"}, 0, 800, "*"},
      {{"-q", "2147483647"}, 0, 800, ""},
      {{"-q", "2147483647", "-di", "1", "-ns", "1"}, 0, 800, "*"},
      {{"-ts", "1e30", "-td", "1e30"}, 0, 0, ""},
  };
  Write("in.au", 8000, 1, Tone(1, 800, 32767));
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("in");
    SCOPED_TRACE(testing::Message() << args[0] << " " << args[1]);
    RunOptions o;
    // A loop that no longer ends because of a huge or infinite value then shows as a timeout and
    // does not hold up the whole test program.
    o.timeoutSeconds = 10;
    RunResult r = Run(args, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err != "*") {
      EXPECT_EQ(r.err, c.err);
    }
    // Not a number, infinity and both huge factors must all warn, and before any clipping line.
    // The case that combines -ns with -q starts with -q and is not looked at here.
    if (c.args[0] == "-ns") {
      EXPECT_EQ(r.err.substr(0, ns.size()), ns);
    }
    if (c.count >= 0) {
      EXPECT_EQ(Output("in_q.au", 8000, 1).size(), size_t(c.count));
    }
  }
}

TEST_F(Ditra, HostileSampleRates) {
  // Rates a header may hold: the times are converted without overflow and
  // the run ends.
  for (std::uint32_t rate : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(rate);
    WriteFile(dir / "in.au", AuFile(rate, 2, Tone(2, 100)));
    RunOptions o;
    o.timeoutSeconds = 10;
    RunResult r = Run({"-ts", "1", "-td", "1", "in"}, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    pcmtest::AuInfo info = ParseAu(ReadFile(dir / "in_q.au"));
    // A rate of 1 skips 1 frame and keeps 1; the others keep nothing: at
    // 0 Hz (and at 0xFFFFFFFF, which the header layer reads as -1 Hz) both
    // times come to 0 samples, and 0x7FFFFFFF Hz skips the whole file.
    EXPECT_EQ(info.data.size(), rate == 1 ? 4u : 0u);
    // Even with no samples the header of a named file must hold the real size, 0, and not the mark
    // for an unknown one.
    EXPECT_EQ(info.dataSize, info.data.size());
  }
}

TEST_F(Ditra, OverlongNames) {
  // Two lengths on either side of the limit: 250 characters fit with ".au", which makes 253, but
  // not with "_q.au", which makes 255.
  const std::string n300(300, 'n');
  const std::string n250(250, 'm');
  RunResult r = Run({n300});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ditra: ERROR[1]: composed input file name too long \"" + n300 + "\"\n");
  // The input name fits, the output name with its longer extension does not.
  r = Run({n250});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ditra: ERROR[1]: composed output file name too long \"" + n250 + "\"\n");
  // There is no a.au in the directory, so this message also shows that both names are composed
  // before the input is opened.
  r = Run({"a", "-o", n300});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ditra: ERROR[1]: composed output file name too long \"" + n300 + "\"\n");
  RunOptions o;
  // Here the directory is what makes the name too long; the message still quotes the argument "a"
  // and not the composed path.
  o.setEnv = {{"DITRAPATH", "/" + n300}};
  r = Run({"a"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ditra: ERROR[1]: composed input file name too long \"a\"\n");
}

// SoX as the peer: it reads every kind of output, and its own files come
// through the defaults unchanged.
TEST_F(Ditra, SoxReadsOutputsAndItsFilesPassUnchanged) {
  PCM_REQUIRE_TOOL("sox");
  RunOptions quiet;
  // The calls to SoX go past the fixture's Run and need the directory set here for the bare file
  // names to work.
  quiet.cwd = dir.path();
  RunResult made = pcmtest::Run(
      pcmtest::FindTool("sox"),
      {"-n", "-r", "44100", "-c", "2", "-b", "16", "in.au", "synth", "3", "sine", "440"}, quiet);
  ASSERT_EQ(made.status, 0) << made.err;
  std::string image = ReadFile(dir / "in.au");
  Samples in = ParseBE(ParseAu(image).data);
  // Two channels, three seconds, 44100 frames a second: 264600 values. The size is checked first
  // so that the comparison after it is not between two empty files.
  ASSERT_EQ(in.size(), 2u * 3 * 44100);

  RunResult r = Run({"in"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Output("in_q.au", 44100, 2), in);

  const std::vector<std::string> settings[] = {
      {"-o", "d.au"},
      {"-q", "256", "-di", "1", "-o", "e.au"},
      {"-q", "3", "-ns", "0.9", "-g", "1.5", "-o", "f.au"},
      {"-q", "256", "-di", "1", "-ns", "0.9", "-eo", ".snd"},
  };
  std::vector<std::pair<std::string, Samples>> outputs;
  // In each list the output name comes last, except where -eo is used; there the last word is the
  // extension and the name is built from the input's.
  for (const auto& s : settings) {
    std::vector<std::string> args = s;
    args.push_back("in");
    r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string name = s.back() == ".snd" ? "in.snd" : s.back();
    outputs.push_back({name, Output(name, 44100, 2)});
  }
  RunOptions pipe;
  pipe.stdinData = image;
  r = Run({"-q", "16"}, pipe);
  // The piped output is stored as it came, so SoX also has to read a header with the unknown size.
  WriteFile(dir / "piped.au", r.out);  // header with the unknown size
  outputs.push_back({"piped.au", Data(r.out, 44100, 2, false)});

  for (const auto& [name, samples] : outputs) {
    SCOPED_TRACE(name);
    // SoX is asked for little-endian raw samples without a header, which are compared with the
    // values parsed from ditra's big-endian output. Each side is thus decoded by a different
    // program.
    RunResult raw = pcmtest::Run(pcmtest::FindTool("sox"),
                                 {name, "-t", "raw", "-e", "signed", "-b", "16", "-L", "-"}, quiet);
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, pcmtest::SamplesLE(samples));
    RunResult info = pcmtest::Run(pcmtest::FindTool("soxi"), {"-r", name}, quiet);
    EXPECT_EQ(info.out, "44100\n");
  }
}

// ---- Error-feedback filters, dither types and seeds ----------------------

Samples Shaped(ditratest::RefShaper& ref, const Samples& in, int channels) {
  // The counterpart of Reference for the shaped quantiser, with the same rule: one call for each
  // file, in the order of the run. The last test reads ref.clips right after the call, before the
  // next file changes it.
  std::vector<float> f(in.begin(), in.end());
  Samples s;
  for (float v : ref.File(f, channels)) s.push_back(To16(v));
  return s;
}

// The published filters, typed out again from the papers.
const std::pair<const char*, std::vector<float>> kPublishedFilters[] = {
    {"e5", {2.033f, -2.165f, 1.959f, -1.590f, 0.6149f}},
    {"ie9", {2.847f, -4.685f, 6.214f, -7.184f, 6.639f, -5.032f, 3.263f, -1.632f, 0.4191f}},
    {"me9",
     {1.6620f, -1.2630f, 0.4827f, -0.2913f, 0.1268f, -0.1124f, 0.03252f, -0.01265f, -0.03524f}},
    {"f3", {1.623f, -0.982f, 0.109f}},
    {"f9", {2.412f, -3.370f, 3.937f, -4.174f, 3.353f, -2.205f, 1.281f, -0.569f, 0.0847f}},
    {"f24", {2.391510f,  -3.284444f, 3.679506f,  -3.635044f, 2.524185f,  -1.146701f,
             0.115354f,  0.513745f,  -0.749277f, 0.512386f,  -0.188997f, -0.043705f,
             0.149843f,  -0.151186f, 0.076302f,  -0.012070f, -0.021127f, 0.025232f,
             -0.016121f, 0.004453f,  0.000876f,  -0.001799f, 0.000774f,  -0.000128f}},
};

std::string Joined(const std::vector<float>& coef) {
  std::string s;
  char number[32];
  for (float c : coef) {
    // Nine significant digits are enough for any float to read back as the same value, which the
    // byte-for-byte comparison of names and typed-out lists relies on.
    snprintf(number, sizeof number, "%.9g", static_cast<double>(c));
    // The comma goes in front of every number but the first, so {0.5, -0.25} gives "0.5,-0.25". A
    // trailing comma would be refused by -nf.
    if (!s.empty()) s += ',';
    s += number;
  }
  return s;
}

TEST_F(Ditra, ShapingAndDitherSwitchesAreChecked) {
  Write("a.au", 44100, 1, {1, 2});
  std::string taps33 = "0.1";
  // One "0.1" and 32 more numbers make 33, one over the limit. The list of 32 further down is
  // built the same way and must be accepted.
  for (int i = 1; i < 33; ++i) taps33 += ",0.01";
  // Begins with the closing quote, so each expected message is the opening words, the rejected
  // text and this.
  const std::string filterError =
      "\": give 1 to 32 numbers separated by commas, or e5, ie9, me9, f3, f9, f24\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The names of filters and dither types are matched in lower case only, and an empty entry at
  // the start, in the middle or at the end of a list is an error. The last case fails earlier, in
  // the command line parser, and so has its other closing line.
  const Case cases[] = {
      {{"-nf", ""}, "ditra: ERROR[1]: noise filter \"" + filterError},
      {{"-nf", "0.5,,0.2"}, "ditra: ERROR[1]: noise filter \"0.5,,0.2" + filterError},
      {{"-nf", "0.5,"}, "ditra: ERROR[1]: noise filter \"0.5," + filterError},
      {{"-nf", ",0.5"}, "ditra: ERROR[1]: noise filter \",0.5" + filterError},
      {{"-nf", "0.5;0.2"}, "ditra: ERROR[1]: noise filter \"0.5;0.2" + filterError},
      {{"-nf", "f10"}, "ditra: ERROR[1]: noise filter \"f10" + filterError},
      {{"-nf", "F9"}, "ditra: ERROR[1]: noise filter \"F9" + filterError},
      {{"-nf", taps33}, "ditra: ERROR[1]: noise filter \"" + taps33 + filterError},
      {{"-nf", "0.5", "-ns", "0.5"}, "ditra: ERROR[1]: -ns and -nf exclude each other\n"},
      {{"-dt", "gauss"}, "ditra: ERROR[1]: unknown dither type \"gauss\" (rpdf, tpdf or hp)\n"},
      {{"-dt", "TPDF"}, "ditra: ERROR[1]: unknown dither type \"TPDF\" (rpdf, tpdf or hp)\n"},
      {{"-ds", "-1"}, "ditra: ERROR[1]: dither seed -1 < 0\n"},
      {{"-ds", "x"},
       "ditra: WARNING: CmdLineEval: switch -ds argument format error\n"
       "ditra: ERROR[1]: command line error (\"-h\" for help)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("a");
    SCOPED_TRACE(c.args[1]);
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(Exists("a_q.au"));
  }
  // 32 taps, blanks around the numbers, the number forms of strtod.
  std::string taps32 = " 0.1 ";
  for (int i = 1; i < 32; ++i) taps32 += ", 1e-2";
  // The second list is 0.5 and -0.25, written as a hexadecimal float and without a leading zero.
  for (const std::string& list : {taps32, std::string("0x1p-1,-.25")}) {
    RunResult r = Run({"-nf", list, "a"});
    EXPECT_EQ(r.status, 0) << list;
    EXPECT_EQ(r.err, "") << list;
  }
}

// The minimum-phase warning: zeros on or outside the unit circle warn, the
// published filters do not; designed for 44.1 kHz, they warn once a run when
// an input has another rate; lists of coefficients never do.
TEST_F(Ditra, ShapingWarnings) {
  // The small amplitude leaves room for the shaped noise, so no clipping lines mix with the
  // warnings that are compared.
  Samples quiet = Tone(2, 4000, 3000);
  Write("a.au", 44100, 2, quiet);
  Write("b.au", 48000, 2, quiet);
  Write("c.au", 22050, 2, quiet);
  const std::string minimum = "ditra: WARNING: noiseshaper not minimal phase ...\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The zeros are those of 1 - c1/z - c2/z^2 and so on. 2.5 puts one outside the circle and 1 puts
  // one on it, so both warn; 1.8,-0.81 is (1 - 0.9/z) squared with both at 0.9, inside. In the
  // rate cases the warning names the first input that is not at 44100 Hz, and b's keeps c from
  // warning again.
  std::vector<Case> cases = {
      {{"-nf", "2.5", "a"}, minimum},
      {{"-nf", "1", "a"}, minimum},
      {{"-nf", "1.8,-0.81", "a"}, ""},
      {{"-ns", "1", "a"}, ""},  // the factor's own rule: only beyond 1
      {{"-nf", "0.5,0.2", "b", "c"}, ""},
      {{"-nf", "f9", "a", "b", "c"},
       "ditra: WARNING: noise filter f9 is designed for 44100 Hz: at 48000 Hz its shape moves "
       "with the rate\n"},
      {{"-nf", "e5", "c", "a"},
       "ditra: WARNING: noise filter e5 is designed for 44100 Hz: at 22050 Hz its shape moves "
       "with the rate\n"},
  };
  for (const auto& [name, coef] : kPublishedFilters) {
    cases.push_back({{"-nf", name, "-q", "4096", "-di", "1", "a"}, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

// Byte for byte: -nf with one tap is -ns, -dt tpdf is -di 1, -ds 0 is no
// seed, a published filter is its coefficients typed out; another seed
// gives other bytes, the same ones every time.
TEST_F(Ditra, ShapingEquivalencesAndSeeds) {
  Samples in = Tone(2, 20000, 20000);
  Write("in.au", 44100, 2, in);
  // Runs one set of switches on the common input and returns the whole output image, header
  // included. Any warning fails the test, so every setting used here has to stay free of clipping.
  auto bytes = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"-o", "-", "in"});
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  };
  struct Pair {
    std::vector<std::string> a, b;
  };
  std::vector<Pair> same = {
      {{"-q", "256", "-di", "1", "-nf", "0.9"}, {"-q", "256", "-di", "1", "-ns", "0.9"}},
      {{"-q", "4096", "-nf", "-0.7"}, {"-q", "4096", "-ns", "-0.7"}},
      {{"-q", "256", "-dt", "tpdf"}, {"-q", "256", "-di", "1"}},
      {{"-q", "256", "-dt", "tpdf", "-di", "1"}, {"-q", "256", "-di", "1"}},
      {{"-q", "256", "-di", "1", "-ds", "0"}, {"-q", "256", "-di", "1"}},
      {{"-q", "256", "-dt", "hp", "-nf", "f3", "-ds", "0"},
       {"-q", "256", "-dt", "hp", "-nf", "f3"}},
      {{"-q", "256", "-ds", "5"}, {"-q", "256"}},  // a seed without dither changes nothing
  };
  for (const auto& [name, coef] : kPublishedFilters) {
    // The coefficients are turned into text and parsed again by the program, so a wrong digit in
    // either table shows as different bytes.
    same.push_back(
        {{"-q", "1024", "-di", "1", "-nf", name}, {"-q", "1024", "-di", "1", "-nf", Joined(coef)}});
  }
  for (const Pair& p : same) {
    SCOPED_TRACE(p.a.back() + " / " + p.b.back());
    std::string a = bytes(p.a);
    // The image must hold at least the 28-byte header and 20000 frames of four bytes. Without
    // this, two runs that both wrote nothing would count as equal.
    EXPECT_GT(a.size(), 28u + 4 * 20000 - 1);
    EXPECT_EQ(a, bytes(p.b));
  }
  // Only -dt is given, which turns the dither on by itself. The second run with seed 1 must repeat
  // the first exactly, so a seed taken from the clock would be noticed.
  for (const char* type : {"tpdf", "rpdf", "hp"}) {
    SCOPED_TRACE(type);
    std::string plain = bytes({"-q", "256", "-dt", type});
    std::string one = bytes({"-q", "256", "-dt", type, "-ds", "1"});
    EXPECT_NE(one, plain);
    EXPECT_EQ(one, bytes({"-q", "256", "-dt", type, "-ds", "1"}));
    EXPECT_NE(one, bytes({"-q", "256", "-dt", type, "-ds", "2"}));
  }
}

// The switches reach the quantiser: a run of three files (the dither goes
// on from file to file, the feedback and the high-pass dither's first draw
// start afresh) against the reference, blocks of 0.01 s.
TEST_F(Ditra, ShapingSwitchesGiveTheReferenceSamples) {
  struct Case {
    std::vector<std::string> args;
    ditratest::ShapeSettings s;
  };
  auto with = [](int steps, float gain, ditratest::RefDitherType type, int seed,
                 std::vector<float> coef) {
    ditratest::ShapeSettings s;
    s.steps = steps;
    s.gain = gain;
    s.dither = type;
    s.seed = seed;
    s.coef = std::move(coef);
    return s;
  };
  // Taken by position, so the order of kPublishedFilters matters: a filter inserted before these
  // would pair the switch f9 or ie9 with other coefficients.
  const std::vector<float> f9 = kPublishedFilters[4].second;
  const std::vector<float> ie9 = kPublishedFilters[1].second;
  const Case cases[] = {
      {{"-q", "256", "-dt", "rpdf"}, with(256, 1, ditratest::kRefRpdf, 0, {})},
      {{"-q", "256", "-dt", "hp", "-ds", "3"}, with(256, 1, ditratest::kRefHighPass, 3, {})},
      {{"-q", "256", "-di", "1", "-ds", "77", "-nf", "f9"},
       with(256, 1, ditratest::kRefTpdf, 77, f9)},
      {{"-q", "64", "-dt", "hp", "-nf", "ie9", "-g", "1.2"},
       with(64, 1.2f, ditratest::kRefHighPass, 0, ie9)},
      {{"-q", "3", "-dt", "rpdf", "-nf", "0.5,-0.25,0.125"},
       with(3, 1, ditratest::kRefRpdf, 0, {0.5f, -0.25f, 0.125f})},
      {{"-nf", "2.5,1"}, with(65536, 1, ditratest::kRefNone, 0, {2.5f, 1.0f})},
  };
  Samples a = Tone(1, 3000, 30000);
  Samples b = Tone(2, 2000, 32767);
  Samples c = Tone(5, 1000, 1000);
  Write("a.au", 44100, 1, a);
  Write("b.au", 44100, 2, b);
  Write("c.au", 44100, 5, c);
  for (const Case& k : cases) {
    std::vector<std::string> args = k.args;
    // Blocks of 441 frames cut each file into several pieces, while the reference takes a file in
    // one call. The feedback therefore has to survive the block joins in the program.
    args.insert(args.end(), {"-b", "0.01", "a", "b", "c"});
    // Even the case with only two arguments has a fourth by now, from the -b just added.
    SCOPED_TRACE(args[2] + " " + args[3]);
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // A new generator for each case, as each run is a new process; within a case the shaper keeps
    // a pointer to it through all three files.
    ditratest::RefGenerator gen;
    gen.seed = static_cast<std::uint64_t>(k.s.seed);
    ditratest::RefShaper ref(k.s, &gen);
    std::string err;
    std::vector<std::pair<std::string, Samples>> want;
    // The inputs are passed as pointers to avoid copying them into the list. The order a, b, c
    // must match the command line, both for the dither and for the order of the warnings.
    for (auto [name, in, channels] :
         {std::tuple{"a", &a, 1}, std::tuple{"b", &b, 2}, std::tuple{"c", &c, 5}}) {
      want.push_back({name, Shaped(ref, *in, channels)});
      // The count belongs to the file just predicted. A file without clipping adds no lines at
      // all.
      if (ref.clips > 0) {
        err += "ditra: WARNING: clipping ...\nditra: WARNING: " + std::to_string(ref.clips) +
               " samples clipped\n";
      }
    }
    // Two coefficients single out the last case, 2.5,1, whose larger zero lies at about 2.85,
    // outside the unit circle. The warning is printed before any file is read, so it goes in
    // front. A new case with two coefficients would be caught by this line too.
    if (k.s.coef.size() == 2) err = "ditra: WARNING: noiseshaper not minimal phase ...\n" + err;
    EXPECT_EQ(r.err, err);
    for (const auto& [name, samples] : want) {
      std::uint32_t channels = name == "c" ? 5 : name == "b" ? 2 : 1;
      EXPECT_EQ(Output(name + "_q.au", 44100, channels), samples) << name;
    }
  }
}

}  // namespace
