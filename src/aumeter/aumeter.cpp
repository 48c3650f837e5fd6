// aumeter: reads AU files (or standard input) block by block and reports per
// channel the statistics of the samples, with -r the error against a
// reference read in step, with -b 1 third-octave band levels from a multirate
// spectrum, and with -of csv the spectrum itself. Memory is fixed by the
// channel count and the FFT length, whatever the length of the input.
#include "aumeter.h"

#include <sched.h>

#include <barrier>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "analyses.h"
#include "audiofile.h"
#include "aweight.h"
#include "bank.h"
#include "interrupt.h"
#include "msg.h"
#include "progress.h"
#include "report.h"
#include "stats.h"
#include "vectorlevel.h"
#include "welch.h"

namespace {

const char kBanner[] = "statistics, error and third-octave bands of AU files";

constexpr int kMaxChannel = kMeterMaxChannel;
constexpr long kBlock = 16384;  // frames per read
constexpr int kMaxThread = 8;   // threads (with the main one) that measure channels

// The program's settings. The command-line tables point into the one
// instance.
struct AumeterSettings {
  const char* refArg = nullptr;
  int refGiven = 0;
  int quantSteps = 0;
  int bandsOn = 0;
  int fftLength = 0;
  const char* outFormat = nullptr;
  AnalysisSettings analysis{};  // -t -tb -l -H -w; each file's analyses add -n and -q
  int* varArgIdx = nullptr;     // the input file arguments
};

AumeterSettings settings;

// The input names, taken from the argument list before it is released.
char* inputNames[4096];

enum class Format { kText, kJson, kCsv };

// Sample blocks of the file, the reference and their difference.
float fileStore[kMaxChannel][kBlock];
float refStore[kMaxChannel][kBlock];
float errStore[kMaxChannel][kBlock];
float* fileBuf[kMaxChannel];
float* refBuf[kMaxChannel];
float* errBuf[kMaxChannel];

ChannelReport channelReports[kMaxChannel];
Band bands[kMaxBands];

// The per-channel measurements of one block: the A weighting of the
// signal, that of the error, and the spectrum or the bands of the error (or
// of the signal without a reference). Each part of each channel has its own
// state, so that the parts run on threads of their own, and each runs the
// same operations in the same order whatever the thread: the figures do
// not depend on the thread count.
struct ChannelWork {
  const AWeightCoeffs* coeffs;
  AWeightState* signal;
  AWeightState* error;
  Welch* welch;     // null without a spectrum
  BandBank* bank;   // null without bands
  StatsAcc* stats;  // the signal's statistics, taken with its A weighting; null: taken before
  int numChannel;
  // The parts that have work, in order.
  int parts[3];
  int numParts;
  // The block: n frames of the file, the first `both` also of the
  // reference (0 without one).
  std::int64_t n;
  std::int64_t both;
  bool withRef;
  // The threads that run the parts (0 = the main one).
  int threads;
  bool quit;
};

// The three parts of a channel's work: its own state each.
constexpr int kParts = 3;

void RunPart(const ChannelWork& w, int c, int part) {
  const float* in = w.withRef ? errBuf[c] : fileBuf[c];
  const long len = w.withRef ? w.both : w.n;
  switch (part) {
    case 0: {
      if (w.stats != nullptr) StatsAdd(&w.stats[c], fileBuf[c], w.n);
      AWeightState* st[1] = {&w.signal[c]};
      const float* x[1] = {fileBuf[c]};
      AWeightBlocks(w.coeffs, st, x, 1, w.n);
      break;
    }
    case 1:
      if (w.withRef) {
        AWeightState* st[1] = {&w.error[c]};
        AWeightBlocks(w.coeffs, st, &in, 1, len);
      }
      break;
    default:
      if (w.welch != nullptr) WelchAdd(&w.welch[c], &in, len);
      if (w.bank != nullptr) BankAdd(&w.bank[c], &in, len);
  }
}

void RunChannel(const ChannelWork& w, int c) {
  for (int part = 0; part < kParts; ++part) RunPart(w, c, part);
}

// The k-th part with work of channel c is task c * numParts + k, run by
// thread task % threads.
void RunThreadChannels(const ChannelWork& w, int thread) {
  for (int task = thread; task < w.numChannel * w.numParts; task += w.threads) {
    RunPart(w, task / w.numParts, w.parts[task % w.numParts]);
  }
}

// Worker threads that run their channels of each block between two
// barrier phases: one where the main thread has set the block up, one
// where all are done.
class Workers {
 public:
  // Starts threads - 1 workers; where the system refuses one (or the
  // memory for the barrier) all run on the main thread.
  Workers(ChannelWork* work, int threads) : work_(work) {
    work->threads = 1;
    work->quit = false;
    if (threads <= 1) return;
    try {
      sync_.emplace(threads);
    } catch (const std::exception&) {
      return;
    }
    work->threads = threads;
    int started = 1;
    try {
      for (; started < threads; ++started) {
        thread_[started] = std::thread(&Workers::Loop, this, started);
      }
    } catch (const std::exception&) {
      for (int k = started; k < threads; ++k) sync_->arrive_and_drop();
      Stop(started);
      work->threads = 1;
      return;
    }
    running_ = threads;
  }
  ~Workers() {
    if (running_ > 1) Stop(running_);
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void RunBlock() {
    if (running_ <= 1) {
      RunThreadChannels(*work_, 0);
      return;
    }
    sync_->arrive_and_wait();
    RunThreadChannels(*work_, 0);
    sync_->arrive_and_wait();
  }

 private:
  void Loop(int thread) {
    for (;;) {
      sync_->arrive_and_wait();
      if (work_->quit) return;
      RunThreadChannels(*work_, thread);
      sync_->arrive_and_wait();
    }
  }
  void Stop(int started) {
    work_->quit = true;
    sync_->arrive_and_wait();
    for (int k = 1; k < started; ++k) thread_[k].join();
  }

  ChannelWork* work_;
  std::optional<std::barrier<>> sync_;
  std::thread thread_[kMaxThread];
  int running_ = 1;
};

// The processors this process may run on (its affinity mask, as taskset
// sets it), or 0 when unknown.
unsigned Cores() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::thread::hardware_concurrency();
}

// A sum of doubles with Neumaier's compensation.
class CompensatedSum {
 public:
  void Add(double v) {
    double t = sum_ + v;
    if (std::fabs(sum_) >= std::fabs(v)) {
      carry_ += (sum_ - t) + v;
    } else {
      carry_ += (v - t) + sum_;
    }
    sum_ = t;
  }
  double Value() const { return sum_ + carry_; }

