#include "audiofile.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audiofile_vector.h"
#include "aureport.h"
#include "austream.h"
#include "vectorlevel.h"

// One open file; the record behind the opaque handle of audiofile.h.
struct AudioFile {
  AuStream* auStream;
  int numChannel;
  std::int64_t numSample;      // input: samples per channel, -1 unknown; output: -1
  std::int64_t currentSample;  // position in samples per channel; negative before start
  int writeMode;               // 0 input, 1 output
  std::int64_t numClipped;     // output values clipped so far
};

namespace {

int audioDebugLevel = 0;

// Every transfer, of any length, goes through this array in pieces.
constexpr std::int64_t kAudioScratchSize = 16384;
alignas(64) short audioScratch[kAudioScratchSize];

const char* const kAudioSuffixes[] = {"au", "snd"};

std::int64_t AudioMulSat(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  return r;
}

std::int64_t AudioAddSat(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b < 0 ? INT64_MIN : INT64_MAX;
  return r;
}

// Values of a request before the start of the file: numChannel times the
// distance of a negative position from 0, at most total.
std::int64_t AudioValuesBeforeStart(std::int64_t currentSample, int numChannel,
                                    std::int64_t total) {
  if (currentSample >= 0 || total <= 0) return 0;
  std::int64_t frames = currentSample == INT64_MIN ? INT64_MAX : -currentSample;
  std::int64_t values = AudioMulSat(numChannel, frames);
  return values < total ? values : total;
}

// Rounds by +32768.5 and truncation, and clips to 16 bits. The comparisons
// are made in double, so no value out of the int range is ever converted.
// NaN gives 0 and counts as clipped.
inline int AudioConvertOne(float value, short* dst) {
  double d = static_cast<double>(value) + 32768.5;
  if (d > -1.0 && d < 65536.0) {
    *dst = static_cast<short>(static_cast<int>(d) - 32768);
    return 0;
  }
  *dst = static_cast<short>(d >= 65536.0 ? 32767 : (d <= -1.0 ? -32768 : 0));
  return 1;
}

// The vector routine of a level, or null for the plain loop.
AudioConvertRoutine AudioConvertRoutineOf(VectorLevel level) {
#if defined(PCM_VECTOR)
  switch (level) {
    case kVectorAvx2:
      return AudioConvertAvx2;
    case kVectorSse2:
      return AudioConvertSse2;
    case kVectorPlain:
      break;
  }
#else
  (void)level;
#endif
  return nullptr;
}

// Converts a run of n values at the level in use; returns the number clipped.
int AudioConvertRun(const float* src, short* dst, std::int64_t n) {
  int clipped = 0;
  AudioConvertRoutine convert = AudioConvertRoutineOf(VectorLevelInUse());
  std::int64_t k = convert != nullptr ? convert(src, dst, n, &clipped) : 0;
  for (; k < n; ++k) clipped += AudioConvertOne(src[k], dst + k);
  return clipped;
}

// One channel's values of a piece, before they are interleaved (two lanes
// for stereo).
alignas(64) short audioLane[kAudioScratchSize];
alignas(64) short audioLane2[kAudioScratchSize / 2];

// Where channel c lies in a piece of n values that starts at value p of the
// request: its first value is value first of the piece, at frame frame of
// the channel, and every numChannel-th value after it is the channel's next
// one, count in all. For numChannel up to the piece size.
struct AudioLane {
  std::int64_t first;
  std::int64_t frame;
  std::int64_t count;
};

AudioLane AudioLaneOf(int numChannel, std::int64_t p, std::int64_t n, int c) {
  std::int64_t c0 = p % numChannel;
  AudioLane lane;
  lane.first = c >= c0 ? c - c0 : c - c0 + numChannel;
  lane.frame = p / numChannel + (c >= c0 ? 0 : 1);
  lane.count = lane.first < n ? (n - 1 - lane.first) / numChannel + 1 : 0;
  return lane;
}

// Converts the values p to p + n - 1 of the request into the scratch array;
// returns the number clipped.
std::int64_t AudioFillScratch(int numChannel, int interleaved, const float* const* buf,
                              std::int64_t p, std::int64_t n) {
  std::int64_t clipped = 0;
  if (interleaved || numChannel == 1) {
    clipped += AudioConvertRun(buf[0] + p, audioScratch, n);
  } else if (numChannel == 2 && p % 2 == 0 && n % 2 == 0) {
    std::int64_t frame0 = p / 2;
    std::int64_t frames = n / 2;
    clipped += AudioConvertRun(buf[0] + frame0, audioLane, frames);
    clipped += AudioConvertRun(buf[1] + frame0, audioLane2, frames);
    for (std::int64_t j = 0; j < frames; ++j) {
      audioScratch[2 * j] = audioLane[j];
      audioScratch[2 * j + 1] = audioLane2[j];
    }
  } else if (numChannel <= kAudioScratchSize) {
    for (int c = 0; c < numChannel; ++c) {
      AudioLane lane = AudioLaneOf(numChannel, p, n, c);
      clipped += AudioConvertRun(buf[c] + lane.frame, audioLane, lane.count);
      short* dst = audioScratch + lane.first;
      for (std::int64_t j = 0; j < lane.count; ++j) dst[j * numChannel] = audioLane[j];
    }
  } else {
    // More channels than a piece holds: value by value.
    std::int64_t frame = p / numChannel;
    int c = static_cast<int>(p % numChannel);
    for (std::int64_t k = 0; k < n; ++k) {
      clipped += AudioConvertOne(buf[c][frame], &audioScratch[k]);
      if (++c == numChannel) {
        c = 0;
        ++frame;
      }
    }
  }
  return clipped;
}

// Plain loops the compiler vectorises, built for the baseline and, on
// processors that have it, for AVX2 (a 16-bit value converts to float
// exactly: the same values at every level).
VECTOR_INLINE void AudioStoreScratchLoop(int numChannel, int interleaved, float* const* buf,
                                         std::int64_t p, std::int64_t r) {
  if (interleaved) {
    float* dst = buf[0] + p;
    for (std::int64_t k = 0; k < r; ++k) dst[k] = audioScratch[k];
  } else if (numChannel == 2 && p % 2 == 0 && r % 2 == 0) {
    float* left = buf[0] + p / 2;
    float* right = buf[1] + p / 2;
    for (std::int64_t j = 0; j < r / 2; ++j) {
      left[j] = audioScratch[2 * j];
      right[j] = audioScratch[2 * j + 1];
    }
  } else if (numChannel <= kAudioScratchSize) {
    for (int c = 0; c < numChannel; ++c) {
      AudioLane lane = AudioLaneOf(numChannel, p, r, c);
      float* dst = buf[c] + lane.frame;
      const short* src = audioScratch + lane.first;
      for (std::int64_t j = 0; j < lane.count; ++j) dst[j] = src[j * numChannel];
    }
  } else {
    std::int64_t frame = p / numChannel;
    int c = static_cast<int>(p % numChannel);
    for (std::int64_t k = 0; k < r; ++k) {
      buf[c][frame] = audioScratch[k];
      if (++c == numChannel) {
        c = 0;
        ++frame;
      }
    }
  }
}

void AudioStoreScratchBase(int numChannel, int interleaved, float* const* buf, std::int64_t p,
                           std::int64_t r) {
  AudioStoreScratchLoop(numChannel, interleaved, buf, p, r);
}

VECTOR_AVX2 void AudioStoreScratchAvx2(int numChannel, int interleaved, float* const* buf,
                                       std::int64_t p, std::int64_t r) {
  AudioStoreScratchLoop(numChannel, interleaved, buf, p, r);
}

// Stores the r values received in the scratch array as values p onward of the
// request.
void AudioStoreScratch(int numChannel, int interleaved, float* const* buf, std::int64_t p,
                       std::int64_t r) {
  if (VectorLevelInUse() == kVectorAvx2) {
    AudioStoreScratchAvx2(numChannel, interleaved, buf, p, r);
  } else {
    AudioStoreScratchBase(numChannel, interleaved, buf, p, r);
  }
}

// Sets the values from to total - 1 of the request to 0.0 (total is a whole
// number of frames).
void AudioZeroValues(int numChannel, int interleaved, float* const* buf, std::int64_t from,
                     std::int64_t total) {
  if (from >= total) return;
  // All bits clear is 0.0f; memset is one call where a loop of stores would
  // be counted store by store under coverage instrumentation.
  auto clear = [](float* dst, std::int64_t n) {
    if (n > 0) std::memset(dst, 0, static_cast<std::size_t>(n) * sizeof(float));
  };
  if (interleaved) {
    clear(buf[0] + from, total - from);
    return;
  }
  std::int64_t frames = total / numChannel;
  std::int64_t frame0 = from / numChannel;
  std::int64_t rest = from % numChannel;
  for (int c = 0; c < numChannel; ++c) {
    std::int64_t j = frame0 + (c < rest ? 1 : 0);
    clear(buf[c] + j, frames - j);
  }
}

// The layer's one way of skipping input: reads and discards count values in
// pieces of the scratch array's size, as a read would take them, and
// returns the number read (fewer when the input ends).
std::int64_t AudioSkipValues(AudioFile* file, std::int64_t count, AuReport* report) {
  std::int64_t done = 0;
  while (done < count) {
    std::int64_t n = count - done < kAudioScratchSize ? count - done : kAudioScratchSize;
    std::int64_t r = AuReadDataStatus(file->auStream, audioScratch, n, report);
    done += r;
    if (r < n) break;
  }
  return done;
}

}  // namespace

