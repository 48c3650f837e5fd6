// sigmak as a user runs it: real processes in a temporary directory, files,
// pipes, the exact message lines and exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "process.h"
#include "reference.h"
#include "tempdir.h"

namespace {

using pcmtest::FileExists;
using pcmtest::ParseAu;
using pcmtest::ParseBE;
using pcmtest::ReadFile;
using pcmtest::RunOptions;
using pcmtest::RunResult;
using pcmtest::TempDir;
using pcmtest::WriteFile;

RunResult Sigmak(const std::vector<std::string>& args, const std::string& cwd,
                 RunOptions options = {}) {
  options.cwd = cwd;
  options.timeoutSeconds = 10;
  return pcmtest::Run(pcmtest::ProgramPath("sigmak"), args, options);
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

const char kWrongFormat[] = "sigmak: ERROR[1]: parameter set error: wrong format in line\n\"";
const char kUnknownType[] = "sigmak: ERROR[1]: parameter set error: unknown type in line\n\"";

struct ErrorCase {
  std::vector<std::string> args;
  std::string file;  // contents of p.gen when not empty
  std::string err;
};

// Every refusal: exact lines on standard error, status 1, nothing on
// standard output and no audio file.
TEST(SigmakProgram, RefusalsEndWithTheirMessages) {
  std::string line300 = "s 0 1 440 440 0 1 1" + std::string(281, ' ') + "\n";
  const std::vector<ErrorCase> cases = {
      {{}, "", "sigmak: ERROR[1]: audio file name not specified\n"},
      {{"-x", "-o", "out.au"},
       "",
       "sigmak: WARNING: CmdLineEval: switch -x unknown\n"
       "sigmak: ERROR[1]: command line error (\"-h\" for help)\n"},
      {{"-o", "out.wav", "s 0 1 440 440 0 1 1"},
       "",
       "sigmak: WARNING: AudioOpenWrite: unkown audio file format \".wav\"\n"
       "sigmak: ERROR[1]: error opening audio file out.wav\n"},
      {{"-s", "-1", "-o", "out.au"}, "", "sigmak: ERROR[1]: sampling frequency < 0\n"},
      {{"-c", "-1", "-o", "out.au"}, "", "sigmak: ERROR[1]: number of channels < 0\n"},
      {{"-td", "-1", "-o", "out.au"}, "", "sigmak: ERROR[1]: duration < 0\n"},
      {{"-s", "-1", "-c", "-1", "-td", "-1"}, "", "sigmak: ERROR[1]: sampling frequency < 0\n"},
      {{"-o", "out.au", "s 0 1 440 440 0 0.5"},
       "",
       std::string(kWrongFormat) + "s 0 1 440 440 0 0.5\"\n"},
      {{"-o", "out.au", "n 0 1 0.5"}, "", std::string(kWrongFormat) + "n 0 1 0.5\"\n"},
      {{"-o", "out.au", "s 0 1 nan 440 0 1 1"},
       "",
       std::string(kWrongFormat) + "s 0 1 nan 440 0 1 1\"\n"},
      {{"-o", "out.au", "f k8"}, "", std::string(kWrongFormat) + "f k8\"\n"},
      {{"-o", "out.au", "c"}, "", std::string(kWrongFormat) + "c\"\n"},
      {{"-o", "out.au", "c 99999999999"}, "", std::string(kWrongFormat) + "c 99999999999\"\n"},
      {{"-o", "out.au", " s 0 1 440 440 0 1 1"},
       "",
       std::string(kUnknownType) + " s 0 1 440 440 0 1 1\"\n"},
      {{"-o", "out.au", "N 0 1 1 1"}, "", std::string(kUnknownType) + "N 0 1 1 1\"\n"},
      {{"-o", "out.au", "F 8000"}, "", std::string(kUnknownType) + "F 8000\"\n"},
      // Control lines escape the command line's checks; they are refused
      // with the same messages before the output is opened.
      {{"-o", "out.au", "f -8000", "s 0 1 440 440 0 1 1"},
       "",
       "sigmak: ERROR[1]: sampling frequency < 0\n"},
      {{"-o", "out.au", "c -2", "s 0 1 440 440 0 1 1"},
       "",
       "sigmak: ERROR[1]: number of channels < 0\n"},
      // Values that would never end the generation loop or not fit the header.
      {{"-o", "out.au", "-s", "nan"}, "", "sigmak: ERROR[1]: sampling frequency not a number\n"},
      {{"-o", "out.au", "-s", "inf"}, "", "sigmak: ERROR[1]: sampling frequency too large\n"},
      {{"-o", "out.au", "-s", "1e30"}, "", "sigmak: ERROR[1]: sampling frequency too large\n"},
      {{"-o", "out.au", "-s", "-1e30"}, "", "sigmak: ERROR[1]: sampling frequency < 0\n"},
      {{"-o", "out.au", "f 2147483648"}, "", "sigmak: ERROR[1]: sampling frequency too large\n"},
      {{"-o", "out.au", "-td", "inf"}, "", "sigmak: ERROR[1]: duration too long\n"},
      {{"-o", "out.au", "-td", "1e30"}, "", "sigmak: ERROR[1]: duration too long\n"},
      {{"-o", "out.au", "-td", "nan"}, "", "sigmak: ERROR[1]: duration not a number\n"},
      {{"-o", "out.au", "s 0 1e300 440 440 0 1 1"}, "", "sigmak: ERROR[1]: duration too long\n"},
      {{"-o", "out.au", "-ts", "-inf", "s 0 1 440 440 0 1 1"},
       "",
       "sigmak: ERROR[1]: duration too long\n"},
      {{"-o", "out.au", "-c", "2000000000"},
       "",
       "sigmak: ERROR[1]: number of channels too large\n"},
      {{"-o", "out.au", "c 65537"}, "", "sigmak: ERROR[1]: number of channels too large\n"},
      // Names: composed names must fit 254 characters.
      {{"-o", std::string(300, 'a')}, "", "sigmak: ERROR[1]: composed file name too long\n"},
      {{"-g", std::string(252, 'p')}, "", "sigmak: ERROR[1]: composed file name too long\n"},
      {{"-o", "nodir/out.au", "s 0 1 440 440 0 1 1"},
       "",
       "sigmak: WARNING: AuOpenWriteNB: Can not open \"nodir/out.au\"\n"
       "sigmak: WARNING: AudioOpenWrite: error opening audio file nodir/out.au\n"
       "sigmak: ERROR[1]: error opening audio file nodir/out.au\n"},
      // Parameter files.
      {{"-g", "nofile"},
       "",
       "sigmak: ERROR[1]: error opening generator parameter file nofile.gen\n"},
      {{"-g", "dir/."}, "", "sigmak: ERROR[1]: error reading generator parameter file dir/.\n"},
      {{"-g", "p"},
       "s 0 1 440 440 0 1 1\nq 0 1 440\n",
       std::string(kWrongFormat) + "q 0 1 440\"\n"},
      {{"-g", "p"}, "s 0 1 440 440 0 1 1\r\nx\r\n", std::string(kUnknownType) + "x\"\n"},
      // A line over 254 characters, or one holding a zero byte, is refused
      // with its line number; no piece of it is read as a line.
      {{"-g", "p"},
       "% tone\n" + line300,
       "sigmak: ERROR[1]: generator parameter file p.gen: line 2 longer than 254 characters\n"},
      {{"-g", "p"},
       "% " + std::string(252, 'x') + "s 0 1 1000 1000 0 0.9 0.9\n",
       "sigmak: ERROR[1]: generator parameter file p.gen: line 1 longer than 254 characters\n"},
      {{"-g", "p"},
       std::string(255, ' ') + "\r\n",
       "sigmak: ERROR[1]: generator parameter file p.gen: line 1 longer than 254 characters\n"},
      // Exactly one character over the limit, with a newline and at the end
      // of the file.
      {{"-g", "p"},
       std::string(255, ' ') + "\n",
       "sigmak: ERROR[1]: generator parameter file p.gen: line 1 longer than 254 characters\n"},
      {{"-g", "p"},
       "%\n% " + std::string(253, 'x'),
       "sigmak: ERROR[1]: generator parameter file p.gen: line 2 longer than 254 characters\n"},
      {{"-g", "p"},
       "\n\n" + std::string("s 0 1 440\0 440 0 1 1\n", 21),
       "sigmak: ERROR[1]: generator parameter file p.gen: line 3 holds a zero byte\n"},
  };
  for (const ErrorCase& c : cases) {
    TempDir dir;
    mkdir((dir / "dir").c_str(), 0755);
    if (!c.file.empty()) WriteFile(dir / "p.gen", c.file);
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "] ";
    RunResult r = Sigmak(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_FALSE(FileExists(dir / "out.au") || FileExists(dir / "out.wav") ||
                 FileExists(dir / "p.au"))
        << shown;
  }
}

const char kHelp[] =
    "sigmak: sigmak V1.4 01-Nov-2001   <unknown>\n"
    "$Id: sigmak.cpp,v 1.4 2001/11/01 00:00:00 $\n"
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
    "          --no-progress   no progress line (shown when stderr is a terminal)\n"
    "\n"
    "\n"
    "generator parameter set format:\n"
    "\n"
    "  <wave> <ts> <td> <fs> <fe> <p> <a1s> <a1e> [<a2s> <a2e> ...]\n"
    "    wave: s=sine u=saw-up t=triangle q=square p=pulse\n"
    "    ts: start time [sec]\n"
    "    td: duration [sec]\n"
    "    fs: start frequency [Hz]\n"
    "    fe: end frequency [Hz]\n"
    "    p: start phase [deg]\n"
    "    a1s: channel 1 start amplitude [FS]\n"
    "    a1e: channel 1 end amplitude [FS]\n"
    "    a2s: channel 2 start amplitude [FS]\n"
    "    a2e: ...\n"
    "  if wave = S, U, T, Q, P then frequencies in MIDI notes:\n"
    "     24 = C1 =   32.70 Hz\n"
    "     60 = c1 =  261.63 Hz\n"
    "     69 = a1 =  440.00 Hz\n"
    "    108 = c5 = 4186.01 Hz\n"
    "\n"
    "  n <ts> <td> <a1s> <a1e> [<a2s> <a2e> ...]\n"
    "    noise (full BW, uniform distribution [-a,a])\n"
    "\n"
    "additional control parameters:\n"
    "  f <sampling frequency [Hz]>\n"
    "  c <number of channels>\n"
    "  a <amplitude factor>\n"
    "  % comment\n"
    "\n";

TEST(SigmakProgram, HelpTextByteForByte) {
  TempDir dir;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-h"}, std::vector<std::string>{"-o", "out.au", "-h", "-x"}}) {
    RunResult r = Sigmak(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kHelp);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(FileExists(dir / "out.au"));
  }
}

// The typical run: five blocks of 1600 samples and a last call with none,
// data size fixed on close.
TEST(SigmakProgram, TypicalRunWritesToneAu) {
  TempDir dir;
  RunResult r =
      Sigmak({"-o", "tone.au", "-td", "1", "s 0 1 440 440 0 0.5 0.5", "-da", "2"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "AudioInit: formatString=\"(null)\"\n"
            "AudioInit: debugLevel=2\n"
            "AudioInit: only 16 bit .au format supported\n"
            "AudioOpenWrite: fileName=\"tone.au\"  format=\".au\"\n"
            "AudioOpenWrite: numChannel=1  fSample=8000.0\n"
            "AudioWriteData: numSample=1600 (currentSample=0)\n"
            "AudioWriteData: numSample=1600 (currentSample=1600)\n"
            "AudioWriteData: numSample=1600 (currentSample=3200)\n"
            "AudioWriteData: numSample=1600 (currentSample=4800)\n"
            "AudioWriteData: numSample=1600 (currentSample=6400)\n"
            "AudioWriteData: numSample=0 (currentSample=8000)\n"
            "AudioClose: (currentSample=8000)\n");
  pcmtest::AuInfo au = ParseAu(ReadFile(dir / "tone.au"));
  EXPECT_EQ(au.magic, 0x2E736E64u);
  EXPECT_EQ(au.dataSize, 16000u);
  EXPECT_EQ(au.encoding, 3u);
  EXPECT_EQ(au.rate, 8000u);
  EXPECT_EQ(au.channels, 1u);
  EXPECT_EQ(au.data.size(), 16000u);
}

TEST(SigmakProgram, ParameterFileAndOutputNames) {
  const std::string line = "s 0 0.01 440 440 0 1 1\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;   // parameter file written
    std::string output;  // audio file expected
  } cases[] = {
      {{"-g", "test"}, "test.gen", "test.au"},
      {{"-g", "test.txt"}, "test.txt", "test.au"},
      {{"-g", "dir/test", "-o", "x"}, "dir/test.gen", "x.au"},
      {{"-g", "dir/test"}, "dir/test.gen", "test.au"},
      {{"-g", "test", "-eg", "par", "-ea", "snd"}, "test.par", "test.snd"},
      {{"-g", "test", "-o", "y.snd"}, "test.gen", "y.snd"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    mkdir((dir / "dir").c_str(), 0755);
    WriteFile(dir / c.input, line);
    RunResult r = Sigmak(c.args, dir.path());
    ASSERT_EQ(r.status, 0) << c.output << "\n" << r.err;
    ASSERT_TRUE(FileExists(dir / c.output)) << c.output;
    EXPECT_EQ(ParseAu(ReadFile(dir / c.output)).dataSize, 160u) << c.output;
  }
}

TEST(SigmakProgram, StandardInputToStandardOutput) {
  TempDir dir;
  RunOptions in;
  in.stdinData = "% two channels from a pipe\nc 2\r\ns 0 0.01 440 440 0 1 1 0.5 0.5\n";
  RunResult r = Sigmak({"-g", "-"}, dir.path(), in);
  ASSERT_EQ(r.status, 0) << r.err;
  pcmtest::AuInfo au = ParseAu(r.out);
  EXPECT_EQ(au.dataSize, 0xFFFFFFFFu);  // a pipe cannot be repositioned
  EXPECT_EQ(au.channels, 2u);
  EXPECT_EQ(au.data.size(), 2u * 2u * 80u);
  // "-o -" takes the audio extension as the format, whatever it says.
  RunResult w = Sigmak({"-o", "-", "-ea", ".wav", "s 0 0.01 440 440 0 1 1"}, dir.path());
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(ParseAu(w.out).data.size(), 160u);
  // To a regular file standard output gets its data size on close.
  RunOptions toFile;
  toFile.stdoutToFile = true;
  RunResult f = Sigmak({"-o", "-", "s 0 0.01 440 440 0 1 1"}, dir.path(), toFile);
  EXPECT_EQ(ParseAu(f.out).dataSize, 160u);
}

// Settings that leave no sample to generate give a valid header-only file.
TEST(SigmakProgram, HeaderOnlyOutputs) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t rate, channels;
  } cases[] = {
      {{"-o", "out.au"}, 8000, 1},
      {{"-o", "out.au", "-s", "0", "s 0 1 440 440 0 1 1"}, 0, 1},
      {{"-o", "out.au", "-td", "0", "s 0 1 440 440 0 1 1"}, 8000, 1},
      {{"-o", "out.au", "-c", "0", "s 0 1 440 440 0 1 1"}, 8000, 0},
      {{"-o", "out.au", "f 0", "s 0 1 440 440 0 1 1"}, 0, 1},
      {{"-o", "out.au", "-ts", "5", "s 0 1 440 440 0 1 1"}, 8000, 1},
      {{"-o", "out.au", "s 0 0 440 440 0 1 1", "s 1 -1 440 440 0 1 1"}, 8000, 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunResult r = Sigmak(c.args, dir.path());
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "] ";
    ASSERT_EQ(r.status, 0) << shown << r.err;
    std::string file = ReadFile(dir / "out.au");
    ASSERT_EQ(file.size(), 28u) << shown;
    pcmtest::AuInfo au = ParseAu(file);
    EXPECT_EQ(au.dataSize, 0u);
    EXPECT_EQ(au.rate, c.rate);
    EXPECT_EQ(au.channels, c.channels);
  }
}

// The output covers the times from -ts on; without -td it ends with the
// latest segment.
TEST(SigmakProgram, StartTimeCutsTheSignal) {
  TempDir dir;
  RunResult r = Sigmak({"-o", "-", "-ts", "2", "u 0 3 100 100 0 0.5 0.5", "q 1 2 10 10 0 0.2 0.2"},
                       dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::int16_t> got = ParseBE(ParseAu(r.out).data);
  sigmaktest::RefSettings set;
  set.start = 2;
  std::vector<std::int16_t> want = sigmaktest::RefRender(
      {{'u', 0, 3, 100, 100, 0, {0.5, 0.5}}, {'q', 1, 2, 10, 10, 0, {0.2, 0.2}}}, set);
  EXPECT_EQ(got.size(), 8000u);
  EXPECT_TRUE(got == want);
}

TEST(SigmakProgram, ZeroBufferTimeWritesSingleSamples) {
  TempDir dir;
  RunResult r = Sigmak({"-o", "-", "-s", "1000", "-b", "0", "-da", "2", "-d", "3", "-td", "0.008",
                        "s 0 1 125 125 0 1 1"},
                       dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (int k = 0; k < 8; ++k)
    EXPECT_NE(r.out.find("AudioWriteData: numSample=1 (currentSample=" + std::to_string(k) + ")\n"),
              std::string::npos);
  EXPECT_EQ(CountOf(r.out, "AudioWriteData: numSample=1 "), 8u);
  EXPECT_EQ(CountOf(r.out, "AudioWriteData: numSample=0 (currentSample=8)"), 1u);
  // At level 3 each progress value stands on a line of its own, one before
  // the loop and one after every block, and each channel value is traced.
  for (int k = 0; k <= 8; ++k)
    EXPECT_EQ(CountOf(r.err, "   0.00" + std::to_string(k) + "\n"), 1u) << k;
  EXPECT_EQ(CountOf(r.err, "\nt="), 8u);
  EXPECT_NE(r.err.find("   0.000\nt=0.000000 n=0 c=0 a=1.000000 x=0.000000 phi=0.000000\n   0.001\n"
                       "t=0.001000 n=0 c=0 a=1.000000 x=0.707107 phi=0.125000\n"),
            std::string::npos);
  // A huge buffer time gives the same bytes.
  RunResult big =
      Sigmak({"-o", "-", "-b", "1e30", "-td", "0.001", "s 0 1 440 440 0 1 1"}, dir.path());
  RunResult plain = Sigmak({"-o", "-", "-td", "0.001", "s 0 1 440 440 0 1 1"}, dir.path());
  EXPECT_EQ(big.status, 0);
  EXPECT_TRUE(big.out == plain.out);
}

TEST(SigmakProgram, DebugLines) {
  TempDir dir;
  const std::string seg = "s 0 0.5 440 440 0 1 1";
  RunResult one = Sigmak({"-o", "a.au", "-d", "1", seg}, dir.path());
  EXPECT_EQ(one.err,
            "sigmak: sigmak V1.4 01-Nov-2001   <unknown>\n"
            "sigmak: generating a.au\n"
            "\r   0.000 \r   0.200 \r   0.400  \n"
            "sigmak: finished\n");
  RunResult minus = Sigmak({"-o", "a.au", "-d", "-1", seg}, dir.path());
  EXPECT_EQ(minus.err,
            "sigmak: sigmak V1.4 01-Nov-2001   <unknown>\n"
            "sigmak: generating a.au\n"
            "\r   0.000 \r   0.200 \r   0.400  \n");
  WriteFile(dir / "g.gen", "a 0.5\n" + seg + "\n");
  RunResult two = Sigmak({"-g", "g", "-d", "2", "-s", "16000", "-ts", "0.25"}, dir.path());
  EXPECT_EQ(two.err,
            "sigmak: sigmak V1.4 01-Nov-2001   <unknown>\n"
            "$Id: sigmak.cpp,v 1.4 2001/11/01 00:00:00 $\n"
            "sigmak: reading g.gen\n"
            "AddPara: s 0 0.5 440 440 0 1 1\n"
            "sigmak: sampFreq=16000.00  numChan=1  numPara=1\n"
            "sigmak: start=0.250000  duration=0.250000 amplFact=0.50\n"
            "sigmak: generating g.au\n"
            "\r   0.250 \r   0.450  \n"
            "sigmak: finished\n");
}

// Control lines set the rate, channels and amplitude factor unless the
// switch was given; the later of two lines wins.
TEST(SigmakProgram, ControlLinesYieldToSwitches) {
  TempDir dir;
  const std::vector<std::string> lines = {"f 8000", "f 16000", "c 2", "a 16383.5",
                                          "q 0 0.01 100 100 0 1 1 1 1"};
  std::vector<std::string> args = {"-o", "-"};
  args.insert(args.end(), lines.begin(), lines.end());
  RunResult fromLines = Sigmak(args, dir.path());
  pcmtest::AuInfo au = ParseAu(fromLines.out);
  EXPECT_EQ(au.rate, 16000u);
  EXPECT_EQ(au.channels, 2u);
  EXPECT_EQ(ParseBE(au.data).at(0), 16384);
  args.insert(args.end(), {"-s", "8000", "-c", "1", "-a", "1000"});
  RunResult fromSwitches = Sigmak(args, dir.path());
  au = ParseAu(fromSwitches.out);
  EXPECT_EQ(au.rate, 8000u);
  EXPECT_EQ(au.channels, 1u);
  EXPECT_EQ(ParseBE(au.data).at(0), 1000);
  // A control line whose switch was given is not even checked.
  RunResult ignored =
      Sigmak({"-o", "-", "-s", "8000", "f junk", "q 0 0.01 100 100 0 1 1"}, dir.path());
  EXPECT_EQ(ignored.status, 0) << ignored.err;
}

// Line ends, comments, empty lines, pieces of long lines and a last line
// without a newline all give the same signal as plain lines.
TEST(SigmakProgram, ParameterFileLineHandling) {
  TempDir dir;
  const std::string a = "s 0 0.01 440 440 0 1 1";
  const std::string b = "u 0.01 0.01 300 300 0 0.5 0.5";
  RunResult plain = Sigmak({"-o", "-", a, b}, dir.path());
  ASSERT_EQ(plain.status, 0);
  const std::string files[] = {
      a + "\n" + b + "\n",
      a + "\r\n" + b + "\r\n",
      "% comment\n\n" + a + "\n\r\n" + b,
      // 254 characters before the line end are one line.
      a + std::string(254 - a.size(), ' ') + "\n" + b,
      a + std::string(254 - a.size(), ' ') + "\r\n" + b + "\n",
      a + std::string(253 - a.size(), ' ') + "\r\n" + b + "\n",
      a + "\n" + b + std::string(254 - b.size(), ' '),
  };
  for (const std::string& f : files) {
    WriteFile(dir / "p.gen", f);
    RunResult r = Sigmak({"-g", "p", "-o", "-"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == plain.out) << f;
  }
  WriteFile(dir / "p.gen", "");
  RunResult empty = Sigmak({"-g", "p", "-o", "-"}, dir.path());
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out.size(), 28u);
}

// Extreme values end normally with a defined result.
TEST(SigmakProgram, ExtremeValuesEndSoundly) {
  struct Case {
    std::vector<std::string> args;
    size_t dataBytes;
  } cases[] = {
      {{"S 0 0.01 1e6 1e6 0 1 1"}, 160},
      {{"s 0 0.01 440 440 1e12 1 1"}, 160},
      {{"s 0 0.01 1e300 1e300 0 1 1"}, 160},
      {{"p 0 0.01 -1e300 1e300 0 1 1"}, 160},
      {{"-a", "nan", "s 0 0.01 440 440 0 1 1"}, 160},
      {{"-a", "-1e30", "s 0 0.01 440 440 0 1 1"}, 160},
      {{"-ts", "nan", "-td", "0.01", "s 0 0.01 440 440 0 1 1"}, 160},
      {{"-ts", "1e30", "-td", "0.01", "s 0 0.01 440 440 0 1 1"}, 160},
      {{"-s", "2147483647", "-td", "1e-6", "s 0 1 440 440 0 1 1"}, 2 * 2147},
      {{"-c", "12", "s 0 0.01 440 440 0 1 1 1 1"}, 12 * 160},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> args = {"-o", "-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Sigmak(args, dir.path());
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_EQ(ParseAu(r.out).data.size(), c.dataBytes) << c.args[0];
  }
}

// Channels beyond the ten a segment carries stay silent.
TEST(SigmakProgram, ChannelsAboveTenAreSilent) {
  TempDir dir;
  std::string line = "q 0 0.01 10 10 0";
  for (int c = 0; c < 10; ++c) line += " 1 1";
  RunResult r = Sigmak({"-o", "-", "-c", "12", line}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::int16_t> v = ParseBE(ParseAu(r.out).data);
  ASSERT_EQ(v.size(), 12u * 80u);
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], i % 12 < 10 ? 32767 : 0) << i;
}

// Memory refused for the channel buffers after the output was opened (the
// driver fails the first allocation of that size, one block of 984 floats):
// the output keeps the header as opened, with the unknown data size and
// nothing behind it, and the audio layer prints no close trace.
TEST(SigmakProgram, FatalErrorsAtAndAfterTheOpenLeaveTheBytesAsBefore) {
  TempDir dir;
  const std::string header = pcmtest::AuHeader(8000, 2);
  const std::string traces =
      "AudioInit: formatString=\"(null)\"\n"
      "AudioInit: debugLevel=2\n"
      "AudioInit: only 16 bit .au format supported\n";
  const std::string opened = "format=\".au\"\nAudioOpenWrite: numChannel=2  fSample=8000.0\n";
  struct Case {
    std::string output;
    std::string out;
  } cases[] = {
      {"x.au", traces + "AudioOpenWrite: fileName=\"x.au\"  " + opened},
      {"-", traces + "AudioOpenWrite: fileName=\"-\"  " + opened + header},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.cwd = dir.path();
    RunResult r = pcmtest::Run(
        pcmtest::ProgramPath("support_driver"),
        {"--fail-malloc-size=" + std::to_string(984 * sizeof(float)), "sigmak-main", "sigmak", "-b",
         "0.123", "-c", "2", "-da", "2", "-o", c.output, "s 0 1 440 440 0 1 1"},
        options);
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_EQ(r.err, "sigmak: ERROR[1]: error allocating memory\n");
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(ReadFile(dir / "x.au"), header);

  // Memory refused for the output's own records (LP64 sizes: 48 bytes for
  // the audio file, 96 for its stream): the layer's line, and no file.
  if (sizeof(void*) != 8) return;
  const std::pair<int, std::string> refused[] = {
      {48, "sigmak: ERROR[1]: AudioOpenWrite: memory allocation error\n"},
      {96, "sigmak: ERROR[-1]: AuOpenWriteNB: Can not allocate memory\n"}};
  for (const auto& [size, err] : refused) {
    RunOptions options;
    options.cwd = dir.path();
    RunResult r = pcmtest::Run(pcmtest::ProgramPath("support_driver"),
                               {"--fail-malloc-size=" + std::to_string(size), "sigmak-main",
                                "sigmak", "-o", "y.au", "s 0 1 440 440 0 1 1"},
                               options);
    EXPECT_EQ(r.status, size == 48 ? 1 : 255);
    EXPECT_EQ(r.err, err);
    EXPECT_FALSE(FileExists(dir / "y.au"));
  }
}

}  // namespace
