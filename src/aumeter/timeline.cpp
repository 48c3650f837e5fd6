// Block statistics spooled to a temporary file.
#include "timeline.h"

#include <cmath>
#include <limits>

std::int64_t TimelineBlockFrames(double seconds, double rate) {
  double frames = std::round(seconds * rate);
  if (!(frames >= 1.0)) return 1;
  if (frames > 1e15) return static_cast<std::int64_t>(1e15);
  return static_cast<std::int64_t>(frames);
}

namespace {

void ResetBlock(Timeline* t) {
  for (int c = 0; c < t->numChannel; ++c) {
    StatsReset(&t->stats[c]);
    ErrorReset(&t->error[c]);
  }
  t->fill = 0;
}

void EndBlock(Timeline* t) {
  for (int c = 0; c < t->numChannel; ++c) {
    StatsResult s = StatsFinish(&t->stats[c]);
    TimelineRow row;
    row.channel = c + 1;
    row.tStart = static_cast<double>(t->block) * static_cast<double>(t->blockFrames) / t->rate;
    row.rmsDbfs = s.rmsDbfs;
    row.peakDbfs = s.peakDbfs;
    row.momentaryLufs = t->momentaryLufs;
    row.shortTermLufs = t->shortTermLufs;
    row.errorRmsDbfs = t->error[c].count == 0 ? std::numeric_limits<double>::quiet_NaN()
                                              : ErrorFinish(&t->error[c]).rmsDbfs;
    if (!t->writeFailed && std::fwrite(&row, sizeof row, 1, t->spool) != 1) t->writeFailed = true;
    ++t->rows;
  }
  ++t->block;
  ResetBlock(t);
}

}  // namespace

bool TimelineInit(Timeline* t, double seconds, double rate, int numChannel) {
  t->rate = rate;
  t->numChannel = numChannel;
  t->blockFrames = TimelineBlockFrames(seconds, rate);
  t->block = 0;
  t->rows = 0;
  t->momentaryLufs = std::numeric_limits<double>::quiet_NaN();
  t->shortTermLufs = t->momentaryLufs;
  t->writeFailed = false;
  t->spool = std::tmpfile();
  ResetBlock(t);
  return t->spool != nullptr;
}

bool TimelineAdd(Timeline* t, const float* const* x, const float* const* ref, long n,
                 long withError) {
  constexpr long kScratch = sizeof t->scratch / sizeof t->scratch[0];
  long i = 0;
  while (i < n) {
    long len = n - i;
    if (len > kScratch) len = kScratch;
    if (t->blockFrames - t->fill < len) len = static_cast<long>(t->blockFrames - t->fill);
    // A piece lies wholly before or wholly after the reference's end.
    if (i < withError && i + len > withError) len = withError - i;
    for (int c = 0; c < t->numChannel; ++c) {
      if (i < withError) {
        StatsErrorAdd(&t->stats[c], &t->error[c], x[c] + i, ref[c] + i, t->scratch, len);
      } else {
        StatsAdd(&t->stats[c], x[c] + i, len);
      }
    }
    t->fill += len;
    i += len;
    if (t->fill == t->blockFrames) EndBlock(t);
  }
  return !t->writeFailed;
}

std::int64_t TimelineToBlockEnd(const Timeline* t) { return t->blockFrames - t->fill; }

void TimelineSetLoudness(Timeline* t, double momentary, double shortTerm) {
  t->momentaryLufs = momentary;
  t->shortTermLufs = shortTerm;
}

bool TimelineFinish(Timeline* t) {
  if (t->fill > 0) EndBlock(t);
  if (t->writeFailed || std::fflush(t->spool) != 0) return false;
  std::rewind(t->spool);
  return true;
}

int TimelineNext(Timeline* t, TimelineRow* row) {
  return std::fread(row, sizeof *row, 1, t->spool) == 1;
}

void TimelineFree(Timeline* t) {
  if (t->spool != nullptr) std::fclose(t->spool);
  t->spool = nullptr;
}