void AudioInit(const char* formatString, int reserved, int debugLevel) {
  (void)reserved;
  audioDebugLevel = debugLevel;
  if (audioDebugLevel >= 1) {
    std::printf("AudioInit: formatString=\"%s\"\n", formatString ? formatString : "(null)");
    std::printf("AudioInit: debugLevel=%d\n", audioDebugLevel);
    std::printf("AudioInit: only 16 bit .au format supported\n");
  }
}

AudioFile* AudioOpenReadStatus(const char* fileName, int* numChannel, float* fSample,
                               std::int64_t* numSample, AuReport* report) {
  if (audioDebugLevel >= 1) std::printf("AudioOpenRead: fileName=\"%s\"\n", fileName);
  AudioFile* file = static_cast<AudioFile*>(std::malloc(sizeof(AudioFile)));
  if (file == nullptr) {
    AuFatal(report, 1, "AudioOpenRead: memory allocation error");
    return nullptr;
  }
  int channels = 0;
  float rate = 0.0f;
  std::int64_t values = 0;
  AuStream* stream =
      AuOpenReadNBStatus(fileName, 0, 0, 0, &channels, &rate, &values, nullptr, report);
  if (stream == nullptr) {
    if (report->status != kAuFatal)
      AuWarn(report, 0, "AudioOpenRead: error opening audio file %s", fileName);
    std::free(file);
    return nullptr;
  }
  *numChannel = channels;
  *numSample = values == -1 ? -1 : values / channels;
  *fSample = rate;
  file->auStream = stream;
  file->numChannel = channels;
  file->numSample = *numSample;
  file->currentSample = 0;
  file->writeMode = 0;
  file->numClipped = 0;
  if (audioDebugLevel >= 1)
    std::printf("AudioOpenRead: numChannel=%d  fSample=%.1f  numSample=%" PRId64 "\n", channels,
                static_cast<double>(rate), file->numSample);
  return file;
}

