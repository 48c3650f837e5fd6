// ditra: requantises AU files with gain, dither and noise shaping.
// Each input is read block by block, requantised in place and written to an
// output of the same channel count and sampling frequency.
#include "ditra.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audiofile.h"
#include "cmdline.h"
#include "interrupt.h"
#include "msg.h"
#include "noisefilter.h"
#include "progress.h"
#include "quantiser.h"

namespace {

const char kBanner[] = "ditra V1.2 18-Feb-1999   <unknown>";
const char kRevision[] = "$Id: ditra.cpp,v 1.2 1999/02/18 12:00:00 pcmtools Exp $";
const char kDefaultFormat[] = "integer16,0,48000.,native,1,1.0";

constexpr int kMaxChannel = kQuantMaxChannel;
constexpr std::int64_t kMaxBufLen = 48000;
constexpr unsigned kNameLen = 255;  // composed names live in 256-byte buffers

// Sample counts are saturated here, far beyond any real file and far from
// overflowing a 64-bit count when block lengths are added.
constexpr double kMaxCount = 4611686018427387904.0;  // 2^62

// The program's settings. The command-line tables point into the one
// instance; DitraMain completes audioPath and formatString from the
// environment.
struct DitraSettings {
  const char* outFileArg = nullptr;
  int outFileGiven = 0;
  float startTime = 0.0f;
  float durTime = 0.0f;
  // The quantiser's settings, handed to it before QuantInit.
  float gain = 0.0f;
  int quantSteps = 0;
  float scaling = 0.0f;  // derived by QuantInit unless given
  int scalingGiven = 0;
  int ditherOn = 0;
  float nsFactor = 0.0f;
  int ditherSeed = 0;
  const char* filterText = nullptr;
  int filterGiven = 0;
  const char* ditherTypeText = nullptr;
  int ditherTypeGiven = 0;
  const char* audioPath = nullptr;
  int pathGiven = 0;
  const char* inFileExt = nullptr;
  const char* outFileExt = nullptr;
  const char* formatString = nullptr;
  int formatGiven = 0;
  float bufTime = 0.0f;
  int debugLevel = 0;
  int audioDebugLevel = 0;
  int* varArgIdx = nullptr;  // the input file arguments
};

DitraSettings settings;

}  // namespace