 private:
  double sum_ = 0.0;
  double carry_ = 0.0;
};

// The spectra and band banks of one file's channels, released with it.
class ChannelSpectra {
 public:
  // At least one record each: the report looks at the first channel's.
  ChannelSpectra(int numChannel, bool wantSpectrum, bool wantBands)
      : numChannel_(numChannel > 1 ? numChannel : 1),
        welch_(wantSpectrum ? new (std::nothrow) Welch[static_cast<size_t>(numChannel_)]()
                            : nullptr),
        bank_(wantBands ? new (std::nothrow) BandBank[static_cast<size_t>(numChannel_)]()
                        : nullptr),
        allocated_((welch_ != nullptr || !wantSpectrum) && (bank_ != nullptr || !wantBands)) {}
  ~ChannelSpectra() {
    for (int c = 0; c < numChannel_; ++c) {
      if (welch_ != nullptr) WelchFree(&welch_[c]);
      if (bank_ != nullptr) BankFree(&bank_[c]);
    }
  }
  ChannelSpectra(const ChannelSpectra&) = delete;
  ChannelSpectra& operator=(const ChannelSpectra&) = delete;

  // One record per channel, or null when not wanted.
  Welch* welch() const { return welch_.get(); }
  BandBank* bank() const { return bank_.get(); }
  // False when the memory for them was refused.
  bool Allocated() const { return allocated_; }