AudioFile* AudioOpenWriteStatus(const char* fileName, const char* format, int numChannel,
                                float fSample, AuReport* report) {
  const char* shownFormat = format ? format : "(null)";
  if (audioDebugLevel >= 1) {
    std::printf("AudioOpenWrite: fileName=\"%s\"  format=\"%s\"\n", fileName, shownFormat);
    std::printf("AudioOpenWrite: numChannel=%d  fSample=%.1f\n", numChannel,
                static_cast<double>(fSample));
  }
  if (std::strcmp(fileName, "-") != 0) {
    bool accepted = false;
    for (const char* suffix : kAudioSuffixes)
      if (format != nullptr && AudioHasSuffix(format, suffix)) accepted = true;
    if (!accepted) {
      AuWarn(report, 0, "AudioOpenWrite: unkown audio file format \"%s\"", shownFormat);
      return nullptr;
    }
  }
  AudioFile* file = static_cast<AudioFile*>(std::malloc(sizeof(AudioFile)));
  if (file == nullptr) {
    AuFatal(report, 1, "AudioOpenWrite: memory allocation error");
    return nullptr;
  }
  AuStream* stream = AuOpenWriteNBStatus(fileName, 0, 0, numChannel, fSample, nullptr, report);
  if (stream == nullptr) {
    if (report->status != kAuFatal)
      AuWarn(report, 0, "AudioOpenWrite: error opening audio file %s", fileName);
    std::free(file);
    return nullptr;
  }
  file->auStream = stream;
  file->numChannel = numChannel;
  file->numSample = -1;
  file->currentSample = 0;
  file->writeMode = 1;
  file->numClipped = 0;
  return file;
}