const CmdLineSwitchDesc kDitraSwitches[] = {
    {"h", nullptr, nullptr, nullptr, nullptr, "print help"},
    {"o", &settings.outFileArg, "%s", nullptr, &settings.outFileGiven,
     "output file name (- = stdout) (dflt: as input)"},
    {"ts", &settings.startTime, "%f", "0", nullptr, "start time [sec]"},
    {"td", &settings.durTime, "%f", "0", nullptr, "duration [sec]\n(0 = complete signal)"},
    {"g", &settings.gain, "%f", "1.0", nullptr, "pre-quantisation amplitude gain"},
    {"q", &settings.quantSteps, "%d", "65536", nullptr, "num quantiser steps"},
    {"s", &settings.scaling, "%f", nullptr, &settings.scalingGiven,
     "post-quantisation amplitude scaling\n"
     "(dflt: (int)(65536/num_quantiser_steps) )"},
    {"di", &settings.ditherOn, "%d", "0", nullptr, "dithering (tpdf) (0=off(0dB) 1=on(+4.77dB))"},
    {"ns", &settings.nsFactor, "%f", "0", nullptr,
     "noiseshaper feedback factor\n"
     "(0.0 = off(0dB)  0.9 = -5.6dB..20dB  1.0 = -6.0dB..+inf)\n\b"},
    {"nf", &settings.filterText, "%s", nullptr, &settings.filterGiven,
     "noiseshaper feedback filter c1,c2,...,cN (N = 1..32)\n"
     "or e5, ie9, me9, f3, f9, f24 (for 44.1 kHz)"},
    {"dt", &settings.ditherTypeText, "%s", nullptr, &settings.ditherTypeGiven,
     "dither type: rpdf, tpdf (as -di 1) or hp\n(turns dithering on)"},
    {"ds", &settings.ditherSeed, "%d", "0", nullptr, "dither seed (0 = the fixed sequence)"},
    {"p", &settings.audioPath, "%s", nullptr, &settings.pathGiven,
     "audio file path (dflt: $DITRAPATH)"},
    {"ei", &settings.inFileExt, "%s", ".au", nullptr, "input audio file extension"},
    {"eo", &settings.outFileExt, "%s", "_q.au", nullptr, "output audio file extension"},
    {"f", &settings.formatString, "%s", nullptr, &settings.formatGiven,
     "raw input file format\n"
     "(dflt: $RAWAUDIOFILE / \"integer16,0,48000.,native,1,1.0\")"},
    {"b", &settings.bufTime, "%f", "0.2", nullptr, "buffer time"},
    {"d", &settings.debugLevel, "%d", "0", nullptr, "debug level (0=off 1=basic 2=full)"},
    {"da", &settings.audioDebugLevel, "%i", "0", nullptr, "audio file debug level"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const CmdLineArgDesc kDitraArgs[] = {
    {&settings.varArgIdx, nullptr, "<input files (- = stdin) (dflt: -)>"},
    {nullptr, nullptr, nullptr},
};

namespace {

float* chanBuf[kMaxChannel];

// seconds * fSample + 0.5, truncated: the sample count of a time. Negative
// and NaN results give 0, huge ones saturate, so no conversion overflows.
std::int64_t TimeToSamples(double seconds, double fSample) {
  double x = seconds * fSample + 0.5;
  if (!(x >= 0.0)) return 0;
  if (x >= kMaxCount) return static_cast<std::int64_t>(kMaxCount);
  return static_cast<std::int64_t>(x);
}

std::int64_t Min(std::int64_t a, std::int64_t b) { return a < b ? a : b; }

// Progress line: the input position in seconds before the next read. Both
// formats are literals of the callers, each with one double conversion.
void Progress(int debugLevel, const char* lineFormat, const char* fullFormat,
              std::int64_t numSampleIn, float fSample) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  fprintf(stderr, debugLevel > 2 ? fullFormat : lineFormat,
          static_cast<double>(numSampleIn) / fSample);
#pragma GCC diagnostic pop
  fflush(stderr);
}

// The names of one input argument and of its output, composed once for the
// whole run, and the files they name before anything is opened. Only
// regular files count by identity: a device such as /dev/null or /dev/full
// loses no result when it is written twice.
struct NamePair {
  const char* argument;
  int composed;     // 0; 1: the input name does not fit; 2: the output name does not
  int outIsDevice;  // -o names an existing device, FIFO or socket, written as named
  char inFileName[kNameLen + 1];
  char outFileName[kNameLen + 1];
  FileIdentity in, out;
};

// What a run works with besides its settings: the quantiser set up from
// them, the noise filter of -nf, the names of every input and its output,
// and the regular outputs written so far.
struct DitraRun {
  Quantiser quant;
  NoiseFilter filter;
  bool rateWarned;  // the filter's design rate was found to differ
  NamePair* pairs;
  int numPairs;
  FileIdentity* written;  // by file identity
  int numWritten;
};

void ComposePair(const DitraSettings& s, NamePair* p, const char* argument) {
  p->argument = argument;
  p->composed = 0;
  p->outIsDevice = 0;
  p->inFileName[0] = p->outFileName[0] = '\0';
  p->in = p->out = FileIdentity{false, false, 0, 0};
  if (ComposeFileName(argument, 0, s.audioPath, s.inFileExt, p->inFileName, kNameLen) != 0) {
    p->composed = 1;
  } else if (s.outFileGiven) {
    if (ComposeOutputName(s.outFileArg, s.audioPath, s.outFileExt, p->outFileName, kNameLen,
                          &p->outIsDevice) != 0)
      p->composed = 2;
  } else if (strcmp(p->inFileName, "-") == 0) {
    strcpy(p->outFileName, "-");
  } else if (ComposeFileName(argument, 1, s.audioPath, s.outFileExt, p->outFileName, kNameLen) !=
             0) {
    p->composed = 2;
  }
  if (p->composed != 0) return;
  p->in = FileIdentityOf(p->inFileName, 0);
  p->out = FileIdentityOf(p->outFileName, 1);
}

// Two names of one file: equal texts, or one existing regular file.
bool SameFile(const char* aName, const FileIdentity& a, const char* bName, const FileIdentity& b) {
  if (strcmp(aName, bName) == 0) return true;
  return a.regular && b.regular && FileIdentitySame(a, b);
}

// Composes the names of every input (standard input for an empty list) and
// refuses, before any file is opened, what would overwrite an input or a
// result of the run: with several inputs two inputs that compose one output
// and an output that is another input; then, input by input, an output that
// is its own input. Opening the output truncates it, so the input would be
// destroyed before it is read; where a standard stream is involved
// (ditra < x.au >> x.au) the output would feed the input without end, and as
// with cat only a regular file counts there (a terminal may well be both).
// A name that does not fit is reported at its turn, and the inputs after it
// are not checked on their own.
int ComposeAndCheckNames(const DitraSettings& s, DitraRun* run, char* const* argv, int numInput,
                         MsgStatus* status) {
  const int numPairs = numInput > 0 ? numInput : 1;
  run->numPairs = 0;
  size_t n = static_cast<size_t>(numPairs);
  NamePair* const pairs = run->pairs = static_cast<NamePair*>(malloc(n * sizeof(NamePair)));
  run->written = static_cast<FileIdentity*>(malloc(n * sizeof(FileIdentity)));
  run->numWritten = 0;
  if (pairs == nullptr || run->written == nullptr)
    return MsgFail(status, 1, "error allocating memory");
  // Counted once they exist: a caller that goes on finds no pair to handle.
  run->numPairs = numPairs;
  for (int i = 0; i < numPairs; ++i)
    ComposePair(s, &pairs[i], numInput > 0 ? argv[s.varArgIdx[i]] : "-");

  for (int i = 0; i < numPairs && numPairs >= 2; ++i) {
    const NamePair& a = pairs[i];
    if (a.composed != 0) continue;
    for (int j = 0; j < numPairs; ++j) {
      const NamePair& b = pairs[j];
      if (j == i || b.composed != 0) continue;
      if (j > i && SameFile(a.outFileName, a.out, b.outFileName, b.out)) {
        return MsgFail(status, 1, "output file %s would be written twice (inputs %s and %s)",
                       a.outFileName, a.argument, b.argument);
      }
      if (SameFile(a.outFileName, a.out, b.inFileName, b.in)) {
        return MsgFail(status, 1, "output file %s would overwrite input file %s", a.outFileName,
                       b.inFileName);
      }
    }
  }
  for (int i = 0; i < numPairs && pairs[i].composed == 0; ++i) {
    int same = SameFileAsOutput(pairs[i].inFileName, pairs[i].outFileName);
    if (same == 2) return MsgFail(status, 1, "standard output is the input file");
    if (same == 1)
      return MsgFail(status, 1, "output file %s is the input file", pairs[i].outFileName);
  }
  return 0;
}

// Two output names of one file that only meet while the run goes on (a link
// to an earlier output that did not exist before the run, a file system that
// ignores letter case): checked just before the output is opened.
int CheckNotWritten(const DitraRun& run, const char* outFileName, MsgStatus* status) {
  if (strcmp(outFileName, "-") == 0) return 0;
  FileIdentity id = FileIdentityOf(outFileName, 1);
  for (int k = 0; k < run.numWritten; ++k) {
    if (FileIdentitySame(run.written[k], id))
      return MsgFail(status, 1, "output file %s was written before in this run", outFileName);
  }
  return 0;
}

// Records a regular output file, once it is open.
void NoteWritten(DitraRun* run, const char* outFileName) {
  if (strcmp(outFileName, "-") == 0) return;
  FileIdentity id = FileIdentityOf(outFileName, 1);
  if (id.regular) run->written[run->numWritten++] = id;
}

// The quantiser's settings, then its noise filter and dither type from
// their switches.
int SetShapingAndDither(const DitraSettings& s, DitraRun* run, MsgStatus* status) {
  Quantiser& quant = run->quant;
  NoiseFilter& filter = run->filter;
  quant.quantSteps = s.quantSteps;
  quant.gain = s.gain;
  quant.scaling = s.scaling;
  quant.scalingGiven = s.scalingGiven;
  quant.ditherOn = s.ditherOn;
  quant.ditherSeed = s.ditherSeed;
  quant.nsFactor = s.nsFactor;
  const char* const filterText = s.filterText;
  const char* const ditherTypeText = s.ditherTypeText;
  if (s.filterGiven) {
    if (quant.nsFactor != 0.0f) return MsgFail(status, 1, "-ns and -nf exclude each other");
    if (!NoiseFilterParse(filterText, &filter)) {
      return MsgFail(status, 1,
                     "noise filter \"%s\": give 1 to %d numbers separated by commas, "
                     "or e5, ie9, me9, f3, f9, f24",
                     filterText, kQuantMaxTaps);
    }
    quant.nfTaps = filter.taps;
    for (int j = 0; j < filter.taps; ++j) quant.nfCoef[j] = filter.coef[j];
  }
  if (s.ditherTypeGiven) {
    static const char* const kTypes[] = {"tpdf", "rpdf", "hp"};
    static_assert(kQuantTpdf == 0 && kQuantRpdf == 1 && kQuantHighPass == 2);
    int type = -1;
    for (int i = 0; i < 3; ++i) {
      if (strcmp(ditherTypeText, kTypes[i]) == 0) type = i;
    }
    if (type < 0)
      return MsgFail(status, 1, "unknown dither type \"%s\" (rpdf, tpdf or hp)", ditherTypeText);
    quant.ditherType = type;
    quant.ditherOn = 1;
  }
  if (quant.ditherSeed < 0) return MsgFail(status, 1, "dither seed %d < 0", quant.ditherSeed);
  return 0;
}

int ProcessFile(const char* progName, const DitraSettings& s, DitraRun* run, const NamePair& pair,
                MsgStatus* status) {
  if (pair.composed == 1)
    return MsgFail(status, 1, "composed input file name too long \"%s\"", pair.argument);
  if (pair.composed == 2) {
    return MsgFail(status, 1, "composed output file name too long \"%s\"",
                   s.outFileGiven ? s.outFileArg : pair.argument);
  }
  const int debugLevel = s.debugLevel;
  Quantiser& quant = run->quant;
  const NoiseFilter& filter = run->filter;
  const char* inFileName = pair.inFileName;
  const char* outFileName = pair.outFileName;
  const int outIsDevice = pair.outIsDevice;
  if (debugLevel != 0) {
    fprintf(stderr, "%s: quantising %s -> %s\n", progName, inFileName, outFileName);
  }

  int numChan = 0;
  float fSample = 0.0f;
  std::int64_t numSample = -1;
  if (strcmp(inFileName, "-") == 0 && MsgStdFdWasClosed(0))
    return MsgFail(status, 1, "standard input is closed");
  AuReport report = AudioProgramReport();
  AudioFile* in = AudioOpenReadStatus(inFileName, &numChan, &fSample, &numSample, &report);
  *status = AudioFatalStatus(report);
  if (status->Failed()) return status->Code();
  if (in == nullptr) return MsgFail(status, 1, "error opening input audio file %s", inFileName);
  if (numChan > kMaxChannel) {
    AudioAbandon(in);
    return MsgFail(status, 1, "more than %d channels", kMaxChannel);
  }
  if (filter.name != nullptr && fSample != static_cast<float>(filter.designRate) &&
      !run->rateWarned) {
    MsgWarning("noise filter %s is designed for %d Hz: at %.0f Hz its shape moves with the rate",
               filter.name, filter.designRate, static_cast<double>(fSample));
    run->rateWarned = true;
  }
  if (CheckNotWritten(*run, outFileName, status) != 0) {
    AudioAbandon(in);
    return status->Code();
  }
  // The output name is its format, but for a device or pipe written as named.
  AudioFile* out = AudioOpenWriteStatus(outFileName, outIsDevice ? s.outFileExt : outFileName,
                                        numChan, fSample, &report);
  *status = AudioFatalStatus(report);
  if (out == nullptr) {
    AudioAbandon(in);
    if (status->Failed()) return status->Code();
    return MsgFail(status, 1, "error opening output audio file %s", outFileName);
  }
  NoteWritten(run, outFileName);
  // From here a signal stops the run at the next block (interrupt.h).
  InterruptArm();
  // A failure reported while this file is handled ends its work early.
  const int failuresBefore = MsgFailureCount();
  if (debugLevel > 1) {
    fprintf(stderr, "numChan=%d fSample=%f numSample=%" PRId64 "\n", numChan,
            static_cast<double>(fSample), numSample);
  }

  std::int64_t bufLen = TimeToSamples(s.bufTime, fSample);
  if (bufLen <= 1) bufLen = 1;
  if (bufLen >= kMaxBufLen) bufLen = kMaxBufLen;
  if (debugLevel > 1) {
    fprintf(stderr, "bufLen=%" PRId64 " maxBufLen=%" PRId64 "\n", bufLen, kMaxBufLen);
  }

  std::int64_t numSampleIn = 0;
  float startTime = s.startTime;
  if (!(startTime > 0.0f)) {
    startTime = 0.0f;
  } else {
    std::int64_t startSample = TimeToSamples(startTime, fSample);
    for (;;) {
      if (debugLevel != 0) {
        Progress(debugLevel, "\r~%7.3f ", "~%7.3f\n", numSampleIn, fSample);
      }
      // Skipped through the audio layer's skipping (no buffer): read and
      // discarded, also from a pipe.
      std::int64_t n = AudioReadChannels(in, nullptr, Min(bufLen, startSample - numSampleIn));
      numSampleIn += n;
      if (n == 0) break;
    }
  }

  std::int64_t numSampleOut = 0;
  QuantReset(&quant, numChan);
  // A duration limits the run even when it comes to less than one sample.
  const float durTime = s.durTime;
  bool limited = durTime > 0.0f;
  std::int64_t endSample =
      limited
          ? TimeToSamples(static_cast<double>(durTime) + static_cast<double>(startTime), fSample)
          : 0;
  // The debug levels have their own progress lines.
  if (debugLevel == 0) {
    std::int64_t total = numSample;
    if (limited && (total < 0 || endSample < total)) total = endSample;
    ProgressBegin(fSample, numSampleIn, total);
  }
  for (;;) {
    if (InterruptPending() != 0) break;
    if (debugLevel != 0) {
      Progress(debugLevel, "\r%8.3f ", "%8.3f\n", numSampleIn, fSample);
    }
    std::int64_t want = bufLen;
    if (limited) want = Min(bufLen, endSample - numSampleIn);
    if (want < 0) want = 0;
    std::int64_t n = AudioReadChannels(in, chanBuf, want);
    numSampleIn += n;
    if (n >= 1) QuantBlock(&quant, chanBuf, numChan, n);
    AudioWriteChannels(out, chanBuf, n);
    numSampleOut += n;
    if (n == 0 || MsgFailureCount() != failuresBefore) break;
    ProgressUpdate(numSampleIn);
  }
  ProgressEnd();
  // Stopped by a signal: at a block boundary, or inside a read that waited.
  const bool cut = InterruptPending() != 0;

  AudioClose(in);
  AudioClose(out);
  InterruptDisarm();
  if (cut) {
    // The inputs behind this one are not begun.
    if (strcmp(outFileName, "-") == 0)
      MsgLine("interrupted by %s: standard output is incomplete", InterruptName());
    else
      MsgLine("interrupted by %s: output %s is incomplete", InterruptName(), outFileName);
  }
  // A signal after the last block ends the run too, the output complete.
  InterruptRaise();
  if (debugLevel != 0 && debugLevel <= 2) {
    fprintf(stderr, " \n");
    fflush(stderr);
  }
  if (debugLevel > 1) {
    fprintf(stderr, "in: %" PRId64 " samples (%.3f sec)   out: %" PRId64 " samples (%.3f sec)\n",
            numSampleIn, static_cast<double>(numSampleIn) / fSample, numSampleOut,
            static_cast<double>(numSampleOut) / fSample);
  }
  QuantFinish(&quant);
  return 0;
}

// The quantiser, the names and the files of a run. Returns 0, or the code
// of a fatal error in *status.
int ProcessFiles(const char* progName, const DitraSettings& s, DitraRun* run, char* const* argv,
                 int numInput, MsgStatus* status) {
  if (SetShapingAndDither(s, run, status) != 0) return status->Code();
  run->quant.debugLevel = s.debugLevel;
  *status = QuantTryInit(&run->quant);
  if (status->Failed()) return status->Code();
  if (ComposeAndCheckNames(s, run, argv, numInput, status) != 0) return status->Code();
  for (int i = 0; i < run->numPairs; ++i) {
    if (ProcessFile(progName, s, run, run->pairs[i], status) != 0) return status->Code();
  }
  return 0;
}

}  // namespace

int DitraTryMain(int argc, char** argv, MsgStatus* status) {
  *status = MsgStatus();
  MsgEnsureStdFds();
  // A run starts from the initial settings.
  settings = DitraSettings{};
  DitraSettings& s = settings;
  static char noProgName[] = "<no program name>";
  char* progName = noProgName;
  if (CmdLineTakeSwitch(&argc, argv, kDitraSwitches, kProgressOffSwitch) != 0) ProgressEnable(0);
  CmdLineInit(0);
  int result = CmdLineTryEval(argc, argv, kDitraArgs, kDitraSwitches, 1, &progName, status);
  if (result < 0) return status->Code();
  if (result == 1 || result == kCmdLineLongHelp) {
    // -h on standard error with status 1; --help on standard output.
    FILE* stream = result == 1 ? stderr : stdout;
    fprintf(stream, "%s: %s\n%s\n", progName, kBanner, kRevision);
    CmdLineUsageLines(progName, kDitraArgs, kDitraSwitches, kProgressUsageLine, stream);
    return result == 1 ? 1 : 0;
  }
  if (result == kCmdLineVersion) {
    CmdLineVersion(progName, stdout);
    return 0;
  }
  if (result != 0) return MsgFail(status, 1, "command line error (\"-h\" for help)");
  if (s.outFileGiven && s.outFileArg[0] == '\0')
    return MsgFail(status, 1, "output file name is empty");

  if (!s.pathGiven) s.audioPath = getenv("DITRAPATH");
  const int debugLevel = s.debugLevel;
  if (debugLevel != 0) fprintf(stderr, "%s: %s\n", progName, kBanner);
  if (debugLevel > 1) fprintf(stderr, "%s\n", kRevision);

  for (float*& buf : chanBuf) {
    buf = static_cast<float*>(malloc(kMaxBufLen * sizeof(float)));
    if (buf == nullptr) return MsgFail(status, 1, "error allocating memory");
  }

  if (!s.formatGiven) {
    s.formatString = getenv("RAWAUDIOFILE");
    if (s.formatString == nullptr) s.formatString = kDefaultFormat;
  }
  AudioInit(s.formatString, 0, s.audioDebugLevel);

  int numInput = 0;
  while (s.varArgIdx[numInput] != -1) ++numInput;
  if (numInput >= 2) {
    if (s.outFileGiven) return MsgFail(status, 1, "max one input file allowed when using -o");
    for (int i = 0; i < numInput; ++i) {
      if (strcmp(argv[s.varArgIdx[i]], "-") == 0) {
        return MsgFail(status, 1, "max one input file allowed when using \"-\"");
      }
    }
  }

  // All of the run starts at zero but the quantiser's work space, which
  // holds nothing between calls: left untouched, its pages stay out of
  // memory in a run that draws no dither.
  DitraRun run;
  std::memset(static_cast<void*>(&run.quant), 0, offsetof(Quantiser, ditherValues));
  run.filter = NoiseFilter{};
  run.rateWarned = false;
  run.pairs = nullptr;
  run.numPairs = 0;
  run.written = nullptr;
  run.numWritten = 0;
  const int failed = ProcessFiles(progName, s, &run, argv, numInput, status);
  free(run.pairs);
  free(run.written);
  if (failed != 0) return failed;

  CmdLineEvalFree(kDitraArgs);
  if (debugLevel != 0) fprintf(stderr, "%s: finished\n", progName);
  return MsgExitStatus();
}

int DitraMain(int argc, char** argv) {
  MsgStatus status;
  int exitStatus = DitraTryMain(argc, argv, &status);
  MsgExitOn(status);
  return exitStatus;
}
