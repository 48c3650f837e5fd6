// Levels over time: the input cut into blocks of a fixed number of frames
// from its start (the last block may be shorter), and per block and channel
// the RMS and peak level and, against a reference, the error RMS, from the
// same exact sums as the whole-file statistics, so that a block's figures
// equal those of the block measured alone. The rows go to a temporary
// file as they are made and are read back for the report, so memory does
// not grow with the input.
#pragma once

#include <cstdint>
#include <cstdio>

#include "stats.h"

constexpr int kTimelineMaxChannel = 10;

struct TimelineRow {
  int channel;    // from 1
  double tStart;  // seconds from the start of the file
  double rmsDbfs;
  double peakDbfs;
  double errorRmsDbfs;   // NaN without a reference or past its end
  double momentaryLufs;  // loudness at the block's end (TimelineSetLoudness), else NaN
  double shortTermLufs;
};

struct Timeline {
  double rate;
  int numChannel;
  std::int64_t blockFrames;
  long fill;           // frames of the current block
  std::int64_t block;  // index of the current block
  StatsAcc stats[kTimelineMaxChannel];
  ErrorAcc error[kTimelineMaxChannel];
  float scratch[4096];
  FILE* spool;
  std::int64_t rows;
  double momentaryLufs;  // for the rows of the block that ends next
  double shortTermLufs;
  bool writeFailed;  // a row could not be written; no more are
};

// Frames of a block of the given seconds at the rate: rounded, at least 1.
std::int64_t TimelineBlockFrames(double seconds, double rate);

// Opens the spool; false when no temporary file can be made.
bool TimelineInit(Timeline* t, double seconds, double rate, int numChannel);
// Adds n frames of each channel; the first `withError` of them have a
// reference frame ref[c][i] (ref may be null when withError is 0). False
// once a row could not be written to the spool.
bool TimelineAdd(Timeline* t, const float* const* x, const float* const* ref, long n,
                 long withError);
// Frames until the current block ends (1 .. the block length).
std::int64_t TimelineToBlockEnd(const Timeline* t);
// The loudness that the rows of the next block to end carry.
void TimelineSetLoudness(Timeline* t, double momentary, double shortTerm);
// Ends the last block and rewinds the spool for reading; false when a row
// could not be written.
bool TimelineFinish(Timeline* t);
// The next row in the order made (blocks in time, channels within a
// block); 0 at the end.
int TimelineNext(Timeline* t, TimelineRow* row);
void TimelineFree(Timeline* t);
