// Output of the measurements of one file: a text table for people, one JSON
// document on one line, or CSV of the averaged spectrum, on a stream.
// Values that are not finite (the -inf dBFS of silence, the SNR of
// identical files) are written as null in JSON, as an empty field in CSV
// and as "-inf", "inf" or "-" (not a number) in the text table.
#pragma once

#include <cstdint>
#include <cstdio>

#include "stats.h"
#include "welch.h"

constexpr int kMeterMaxChannel = 10;

struct ChannelReport {
  StatsResult stats;
  ErrorResult error;
  double aWeightedDbfs;  // A-weighted error level
  double reRoundingDb;   // error power over the rounding noise (with -q)
  double bandDb[kMaxBands];
  double bandReRoundingDb[kMaxBands];
};

struct FileReport {
  const char* file;
  const char* ref;  // null without a reference
  double rate;
  int channels;
  std::int64_t frames;       // frames of the file
  std::int64_t errorFrames;  // frames compared with the reference
  int quantSteps;            // 0 without -q
  int withBands;             // bands requested (-b 1)
  int bandsShort;            // bands requested but shorter than one FFT length
  int numBands;
  const Band* bands;
  const Welch* spectrum;  // for CSV; null when there is no complete frame
  ChannelReport* ch;
};

void ReportText(FILE* out, const FileReport* r);
void ReportJson(FILE* out, const FileReport* r);
// One row per FFT bin: hz, then per channel dBFS of the bin's power, or
// with -q dB re the rounding noise in the same bin. Header row first.
void ReportCsv(FILE* out, const FileReport* r);
