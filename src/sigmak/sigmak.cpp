// sigmak: generates test signals (sine, saw, triangle, square, pulse and
// noise segments with frequency sweeps and amplitude ramps) as 16-bit AU
// files or AU streams from a generator parameter set.
#include "sigmak.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audiofile.h"
#include "cmdline.h"
#include "genpara.h"
#include "gensample.h"
#include "interrupt.h"
#include "msg.h"
#include "progress.h"

namespace {

const char kBanner[] = "sigmak V1.4 01-Nov-2001   <unknown>";
const char kRevision[] = "$Id: sigmak.cpp,v 1.4 2001/11/01 00:00:00 $";

const char kFormatText[] =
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

// Largest channel count accepted: the channel buffers of one block must fit
// in bounded memory.
constexpr int kMaxChan = 65536;
// Floats held by all channel buffers together at most (16 MiB); the block
// length is shortened to stay within it. The block length does not change
// the output bytes.
constexpr std::int64_t kMaxBufferValues = 1 << 22;
// Largest sample count duration * sampFreq accepted: below it the
// accumulated time r = r + 1 / sampFreq always advances, so the generation
// loop ends.
constexpr double kMaxSamples = 2251799813685248.0;  // 2^51

// The program's settings: the generator's and the program's own. The
// command-line tables point into the one instance.
struct SigmakSettings {
  GenSettings gen;
  int* varArgIdx = nullptr;  // the positional parameter-set lines
  const char* paraFileName = nullptr;
  const char* audioFileName = nullptr;
  const char* paraFileExt = nullptr;
  const char* audioFileExt = nullptr;
  float bufTime = 0.2f;
  int audioDebugLevel = 0;
  int paraFileGiven = 0;
  int audioFileGiven = 0;
};

SigmakSettings settings;

// The channel buffers, kept until the process ends.
float** buffers = nullptr;

}  // namespace

const CmdLineArgDesc kSigmakArgs[] = {
    {&settings.varArgIdx, nullptr, "<generator parameter set>"},
    {nullptr, nullptr, nullptr},
};