namespace {

// The start of a read named name: its trace, and on an output the fatal
// misuse (false). Sets the values the request covers and those of them
// before the start of the file.
bool AudioReadBegin(AudioFile* file, const char* name, const char* misuse, std::int64_t numSample,
                    std::int64_t* total, std::int64_t* before, AuReport* report) {
  if (audioDebugLevel >= 2)
    std::printf("%s: numSample=%" PRId64 " (currentSample=%" PRId64 ")\n", name, numSample,
                file->currentSample);
  if (file->writeMode != 0) {
    AuFatal(report, 1, misuse);
    return false;
  }
  *total = AudioMulSat(file->numChannel, numSample);
  *before = AudioValuesBeforeStart(file->currentSample, file->numChannel, *total);
  return true;
}

// The end of a read of p values: the whole frames among them, by which the
// position moves on.
std::int64_t AudioReadEnd(AudioFile* file, std::int64_t p) {
  std::int64_t f = p > 0 ? p / file->numChannel : 0;
  file->currentSample = AudioAddSat(file->currentSample, f);
  return f;
}

}  // namespace

std::int64_t AudioReadDataStatus(AudioFile* file, int interleaved, float* const* buf,
                                 std::int64_t numSample, AuReport* report) {
  std::int64_t total = 0;
  std::int64_t p = 0;
  if (!AudioReadBegin(file, "AudioReadData", "AudioReadData: audio file not in read mode",
                      numSample, &total, &p, report)) {
    return 0;
  }
  int nc = file->numChannel;
  if (buf == nullptr) {
    p += AudioSkipValues(file, total - p, report);
  } else {
    AudioZeroValues(nc, interleaved, buf, 0, p);
    while (p < total) {
      std::int64_t n = total - p < kAudioScratchSize ? total - p : kAudioScratchSize;
      std::int64_t r = AuReadDataStatus(file->auStream, audioScratch, n, report);
      AudioStoreScratch(nc, interleaved, buf, p, r);
      p += r;
      if (r < n) break;
    }
  }
  std::int64_t f = AudioReadEnd(file, p);
  if (buf != nullptr) AudioZeroValues(nc, interleaved, buf, p, total);
  return f;
}

std::int64_t AudioReadValuesStatus(AudioFile* file, short* buf, std::int64_t numSample,
                                   AuReport* report) {
  std::int64_t total = 0;
  std::int64_t p = 0;
  if (!AudioReadBegin(file, "AudioReadValues", "AudioReadValues: audio file not in read mode",
                      numSample, &total, &p, report)) {
    return 0;
  }
  if (p > 0) std::memset(buf, 0, static_cast<std::size_t>(p) * sizeof(short));
  if (p < total) p += AuReadDataStatus(file->auStream, buf + p, total - p, report);
  std::int64_t f = AudioReadEnd(file, p);
  if (p < total) std::memset(buf + p, 0, static_cast<std::size_t>(total - p) * sizeof(short));
  return f;
}

std::int64_t AudioPositionedFrames(AudioFile* file) {
  if (file->writeMode != 0 || file->currentSample < 0 || audioDebugLevel >= 2) return -1;
  std::int64_t values = AuPositionedValues(file->auStream);
  return values < 0 ? -1 : values / file->numChannel;
}