 private:
  int numChannel_;
  std::unique_ptr<Welch[]> welch_;
  std::unique_ptr<BandBank[]> bank_;
  bool allocated_;
};

// The audio layer's warnings, printed and counted as its named operations
// print and count them.
void PrintAudioWarning(void*, const char* text, int failure) {
  MsgWarning("%s", text);
  if (failure) MsgNoteFailure();
}

// AudioOpenRead with the audio layer's fatal conditions (no memory) handed
// back in *status instead of ending the process.
AudioFile* OpenInput(const char* name, int* numChannel, float* fSample, std::int64_t* numSample,
                     MsgStatus* status) {
  AuReport report = {};
  report.warning = PrintAudioWarning;
  AudioFile* file = AudioOpenReadStatus(name, numChannel, fSample, numSample, &report);
  if (report.status == kAuFatal) *status = MsgStatus::Fail(report.exitCode, "%s", report.fatalText);
  return file;
}

// What ProcessFile tells its caller besides a fatal error.
enum class FileResult { kDone, kOutputFailed };

// Measures one file and writes its report. A report that cannot be written
// ends the run at once, with the library's final line naming standard output
// and the system's error text (kOutputFailed). A fatal error comes back in
// *status.
FileResult ProcessFile(const AumeterSettings& s, const char* name, Format format, bool first,
                       MsgStatus* status) {
  const char* const refArg = s.refArg;
  const int quantSteps = s.quantSteps;
  const int bandsOn = s.bandsOn;
  const int fftLength = s.fftLength;
  AnalysisSettings analysis = s.analysis;
  analysis.fftLength = fftLength;
  analysis.quantSteps = quantSteps;
  int numChannel = 0;
  float fSample = 0.0f;
  std::int64_t numSample = -1;
  AudioFile* in = OpenInput(name, &numChannel, &fSample, &numSample, status);
  if (status->Failed()) return FileResult::kDone;
  if (in == nullptr) {
    *status = MsgStatus::Fail(1, "error opening input audio file %s", name);
    return FileResult::kDone;
  }
  if (numChannel > kMaxChannel) {
    AudioClose(in);
    *status = MsgStatus::Fail(1, "%s: more than %d channels", name, kMaxChannel);
    return FileResult::kDone;
  }
  AudioFile* ref = nullptr;
  if (s.refGiven) {
    int refChannel = 0;
    float refSample = 0.0f;
    std::int64_t refSamples = -1;
    ref = OpenInput(refArg, &refChannel, &refSample, &refSamples, status);
    if (status->Failed()) {
      AudioClose(in);
      return FileResult::kDone;
    }
    if (ref == nullptr) {
      AudioClose(in);
      *status = MsgStatus::Fail(1, "error opening reference audio file %s", refArg);
      return FileResult::kDone;
    }
    if (refChannel != numChannel) {
      AudioClose(in);
      AudioClose(ref);
      *status = MsgStatus::Fail(1, "%s has %d channel%s, the reference %s has %d", name, numChannel,
                                numChannel == 1 ? "" : "s", refArg, refChannel);
      return FileResult::kDone;
    }
    if (!(refSample == fSample)) {
      AudioClose(in);
      AudioClose(ref);
      *status =
          MsgStatus::Fail(1, "%s has %.10g Hz, the reference %s has %.10g Hz", name,
                          static_cast<double>(fSample), refArg, static_cast<double>(refSample));
      return FileResult::kDone;
    }
  }
  const double rate = fSample;
  const bool csvTable = format == Format::kCsv && AnalysisCsvTable(&analysis);
  const bool wantSpectrum = !bandsOn && format == Format::kCsv && !csvTable;

  StatsAcc stats[kMaxChannel];
  ErrorAcc errors[kMaxChannel];
  // A weighting of the signal and of the error of each channel; the two
  // streams of a channel run side by side.
  static AWeightState aState[kMaxChannel];
  static AWeightState sState[kMaxChannel];
  static AWeightCoeffs aCoeffs;
  AWeightDesign(rate, &aCoeffs);
  for (int c = 0; c < numChannel; ++c) {
    StatsReset(&stats[c]);
    ErrorReset(&errors[c]);
    AWeightReset(&aState[c]);
    AWeightReset(&sState[c]);
  }
  ChannelSpectra spectra(numChannel, wantSpectrum, bandsOn != 0);
  if (!spectra.Allocated()) {
    AudioClose(in);
    if (ref != nullptr) AudioClose(ref);
    *status = MsgStatus::Fail(1, "error allocating memory");
    return FileResult::kDone;
  }
  Welch* const welch = spectra.welch();
  BandBank* const bank = spectra.bank();
  const int numBands = bandsOn ? BandsFor(rate, bands) : 0;
  bool initialised = true;
  for (int c = 0; c < numChannel && initialised; ++c) {
    if (wantSpectrum) initialised = WelchInit(&welch[c], fftLength, 1);
    if (bandsOn && initialised) initialised = BankInit(&bank[c], rate, 1, bands, numBands);
  }
  if (!initialised) {
    AudioClose(in);
    if (ref != nullptr) AudioClose(ref);
    *status = MsgStatus::Fail(1, "error allocating memory");
    return FileResult::kDone;
  }

  ChannelWork work{};
  work.coeffs = &aCoeffs;
  work.signal = sState;
  work.error = aState;
  work.welch = wantSpectrum ? welch : nullptr;
  work.bank = bandsOn ? bank : nullptr;
  work.stats = ref == nullptr ? stats : nullptr;
  work.numChannel = numChannel;
  work.parts[work.numParts++] = 0;
  if (ref != nullptr) work.parts[work.numParts++] = 1;
  if (work.welch != nullptr || work.bank != nullptr) work.parts[work.numParts++] = 2;
  VectorLevelInUse();  // chosen here, before any worker asks
  const unsigned cores = Cores();
  const int tasks = numChannel * work.numParts;
  int threads = tasks < kMaxThread ? tasks : kMaxThread;
  if (cores != 0 && static_cast<unsigned>(threads) > cores) threads = static_cast<int>(cores);
  Workers workers(&work, threads < 1 ? 1 : threads);
  *status = AnalysisBegin(&analysis, name, rate, numChannel, ref != nullptr);
  if (status->Failed()) {
    AnalysisEnd();
    AudioClose(in);
    if (ref != nullptr) AudioClose(ref);
    return FileResult::kDone;
  }

  std::int64_t frames = 0;
  std::int64_t refFrames = 0;
  std::int64_t common = 0;
  bool refDone = ref == nullptr;  // the reference has reached its end
  // From here a signal stops the measurement at the next block.
  InterruptArm();
  ProgressBegin(rate, 0, numSample);
  for (;;) {
    std::int64_t n = AudioReadChannels(in, fileBuf, kBlock);
    work.n = n;
    work.both = 0;
    work.withRef = !refDone;
    if (!refDone) {
      std::int64_t m = AudioReadChannels(ref, refBuf, kBlock);
      refFrames += m;
      if (m < kBlock) refDone = true;
      std::int64_t both = n < m ? n : m;
      common += both;
      work.both = both;
      for (int c = 0; c < numChannel; ++c) {
        StatsErrorAdd(&stats[c], &errors[c], fileBuf[c], refBuf[c], errBuf[c], both);
        StatsAdd(&stats[c], fileBuf[c] + both, n - both);
      }
      *status = AnalysisAdd(fileBuf, refBuf, errBuf, n, both);
    } else {
      *status = AnalysisAdd(fileBuf, refBuf, errBuf, n, 0);
      if (work.stats == nullptr) {
        for (int c = 0; c < numChannel; ++c) StatsAdd(&stats[c], fileBuf[c], n);
      }
    }
    // The levels over time could not be written: the file ends here.
    if (status->Failed()) {
      AnalysisEnd();
      AudioClose(in);
      if (ref != nullptr) AudioClose(ref);
      InterruptDisarm();
      return FileResult::kDone;
    }
    // After the end of a shorter reference the file alone: no spectrum
    // of the error any more.
    if (ref != nullptr && !work.withRef) {
      ChannelWork rest = work;
      rest.welch = nullptr;
      rest.bank = nullptr;
      for (int c = 0; c < numChannel; ++c) RunChannel(rest, c);
    } else {
      workers.RunBlock();
    }
    frames += n;
    if (n < kBlock || InterruptPending() != 0) break;
    ProgressUpdate(frames);
  }
  ProgressEnd();
  // The rest of a longer reference is only counted.
  while (!refDone) {
    std::int64_t m = AudioReadChannels(ref, refBuf, kBlock);
    refFrames += m;
    if (m < kBlock) refDone = true;
  }
  AudioClose(in);
  if (ref != nullptr) AudioClose(ref);
  InterruptDisarm();
  if (InterruptPending() != 0) {
    // No report: a part of the file would pass for the whole.
    if (std::strcmp(name, "-") == 0)
      MsgLine("interrupted by %s: the measurement of standard input is incomplete",
              InterruptName());
    else
      MsgLine("interrupted by %s: the measurement of %s is incomplete", InterruptName(), name);
    InterruptRaise();
  }
  if (ref != nullptr && refFrames != frames) {
    MsgWarning("%s has %" PRId64 " frames, the reference %s has %" PRId64
               ": the error covers the first %" PRId64,
               name, frames, refArg, refFrames, common);
  }

  *status = AnalysisFinish();
  if (status->Failed()) {
    AnalysisEnd();
    return FileResult::kDone;
  }
  const double step = quantSteps != 0 ? 65536.0 / quantSteps : 0.0;
  const double rounding = step * step / 12.0;
  FileReport report{};
  report.file = name;
  report.ref = ref != nullptr ? refArg : nullptr;
  report.rate = rate;
  report.channels = numChannel;
  report.frames = frames;
  report.errorFrames = common;
  report.quantSteps = quantSteps;
  report.fftLength = fftLength;
  report.withBands = bandsOn;
  report.csvHeader = first;
  report.bands = bands;
  report.ch = channelReports;
  report.spectrum = wantSpectrum ? welch : nullptr;
  report.analyses = 1;
  if (wantSpectrum && welch[0].frames == 0) {
    MsgWarning("%s: shorter than one FFT length (%d frames): no spectrum", name, fftLength);
  }
  if (bandsOn && BankFrames(&bank[0]) == 0) {
    report.bandsShort = 1;
    MsgWarning("%s: shorter than one FFT length (%d frames): no bands", name, kBankLength);
  }
  report.numBands = bandsOn && !report.bandsShort ? numBands : 0;
  for (int c = 0; c < numChannel; ++c) {
    ChannelReport& ch = channelReports[c];
    ch.stats = StatsFinish(&stats[c]);
    ch.error = ErrorFinish(&errors[c]);
    ch.aWeightedDbfs = PowerDbfs(AWeightPower(&aCoeffs, &aState[c]));
    ch.signalAWeightedDbfs = PowerDbfs(AWeightPower(&aCoeffs, &sState[c]));
    ch.reRoundingDb = 10.0 * std::log10(ch.error.power / rounding);
    ch.residualReRoundingDb = 10.0 * std::log10(ch.error.residualPower / rounding);
    for (int k = 0; k < report.numBands; ++k) {
      const double p = BankBandPower(&bank[c], 0, bands, k);
      // A band whose level has no complete frame yet is not reported.
      if (std::isnan(p)) bands[k].held = 0;
      ch.bandDb[k] = SpectrumDbfs(p);
      ch.bandReRoundingDb[k] =
          std::isnan(ch.bandDb[k])
              ? ch.bandDb[k]
              : 10.0 * std::log10(p / (rounding * BandWhiteShare(rate, &bands[k])));
    }
  }
  switch (format) {
    case Format::kText:
      ReportText(stdout, &report);
      break;
    case Format::kJson:
      ReportJson(stdout, &report);
      break;
    case Format::kCsv:
      if (csvTable) {
        AnalysisCsv(stdout, first);
      } else {
        ReportCsv(stdout, &report);
      }
      break;
  }
  AnalysisEnd();
  if (MsgFlushStdout() != 0) {
    MsgExitStatus();
    return FileResult::kOutputFailed;
  }
  return FileResult::kDone;
}

}  // namespace