const CmdLineSwitchDesc kSigmakSwitches[] = {
    {"h", nullptr, nullptr, nullptr, nullptr, "print help"},
    {"s", &settings.gen.sampFreq, "%lf", "8000", &settings.gen.sampFreqGiven,
     "sampling frequency [Hz]"},
    {"c", &settings.gen.numChan, "%d", "1", &settings.gen.numChanGiven, "number of channels"},
    {"a", &settings.gen.amplFact, "%lf", "32767", &settings.gen.amplFactGiven, "amplitude factor"},
    {"ts", &settings.gen.start, "%lf", "0", nullptr, "signal start time [sec]"},
    {"td", &settings.gen.duration, "%lf", nullptr, &settings.gen.durationGiven,
     "signal duration [sec]\n(dflt: complete signal)"},
    {"g", &settings.paraFileName, "%s", nullptr, &settings.paraFileGiven,
     "generator parameter file name or - for stdin"},
    {"o", &settings.audioFileName, "%s", nullptr, &settings.audioFileGiven,
     "audio file name or - for stdout\n(dflt: as generator parameter file)"},
    {"eg", &settings.paraFileExt, "%s", ".gen", nullptr, "generator parameter file extension\n"},
    {"ea", &settings.audioFileExt, "%s", ".au", nullptr,
     "audio file extension\nsupported file formats: .au, .snd, .wav, .aif, .raw\n\b"},
    {"b", &settings.bufTime, "%f", "0.2", nullptr, "buffer time"},
    {"d", &settings.gen.debugLevel, "%d", "0", nullptr, "debug level"},
    {"da", &settings.audioDebugLevel, "%i", "0", nullptr, "audio file debug level"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// The time of the next sample: rewritten in place up to level 2, one line
// each above.
void PrintProgress(int debugLevel, double t) {
  if (debugLevel > 2)
    std::fprintf(stderr, "%8.3f\n", t);
  else
    std::fprintf(stderr, "\r%8.3f ", t);
  std::fflush(stderr);
}

// The banner, the revision line, the usage text and the parameter-set format:
// on standard error for -h, on standard output for --help.
void PrintHelp(const char* progName, FILE* stream) {
  std::fprintf(stream, "%s: %s\n%s\n", progName, kBanner, kRevision);
  CmdLineUsageLines(progName, kSigmakArgs, kSigmakSwitches, kProgressUsageLine, stream);
  std::fputs(kFormatText, stream);
}

// Refuses settings the command line or the control lines left out of range,
// before any output is opened. Returns 0, or the code of the error in *status.
int CheckSettings(GenSettings* gen, MsgStatus* status) {
  if (gen->sampFreq < 0) return MsgFail(status, 1, "sampling frequency < 0");
  if (gen->numChan < 0) return MsgFail(status, 1, "number of channels < 0");
  if (std::isnan(gen->sampFreq)) return MsgFail(status, 1, "sampling frequency not a number");
  // Minus zero passes the sign check; as 0 it gives a header-only file.
  if (gen->sampFreq == 0) gen->sampFreq = 0.0;
  if (gen->sampFreq > 2147483647.0) return MsgFail(status, 1, "sampling frequency too large");
  if (gen->numChan > kMaxChan) return MsgFail(status, 1, "number of channels too large");
  if (std::isnan(gen->duration)) return MsgFail(status, 1, "duration not a number");
  if (gen->duration > 0 && gen->sampFreq > 0 && !(gen->duration * gen->sampFreq < kMaxSamples))
    return MsgFail(status, 1, "duration too long");
  return 0;
}

// Samples per block: bufTime * sampFreq + 0.5 truncated, at least 1, at most
// what the buffer limit allows for numChan channels.
std::int64_t BlockLength(float bufTime, double sampFreq, int numChan) {
  double x = static_cast<double>(bufTime) * sampFreq + 0.5;
  std::int64_t limit = numChan > 0 ? kMaxBufferValues / numChan : kMaxBufferValues;
  if (limit < 1) limit = 1;
  if (!(x >= 2.0)) return 1;
  if (x >= static_cast<double>(limit)) return limit;
  return static_cast<std::int64_t>(x);
}

// The output format: stdoutFormat for "-", else the name's tail from its
// last '.' behind the first character, or the whole name.
const char* OutputFormat(const char* name, const char* stdoutFormat) {
  if (std::strcmp(name, "-") == 0) return stdoutFormat;
  for (size_t i = std::strlen(name); i-- > 1;)
    if (name[i] == '.') return name + i;
  return name;
}

}  // namespace

int SigmakTryMain(int argc, char** argv, MsgStatus* status) {
  *status = MsgStatus();
  MsgEnsureStdFds();
  // A run starts from the initial settings and an empty segment list.
  settings = SigmakSettings{};
  GenSettings& gen = settings.gen;
  char* progName = nullptr;
  if (CmdLineTakeSwitch(&argc, argv, kSigmakSwitches, kProgressOffSwitch) != 0) ProgressEnable(0);
  CmdLineInit(0);
  int result = CmdLineTryEval(argc, argv, kSigmakArgs, kSigmakSwitches, 1, &progName, status);
  if (result < 0) return status->Code();
  if (result == 1) {
    PrintHelp(progName, stderr);
    return 1;
  }
  if (result == kCmdLineLongHelp) {
    PrintHelp(progName, stdout);
    return 0;
  }
  if (result == kCmdLineVersion) {
    CmdLineVersion(progName, stdout);
    return 0;
  }
  if (result != 0) return MsgFail(status, 1, "command line error (\"-h\" for help)");

  const int debugLevel = gen.debugLevel;
  if (debugLevel != 0) std::fprintf(stderr, "%s: %s\n", progName, kBanner);
  if (debugLevel > 1) std::fprintf(stderr, "%s\n", kRevision);
  if (!gen.durationGiven) gen.duration = -1.0;

  if (gen.sampFreq < 0) return MsgFail(status, 1, "sampling frequency < 0");
  if (gen.numChan < 0) return MsgFail(status, 1, "number of channels < 0");
  if (gen.durationGiven && gen.duration < 0) return MsgFail(status, 1, "duration < 0");
  if (!settings.paraFileGiven && !settings.audioFileGiven)
    return MsgFail(status, 1, "audio file name not specified");
  if (settings.audioFileGiven && settings.audioFileName[0] == '\0')
    return MsgFail(status, 1, "audio file name is empty");

  for (int* idx = settings.varArgIdx; *idx >= 0; ++idx) {
    *status = GenAddPara(&gen, argv[*idx]);
    if (status->Failed()) return status->Code();
  }

  char paraName[256] = "";
  if (settings.paraFileGiven) {
    if (ComposeFileName(settings.paraFileName, 0, nullptr, settings.paraFileExt, paraName, 255) !=
        0)
      return MsgFail(status, 1, "composed file name too long");
    if (std::strcmp(paraName, "-") == 0 && MsgStdFdWasClosed(0))
      return MsgFail(status, 1, "standard input is closed");
    if (debugLevel != 0) std::fprintf(stderr, "%s: reading %s\n", progName, paraName);
    *status = GenReadParaFile(&gen, paraName);
    if (status->Failed()) return status->Code();
  }

  int numPara = 0;
  for (const GenParaSet* seg = gen.paraList; seg != nullptr; seg = seg->next) ++numPara;
  if (debugLevel >= 2) {
    std::fprintf(stderr, "%s: sampFreq=%4.2f  numChan=%d  numPara=%d\n", progName, gen.sampFreq,
                 gen.numChan, numPara);
    std::fprintf(stderr, "%s: start=%8.6f  duration=%8.6f amplFact=%4.2f\n", progName, gen.start,
                 gen.duration, gen.amplFact);
  }
  if (CheckSettings(&gen, status) != 0) return status->Code();

  // The settings no longer change after the parameter set is read.
  const double fs = gen.sampFreq;
  const int numChan = gen.numChan;
  const char* const audioFileExt = settings.audioFileExt;
  char audioName[256];
  int isDevice = 0;
  int composed = settings.audioFileGiven
                     ? ComposeOutputName(settings.audioFileName, nullptr, audioFileExt, audioName,
                                         255, &isDevice)
                     : ComposeFileName(paraName, 1, nullptr, audioFileExt, audioName, 255);
  if (composed != 0) return MsgFail(status, 1, "composed file name too long");
  // A device or pipe written as named has no extension to tell the format.
  const char* format = isDevice ? audioFileExt : OutputFormat(audioName, audioFileExt);
  // Opening the output truncates it: the parameter file must survive.
  if (settings.paraFileGiven) {
    int same = SameFileAsOutput(paraName, audioName);
    if (same == 1)
      return MsgFail(status, 1, "audio file %s is the generator parameter file", audioName);
    if (same == 2) return MsgFail(status, 1, "standard output is the generator parameter file");
  }
  if (debugLevel != 0) std::fprintf(stderr, "%s: generating %s\n", progName, audioName);

  AudioInit(nullptr, 0, settings.audioDebugLevel);
  AuReport report = AudioProgramReport();
  AudioFile* audio =
      AudioOpenWriteStatus(audioName, format, numChan, static_cast<float>(fs), &report);
  *status = AudioFatalStatus(report);
  if (status->Failed()) return status->Code();
  if (audio == nullptr) return MsgFail(status, 1, "error opening audio file %s", audioName);

  std::int64_t blockLen = BlockLength(settings.bufTime, fs, numChan);
  buffers = static_cast<float**>(std::malloc(sizeof(float*) * (numChan > 0 ? numChan : 1)));
  bool allocated = buffers != nullptr;
  for (int c = 0; allocated && c < numChan; ++c) {
    buffers[c] = static_cast<float*>(std::malloc(sizeof(float) * blockLen));
    allocated = buffers[c] != nullptr;
  }
  if (!allocated) {
    AudioAbandon(audio);
    return MsgFail(status, 1, "error allocating memory");
  }

  const double dur = gen.duration;
  const double t0 = gen.start;
  double r = 0.0;
  std::int64_t k = 0;
  if (debugLevel != 0) PrintProgress(debugLevel, t0 + r);
  // The debug levels have their own progress lines.
  if (debugLevel == 0)
    ProgressBegin(fs, 0, dur > 0 ? static_cast<std::int64_t>(std::llround(dur * fs)) : -1);
  std::int64_t done = 0;
  InterruptArm();
  // GenSampleRun calls GenSample for every sample up to the end of the block
  // or of the signal, accumulating r.
  while (r < dur - 0.5 / fs) {
    k = GenSampleRun(gen, t0, &r, fs, dur, buffers, k, blockLen);
    if (k == blockLen) {
      AudioWriteChannels(audio, buffers, k);
      done += k;
      k = 0;
      // After a write failure (reported already) the rest is not computed.
      if (MsgFailureCount() != 0 || InterruptPending() != 0) break;
      if (debugLevel != 0) PrintProgress(debugLevel, t0 + r);
      ProgressUpdate(done);
    }
  }
  // A signal stops the run at the block boundary: the rest is not written.
  const bool cut = InterruptPending() != 0;
  if (MsgFailureCount() == 0 && !cut) AudioWriteChannels(audio, buffers, k);
  ProgressEnd();
  if (debugLevel != 0 && debugLevel <= 2) {
    std::fputs(" \n", stderr);
    std::fflush(stderr);
  }
  AudioClose(audio);
  InterruptDisarm();
  if (cut) {
    if (std::strcmp(audioName, "-") == 0)
      MsgLine("interrupted by %s: standard output is incomplete", InterruptName());
    else
      MsgLine("interrupted by %s: output %s is incomplete", InterruptName(), audioName);
  }
  // A signal that came after the last block ends the process all the same.
  InterruptRaise();
  if (debugLevel >= 1) std::fprintf(stderr, "%s: finished\n", progName);
  return MsgExitStatus();
}

int SigmakMain(int argc, char** argv) {
  MsgStatus status;
  int exitStatus = SigmakTryMain(argc, argv, &status);
  MsgExitOn(status);
  return exitStatus;
}