std::int64_t AudioReadValuesAt(const AudioFile* file, std::int64_t at, short* buf,
                               std::int64_t numSample, int* error) {
  *error = 0;
  const int nc = file->numChannel;
  if (file->writeMode != 0 || at < 0 || numSample <= 0) return 0;
  const std::int64_t total = AudioMulSat(nc, numSample);
  const std::int64_t p = AuReadValuesAt(file->auStream, AudioMulSat(nc, at), buf, total, error);
  if (p < total) std::memset(buf + p, 0, static_cast<std::size_t>(total - p) * sizeof(short));
  return p / nc;
}

void AudioPassFramesStatus(AudioFile* file, std::int64_t numSample, AuReport* report) {
  if (file->writeMode != 0) return;
  if (numSample < 0) numSample = 0;
  const std::int64_t before = AuGetCurrentSample(file->auStream);
  AuPassValuesStatus(file->auStream, AudioMulSat(file->numChannel, numSample), report);
  if (AuGetCurrentSample(file->auStream) != before) {
    file->currentSample = AudioAddSat(file->currentSample, numSample);
  }
}

void AudioPassFrames(AudioFile* file, std::int64_t numSample) {
  AuReport report = AuPrintingReport();
  AudioPassFramesStatus(file, numSample, &report);
}

std::int64_t AudioWriteDataStatus(AudioFile* file, int interleaved, const float* const* buf,
                                  std::int64_t numSample, AuReport* report) {
  if (audioDebugLevel >= 2)
    std::printf("AudioWriteData: numSample=%" PRId64 " (currentSample=%" PRId64 ")\n", numSample,
                file->currentSample);
  if (file->writeMode != 1) {
    AuFatal(report, 1, "AudioWriteData: audio file not in write mode");
    return 0;
  }
  int nc = file->numChannel;
  // Without a channel there is nothing to write after the header.
  std::int64_t total = nc < 1 ? 0 : AudioMulSat(nc, numSample);
  std::int64_t p = AudioValuesBeforeStart(file->currentSample, nc, total);
  while (p < total) {
    std::int64_t n = total - p < kAudioScratchSize ? total - p : kAudioScratchSize;
    std::int64_t clipped = AudioFillScratch(nc, interleaved, buf, p, n);
    if (clipped != 0 && file->numClipped == 0)
      AuWarn(report, 0, "AudioWriteData: output samples clipped");
    file->numClipped += clipped;
    AuWriteDataStatus(file->auStream, audioScratch, n, report);
    p += n;
    // After a failed write (reported by the stream layer) the rest of the
    // call is not converted.
    if (AuEnded(file->auStream)) break;
  }
  file->currentSample = AudioAddSat(file->currentSample, numSample);
  return numSample;
}

std::int64_t AudioReadChannels(AudioFile* file, float* const* buf, std::int64_t numSample) {
  return AudioReadData(file, 0, buf, numSample);
}

std::int64_t AudioWriteChannels(AudioFile* file, const float* const* buf, std::int64_t numSample) {
  return AudioWriteData(file, 0, buf, numSample);
}

std::int64_t AudioReadInterleaved(AudioFile* file, float* buf, std::int64_t count) {
  float* one[1] = {buf};
  return AudioReadData(file, 1, one, count / file->numChannel) * file->numChannel;
}

std::int64_t AudioWriteInterleaved(AudioFile* file, const float* buf, std::int64_t count) {
  const float* one[1] = {buf};
  // An output without channels takes no frames from the values.
  std::int64_t frames = file->numChannel < 1 ? 0 : count / file->numChannel;
  return AudioWriteData(file, 1, one, frames);
}