const CmdLineSwitchDesc kAumeterSwitches[] = {
    {"h", nullptr, nullptr, nullptr, nullptr, "print help"},
    {"r", &settings.refArg, "%s", nullptr, &settings.refGiven,
     "reference file (- = stdin): error = file - reference"},
    {"q", &settings.quantSteps, "%d", "0", nullptr,
     "num quantiser steps of the rounding-noise reference\n(0 = none)"},
    {"b", &settings.bandsOn, "%d", "0", nullptr, "third-octave bands (0=off 1=on)"},
    {"n", &settings.fftLength, "%d", "8192", nullptr, "FFT length (power of two, 256..65536)"},
    {"t", &settings.analysis.sine, "%d", "0", nullptr, "sine analysis (0=off 1=on)"},
    {"tb", &settings.analysis.sineBandHz, "%lf", "0", nullptr,
     "upper band edge [Hz] of THD+N and SINAD\n(0 = half the rate)"},
    {"l", &settings.analysis.loudness, "%d", "0", nullptr, "loudness and true peak (0=off 1=on)"},
    {"H", &settings.analysis.histograms, "%d", "0", nullptr,
     "histograms of samples and error (0=off 1=on)"},
    {"w", &settings.analysis.blockSeconds, "%lf", "0", nullptr,
     "levels over time: block length [sec]\n(0 = off)"},
    {"of", &settings.outFormat, "%s", "text", nullptr, "output format (text, json, csv)"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const CmdLineArgDesc kAumeterArgs[] = {
    {&settings.varArgIdx, nullptr, "<input files (- = stdin) (dflt: -)>"},
    {nullptr, nullptr, nullptr},
};

int AumeterTryMain(int argc, char** argv, MsgStatus* status) {
  *status = MsgStatus();
  static char noProgName[] = "<no program name>";
  char* progName = noProgName;
  // A run starts from the initial settings.
  settings = AumeterSettings{};
  const AumeterSettings& s = settings;
  if (CmdLineTakeSwitch(&argc, argv, kAumeterSwitches, kProgressOffSwitch) != 0) ProgressEnable(0);
  CmdLineInit(0);
  int result = CmdLineTryEval(argc, argv, kAumeterArgs, kAumeterSwitches, 1, &progName, status);
  if (result < 0) return status->Code();
  if (result == 1 || result == kCmdLineLongHelp) {
    // -h on standard error with status 1; --help on standard output.
    FILE* stream = result == 1 ? stderr : stdout;
    std::fprintf(stream, "%s: aumeter V%s: %s\n", progName, kAumeterVersion, kBanner);
    CmdLineUsageLines(progName, kAumeterArgs, kAumeterSwitches, kProgressUsageLine, stream);
    return result == 1 ? 1 : 0;
  }
  if (result == kCmdLineVersion) {
    CmdLineVersion(progName, stdout);
    return 0;
  }
  if (result != 0) return MsgFail(status, 1, "command line error (\"-h\" for help)");

  Format format;
  if (std::strcmp(s.outFormat, "text") == 0) {
    format = Format::kText;
  } else if (std::strcmp(s.outFormat, "json") == 0) {
    format = Format::kJson;
  } else if (std::strcmp(s.outFormat, "csv") == 0) {
    format = Format::kCsv;
  } else {
    CmdLineEvalFree(kAumeterArgs);
    return MsgFail(status, 1, "unknown output format \"%s\" (text, json or csv)", s.outFormat);
  }
  char problemText[128];
  const char* problem = nullptr;
  if (!WelchLengthValid(s.fftLength)) {
    std::snprintf(problemText, sizeof problemText,
                  "FFT length %d not a power of two from 256 to 65536", s.fftLength);
    problem = problemText;
  } else if (s.bandsOn != 0 && s.bandsOn != 1) {
    problem = "bands switch not 0 or 1";
  } else if (s.quantSteps != 0 && s.quantSteps < 2) {
    problem = "quantSteps < 2";
  } else {
    problem = AnalysisSettingsProblem(&s.analysis, format == Format::kCsv);
  }
  int numInput = 0;
  int numStdin = s.refGiven && std::strcmp(s.refArg, "-") == 0;
  while (s.varArgIdx[numInput] != -1) {
    numStdin += std::strcmp(argv[s.varArgIdx[numInput]], "-") == 0;
    ++numInput;
  }
  if (numInput == 0) ++numStdin;
  if (problem == nullptr && numStdin > 1) problem = "standard input named more than once";
  if (problem == nullptr && numStdin > 0 && MsgStdFdWasClosed(0)) {
    problem = "standard input is closed";
  }
  if (problem == nullptr && s.refGiven && numInput > 1 && std::strcmp(s.refArg, "-") == 0) {
    problem = "a reference on standard input allows one file only";
  }
  if (problem != nullptr) {
    CmdLineEvalFree(kAumeterArgs);
    return MsgFail(status, 1, "%s", problem);
  }
  // The rounding noise is a reference for the error and the bands, and for
  // the CSV spectrum.
  if (s.quantSteps != 0 && !s.refGiven && !s.bandsOn && format != Format::kCsv) {
    MsgWarning("-q %d has no effect without -r or -b", s.quantSteps);
  }

  for (int i = 0; i < numInput; ++i) inputNames[i] = argv[s.varArgIdx[i]];
  CmdLineEvalFree(kAumeterArgs);
  for (int c = 0; c < kMaxChannel; ++c) {
    fileBuf[c] = fileStore[c];
    refBuf[c] = refStore[c];
    errBuf[c] = errStore[c];
  }
  AudioInit(nullptr, 0, 0);
  static char stdinName[] = "-";
  for (int i = 0; i < (numInput > 0 ? numInput : 1); ++i) {
    const char* name = numInput > 0 ? inputNames[i] : stdinName;
    FileResult done = ProcessFile(s, name, format, i == 0, status);
    if (status->Failed()) return status->Code();
    if (done == FileResult::kOutputFailed) return 1;
  }
  // Also 1 after a read error, which the stream layer reported and counted.
  return MsgExitStatus();
}

int AumeterMain(int argc, char** argv) {
  MsgStatus status;
  int exitStatus = AumeterTryMain(argc, argv, &status);
  MsgExitOn(status);
  return exitStatus;
}
