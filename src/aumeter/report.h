// Output of the measurements of one file: a text table for people, one JSON
// document on one line, or CSV rows (the averaged spectrum, or the bands
// with -b 1) in long form, one header for all files.
// Values that are not finite (the -inf dBFS of silence, the SNR of
// identical files) are written as null in JSON, as an empty field in CSV
// and as "-inf", "inf" or "-" (not a number) in the text table. A band that
// the spectrum does not resolve is absent from JSON and CSV and reads "-"
// in the text table.
#pragma once

#include <cstdint>
#include <cstdio>

#include "stats.h"
#include "welch.h"

constexpr int kMeterMaxChannel = 10;

// The program's version, as the JSON documents carry it.
extern const char kAumeterVersion[];

struct ChannelReport {
  StatsResult stats;
  ErrorResult error;
  double signalAWeightedDbfs;   // A-weighted level of the file itself
  double aWeightedDbfs;         // A-weighted error level
  double reRoundingDb;          // error power over the rounding noise (with -q)
  double residualReRoundingDb;  // the residual after the gain over the rounding noise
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
  int fftLength;             // -n
  int withBands;             // bands requested (-b 1)
  int bandsShort;            // bands requested but shorter than one FFT length
  int csvHeader;             // 1 for the first file of a CSV run: write the header
  int numBands;
  const Band* bands;
  const Welch* spectrum;  // for CSV, one per channel; null without a spectrum
  ChannelReport* ch;
  int analyses;  // the optional analyses' output follows (analyses.h)
};

void ReportText(FILE* out, const FileReport* r);
void ReportJson(FILE* out, const FileReport* r);
// With -b 1 one row per channel and band, else one row per channel and FFT
// bin: file,channel,hz,db, and with -q re_rounding_db (dB re the rounding
// noise in the same band or bin). The header row comes once, before the
// first file.
void ReportCsv(FILE* out, const FileReport* r);

// The text table's fixed-point numbers, JSON's numbers and CSV's text
// fields, as described above, for the analyses' output.
void ReportFixed(char* buf, size_t size, double v, int decimals);
void ReportJsonNumber(FILE* out, double v, int decimals);
// A CSV field of text, quoted as RFC 4180 says when it must be.
void ReportCsvText(FILE* out, const char* text);