void AudioSeekStatus(AudioFile* file, std::int64_t curSample, AuReport* report) {
  if (audioDebugLevel >= 1)
    std::printf("AudioSeek: curSample=%" PRId64 " (currentSample=%" PRId64 ")\n", curSample,
                file->currentSample);
  if (file->currentSample <= 0) file->currentSample = curSample <= 0 ? curSample : 0;
  int nc = file->numChannel;
  if (file->writeMode == 0) {
    if (curSample < file->currentSample) {
      AuWarn(report, 0, "AudioSeek: can not seek backward in input stream");
      return;
    }
    AudioSkipValues(file, AudioMulSat(curSample - file->currentSample, nc), report);
    file->currentSample = curSample;
    return;
  }
  if (curSample < file->currentSample) {
    AuFatal(report, 1, "AudioSeek: error seeking backwards in output file");
    return;
  }
  if (curSample == file->currentSample) return;
  std::int64_t left = nc < 1 ? 0 : AudioMulSat(curSample - file->currentSample, nc);
  std::memset(audioScratch, 0, sizeof audioScratch);
  while (left > 0) {
    std::int64_t n = left < kAudioScratchSize ? left : kAudioScratchSize;
    AuWriteDataStatus(file->auStream, audioScratch, n, report);
    left -= n;
    if (AuEnded(file->auStream)) break;
  }
  file->currentSample = curSample;
}

std::int64_t AudioGetCurrentSample(AudioFile* file) { return file->currentSample; }

std::int64_t AudioGetNumSample(AudioFile* file) { return file->numSample; }

std::int64_t AudioGetNumClipped(const AudioFile* file) { return file->numClipped; }

void AudioCloseStatus(AudioFile* file, AuReport* report) {
  if (audioDebugLevel >= 1)
    std::printf("AudioClose: (currentSample=%" PRId64 ")\n", file->currentSample);
  if (file->numClipped != 0)
    AuWarn(report, 0, "AudioClose: %" PRId64 " samples clipped", file->numClipped);
  AuCloseStatus(file->auStream, report);
  std::free(file);
}

void AudioAbandon(AudioFile* file) {
  AuAbandon(file->auStream);
  std::free(file);
}

AudioFile* AudioOpenRead(const char* fileName, int* numChannel, float* fSample,
                         std::int64_t* numSample) {
  AuReport report = AuPrintingReport();
  return AudioOpenReadStatus(fileName, numChannel, fSample, numSample, &report);
}

AudioFile* AudioOpenWrite(const char* fileName, const char* format, int numChannel, float fSample) {
  AuReport report = AuPrintingReport();
  return AudioOpenWriteStatus(fileName, format, numChannel, fSample, &report);
}

std::int64_t AudioReadData(AudioFile* file, int interleaved, float* const* buf,
                           std::int64_t numSample) {
  AuReport report = AuPrintingReport();
  return AudioReadDataStatus(file, interleaved, buf, numSample, &report);
}

std::int64_t AudioWriteData(AudioFile* file, int interleaved, const float* const* buf,
                            std::int64_t numSample) {
  AuReport report = AuPrintingReport();
  return AudioWriteDataStatus(file, interleaved, buf, numSample, &report);
}

std::int64_t AudioReadValues(AudioFile* file, short* buf, std::int64_t numSample) {
  AuReport report = AuPrintingReport();
  return AudioReadValuesStatus(file, buf, numSample, &report);
}

void AudioSeek(AudioFile* file, std::int64_t curSample) {
  AuReport report = AuPrintingReport();
  AudioSeekStatus(file, curSample, &report);
}

void AudioClose(AudioFile* file) {
  AuReport report = AuPrintingReport();
  AudioCloseStatus(file, &report);
}

AuReport AudioProgramReport() {
  AuReport report = AuPrintingReport();
  report.fatal = nullptr;
  return report;
}

MsgStatus AudioFatalStatus(const AuReport& report) {
  if (report.status != kAuFatal) return MsgStatus();
  return MsgStatus::Fail(report.exitCode, "%s", report.fatalText);
}

int AudioHasSuffix(const char* string, const char* suffix) {
  size_t len = std::strlen(string);
  size_t suffixLen = std::strlen(suffix);
  if (len < suffixLen) return 0;
  const char* tail = string + len - suffixLen;
  for (size_t k = 0; k < suffixLen; ++k) {
    char c = tail[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[k]) return 0;
  }
  return 1;
}
