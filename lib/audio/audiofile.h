// Audio file layer: blocks of float samples per channel (or interleaved)
// exchanged with AU files or the standard streams, with rounding, clipping,
// clip counts, positions before the start of the file and forward seeking.
#pragma once

struct AuStream;

struct AudioFile {
  AuStream* auStream;
  int numChannel;
  long numSample;      // input: samples per channel, -1 unknown; output: -1
  long currentSample;  // position in samples per channel; negative before start
  int writeMode;       // 0 input, 1 output
  long numClipped;     // output values clipped so far
};

void AudioInit(const char* formatString, int reserved, int debugLevel);

AudioFile* AudioOpenRead(const char* fileName, int* numChannel, float* fSample,
                         long* numSample);
AudioFile* AudioOpenWrite(const char* fileName, const char* format,
                          int numChannel, float fSample);

// Per-channel layout: buf[c][i]; interleaved layout: buf[0][i * numChannel + c].
long AudioReadData(AudioFile* file, int interleaved, float* const* buf,
                   long numSample);
long AudioWriteData(AudioFile* file, int interleaved, const float* const* buf,
                    long numSample);
long AudioReadChannels(AudioFile* file, float* const* buf, long numSample);
long AudioWriteChannels(AudioFile* file, const float* const* buf,
                        long numSample);
long AudioReadInterleaved(AudioFile* file, float* buf, long count);
long AudioWriteInterleaved(AudioFile* file, const float* buf, long count);

void AudioSeek(AudioFile* file, long curSample);
long AudioGetCurrentSample(AudioFile* file);
long AudioGetNumSample(AudioFile* file);
void AudioClose(AudioFile* file);

// Tests and benchmarks: makes the conversion of written samples use the
// vector loop of level (a VectorLevel of vectorlevel.h: 0 plain, 1 SSE2,
// 2 AVX2), lowered to the best level this build and processor have, and
// returns the level now in use. Every level gives the same values and clip
// counts. The default is the best level.
int AudioSetVectorLevel(int level);

// 1 when string ends with suffix, the string's letters compared in lower case.
int AudioHasSuffix(const char* string, const char* suffix);
