// aumeter: reads AU files (or standard input) block by block and reports per
// channel the statistics of the samples, with -r the error against a
// reference read in step, with -b 1 third-octave band levels from a multirate
// spectrum, and with -of csv the spectrum itself. Memory is fixed by the
// channel count and the FFT length, whatever the length of the input.
#include "aumeter.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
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
constexpr long kBlock = kAWeightBlock;  // frames per read: one block of the A weighting
constexpr int kMaxThread = 16;          // threads (with the main one) that measure channels
// Slots for the blocks read: those being measured, and those read ahead of
// them. Each one more adds a block per channel to the memory: with an
// analysis, which takes the samples as floats as they are read, two with a
// reference and three without; else four, the blocks read as 16-bit
// values (and taken into memory up front, so that a short input takes the
// memory of a long one).
constexpr int kSlots = 4;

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

// Sample blocks of the file, the reference and their difference, kSlots of
// each: the next blocks are read while the threads work on this one.
float fileStore[kSlots][kMaxChannel][kBlock];
float refStore[kSlots][kMaxChannel][kBlock];
float errStore[kSlots][kMaxChannel][kBlock];
float* fileBuf[kSlots][kMaxChannel];
float* refBuf[kSlots][kMaxChannel];
float* errBuf[kSlots][kMaxChannel];
// The statistics alone (no reference, spectrum or analysis): the blocks as
// read, the file's 16-bit values interleaved, which the threads take apart
// into convStore (for each block in flight), each its part of a channel
// (ConvertPair).
short rawStore[kSlots][kMaxChannel * kBlock];
// Without the analyses (which take the samples as floats as they are read)
// the file's and the reference's blocks are read as 16-bit values, into
// rawStore and rawRefStore, and each channel's task takes its channel
// apart into the float blocks above and sums the statistics of the file
// and of the error (PrepareChannel): the reading thread, which every
// block waits for, only reads.
short rawRefStore[kSlots][kMaxChannel * kBlock];

ChannelReport channelReports[kMaxChannel];
Band bands[kMaxBands];

// One block as read: the index-th of the file (first frames before it), n
// frames of the file, the first `both` also of the reference (withRef: the
// reference had not ended before it), in the buffers of slot `slot` (raw:
// the file's values in rawStore, not yet taken apart), measured with the
// room and sums `flight` of those for the blocks in flight. A raw block
// with `at` 0 or more is not read yet: its tasks read it (ReadPair), from
// frame `at` past where the positioned reads start. A prepared block was
// read as 16-bit values that its tasks take apart (PrepareChannel).
struct BlockRead {
  std::int64_t index;
  std::int64_t first;
  std::int64_t n;
  std::int64_t both;
  std::int64_t at;
  bool withRef;
  bool raw;
  bool prepared;
  int slot;
  int flight;
};

// The per-channel measurements of a block. The A weighting of each
// stream (the signal of each channel, and its error) runs as the passes
// over the block's pieces (aweight.h); the spectrum or the bands of the
// error (or of the signal without a reference), and the statistics of the
// signal without a reference, each as one task. Every task keeps to its
// own state, and the blocks' sums are added in order at their ends: the
// figures do not depend on the thread count.
struct ChannelWork {
  const AWeightCoeffs* coeffs;
  AWeightState* signal;
  AWeightState* error;
  Welch* welch;      // null without a spectrum
  BandBank* bank;    // null without bands
  StatsAcc* stats;   // the signal's statistics as a task; null: taken as read
  ErrorAcc* errors;  // prepared blocks: the error's, summed by the same task
  bool prepare;      // the blocks are prepared (PrepareChannel)
  // Raw blocks: the signal's statistics, summed by the A weighting's tasks
  // for their pieces and added up in order at the block's end; else null.
  StatsAcc* rawStats;
  int numChannel;
  bool withRef;  // a reference at all
  int flights;   // blocks measured at once, at most kMaxInFlight
  // The file, for the blocks its tasks read (AudioReadValuesAt); else null.
  const AudioFile* in;
};

enum class TaskKind : unsigned char { kStats, kPrepare, kSpectrum, kBankLower, kPiece };

struct Task {
  TaskKind kind;
  bool error;  // the error's stream rather than the signal's
  short channel;
  short piece;  // of the A weighting
};

constexpr int kStreams = 2 * kMaxChannel;
// The A weighting's pieces are taken in twos (AWeightPassPair).
constexpr int kBlockPairs = (kAWeightBlockPieces + 1) / 2;
constexpr int kMaxTasks = 3 * kMaxChannel + kStreams * kBlockPairs;
// Blocks measured at once: a block's first passes run while the blocks
// before are in their later ones. Each of them has its own room for the A
// weighting of each stream (rooms) and its own sums: three, two with an
// analysis (whose own memory comes on top).
constexpr int kMaxInFlight = 3;
// What a block of a stream leaves the next, for kMaxInFlight + 1 blocks: a
// block's is overwritten only once the block after it has ended.
constexpr int kLinks = kMaxInFlight + 1;

AWeightWork rooms[kMaxInFlight][kStreams];
float convStore[kMaxInFlight][kMaxChannel][kBlock];
AWeightLink links[kStreams][kLinks];
const AWeightLink kNoLink{};
// The four inputs before the block of each stream, kept with the block's
// slot as it is read: the block before may have left its slot by the
// time they are read.
float headStore[kSlots][kStreams][4];
// The statistics of a block (blockStats), or of each two pieces of each
// channel of a raw block (pairStats), for each block in flight.
StatsAcc blockStats[kMaxInFlight][kMaxChannel];
ErrorAcc blockErrors[kMaxInFlight][kMaxChannel];
StatsAcc pairStats[kMaxInFlight][kMaxChannel][kBlockPairs];
// The passes' room for the two pieces of a task, for each thread.
alignas(64) double taskScratch[kMaxThread][kAWeightScratch];

int StreamIndex(int c, bool error) { return 2 * c + (error ? 1 : 0); }

// Takes n bytes from p on into memory: the whole pages inside in one call
// where the system has one for it (far faster than a fault per page), the
// rest by writing zeros. With inUse (memory another thread may be writing
// meanwhile) only that call, which leaves the bytes as they are.
void Prefault(void* p, std::size_t n, bool inUse) {
  auto* from = static_cast<unsigned char*>(p);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t head = (page - reinterpret_cast<std::uintptr_t>(from) % page) % page;
  if (n > head + page) {
    const std::size_t whole = (n - head) / page * page;
    if (madvise(from + head, whole, MADV_POPULATE_WRITE) == 0 && !inUse) {
      std::memset(from, 0, head);
      std::memset(from + head + whole, 0, n - head - whole);
      return;
    }
  }
#endif
  if (!inUse) std::memset(from, 0, n);
}

// The rooms of the blocks in flight that the threads take into memory
// before their first task, each once per process: those of the A
// weighting's outputs for each stream and of the samples taken apart for
// each channel, and the slots of prepared blocks, so that a short input
// that fills few of them takes the memory of a long one. Lists them in
// part (at most kMaxTouch). The slots are read into meanwhile (inUse).
struct Touch {
  void* at;
  std::size_t size;
  bool inUse;
};
constexpr int kMaxTouch = kMaxInFlight * (kStreams + kMaxChannel) + kSlots * 5;

int RoomsToTouch(int flights, int numChannel, bool withRef, bool raw, bool prepare, int slots,
                 Touch* part) {
  static bool touched[kMaxInFlight][kStreams];
  static bool touchedRaw[kMaxInFlight][kMaxChannel];
  static int touchedSlots[kSlots];  // bits: 1 file, 2 reference
  int n = 0;
  const auto perSlot = static_cast<std::size_t>(numChannel) * kBlock;
  for (int slot = 0; prepare && slot < slots; ++slot) {
    // The channels' float blocks lie one after the other.
    if ((touchedSlots[slot] & 1) == 0) {
      part[n++] = Touch{rawStore[slot], perSlot * sizeof(short), true};
      part[n++] = Touch{fileStore[slot], perSlot * sizeof(float), true};
    }
    if (withRef && (touchedSlots[slot] & 2) == 0) {
      part[n++] = Touch{rawRefStore[slot], perSlot * sizeof(short), true};
      part[n++] = Touch{refStore[slot], perSlot * sizeof(float), true};
      part[n++] = Touch{errStore[slot], perSlot * sizeof(float), true};
    }
    touchedSlots[slot] |= 1 | (withRef ? 2 : 0);
  }
  for (int f = 0; f < flights; ++f) {
    for (int c = 0; c < numChannel; ++c) {
      for (int e = 0; e < (withRef ? 2 : 1); ++e) {
        const int s = StreamIndex(c, e != 0);
        if (!touched[f][s]) part[n++] = Touch{rooms[f][s].y, sizeof rooms[f][s].y, false};
        touched[f][s] = true;
      }
      if (raw && !touchedRaw[f][c]) {
        part[n++] = Touch{convStore[f][c], sizeof convStore[f][c], false};
      }
      touchedRaw[f][c] = touchedRaw[f][c] || raw;
    }
  }
  return n;
}
// The signal of channel c of a block.
const float* SignalOf(const BlockRead& b, int c) {
  return b.raw ? convStore[b.flight][c] : fileBuf[b.slot][c];
}
// A block's mark in the flags of its tasks' progress (BlockSync).
unsigned Mark(const BlockRead& b) { return static_cast<unsigned>(b.index) + 1u; }

// The tasks of one block: first those that need nothing else (they run
// longest), then the A weighting's pieces in order, two at a time, each
// two's three passes on one thread (their samples stay in that processor's
// cache). A piece's second pass waits for the first pass of the stream's
// pieces up to it (their end states) and for what the block before left,
// its third for the second pass of the piece before (the outputs before
// its first): tasks taken earlier.
struct BlockJob {
  const ChannelWork* work;
  BlockRead block;
  Task tasks[kMaxTasks];
  int numTasks;
};

void SetUpJob(BlockJob* job, const ChannelWork& w, const BlockRead& block) {
  job->work = &w;
  job->block = block;
  job->numTasks = 0;
  const int slot = block.slot;
  const int f = block.flight;
  // After the end of a shorter reference the file alone: no spectrum of
  // the error any more.
  const bool spectrum = (w.welch != nullptr || w.bank != nullptr) && (!w.withRef || block.withRef);
  for (int c = 0; c < w.numChannel; ++c) {
    if (w.stats != nullptr) {
      StatsReset(&blockStats[f][c]);
      if (block.prepared && block.withRef) ErrorReset(&blockErrors[f][c]);
      job->tasks[job->numTasks++] =
          Task{block.prepared ? TaskKind::kPrepare : TaskKind::kStats, false, short(c), 0};
    }
    if (spectrum) job->tasks[job->numTasks++] = Task{TaskKind::kSpectrum, false, short(c), 0};
    if (spectrum && w.bank != nullptr) {
      job->tasks[job->numTasks++] = Task{TaskKind::kBankLower, false, short(c), 0};
    }
  }
  for (int c = 0; c < w.numChannel; ++c) {
    for (int e = 0; e < (block.withRef ? 2 : 1); ++e) {
      const int s = StreamIndex(c, e != 0);
      const AWeightLink* in = block.index == 0 ? &kNoLink : &links[s][(block.index - 1) % kLinks];
      AWeightBeginLinked(&rooms[f][s], e != 0 ? errBuf[slot][c] : SignalOf(block, c),
                         static_cast<long>(e != 0 ? block.both : block.n), headStore[slot][s],
                         block.first, in);
    }
  }
  const int signalPieces = AWeightPieces(static_cast<long>(block.n));
  const int errorPieces = block.withRef ? AWeightPieces(static_cast<long>(block.both)) : 0;
  for (int c = 0; c < w.numChannel; ++c) {
    for (int e = 0; e < 2; ++e) {
      const int pieces = e == 0 ? signalPieces : errorPieces;
      for (int p = 0; p < pieces; p += 2) {
        job->tasks[job->numTasks++] = Task{TaskKind::kPiece, e != 0, short(c), short(p)};
      }
    }
  }
}

// The part of a raw block's channel c that the A weighting's task for the
// pieces from `piece` on (two of them) reads first: the values taken apart
// into fileBuf, and their statistics summed into pairStats. Plain loops the
// compiler vectorises, built for the baseline and for AVX2 (whole numbers:
// the same values at every level).
VECTOR_INLINE void ConvertLoop(const short* raw, int numChannel, int c, long from, long to,
                               float* x) {
  if (numChannel == 2) {
    for (long i = from; i < to; ++i) x[i] = raw[2 * i + c];
  } else if (numChannel == 1) {
    for (long i = from; i < to; ++i) x[i] = raw[i];
  } else {
    for (long i = from; i < to; ++i) x[i] = raw[i * numChannel + c];
  }
}

void ConvertBase(const short* raw, int numChannel, int c, long from, long to, float* x) {
  ConvertLoop(raw, numChannel, c, from, to, x);
}

VECTOR_AVX2 void ConvertAvx2(const short* raw, int numChannel, int c, long from, long to,
                             float* x) {
  ConvertLoop(raw, numChannel, c, from, to, x);
}

// ConvertLoop at the vector level in use.
void Convert(const short* raw, int numChannel, int c, long from, long to, float* x) {
  if (VectorLevelInUse() == kVectorAvx2) {
    ConvertAvx2(raw, numChannel, c, from, to, x);
  } else {
    ConvertBase(raw, numChannel, c, from, to, x);
  }
}

void ConvertPair(const BlockJob& job, int c, int piece) {
  const BlockRead& b = job.block;
  const long n = static_cast<long>(b.n);
  const long from = piece * kAWeightPiece;
  const long to = from + 2 * kAWeightPiece < n ? from + 2 * kAWeightPiece : n;
  float* x = convStore[b.flight][c];
  Convert(rawStore[b.slot], job.work->numChannel, c, from, to, x);
  StatsAcc* acc = &pairStats[b.flight][c][piece / 2];
  StatsReset(acc);
  StatsAdd(acc, x + from, to - from);
}

// What the spectrum or the bands take: the error, or the signal without
// a reference.
const float* SpectrumInput(const BlockJob& job, int c, long* len) {
  const BlockRead& b = job.block;
  *len = static_cast<long>(b.withRef ? b.both : b.n);
  return b.withRef ? errBuf[b.slot][c] : SignalOf(b, c);
}

// Threads (with the main one) from which the lines of a block's samples
// are evicted from every cache once read (Release): with fewer, their work
// rather than the reading is the longer path, and the eviction would only
// add to it. With fewer, the main thread also takes tasks while it waits
// for a slot.
constexpr int kReleaseThreads = 6;

// Evicts the lines of n bytes from every cache, once a thread other than
// the reading one has read them for the last time. The next read into the
// buffer then finds no copy in another processor's cache to recall first,
// which otherwise makes the reading thread, which every block waits for,
// markedly slower. Only a hint: the bytes stay as they are.
void Release(const void* x, long n) {
#if defined(__x86_64__) || defined(__i386__)
  constexpr long kLine = 64;
  const auto* from = static_cast<const char*>(x);
  const auto* to = from + n;
  for (const char* p = from - reinterpret_cast<std::uintptr_t>(from) % kLine; p < to; p += kLine) {
    __builtin_ia32_clflush(p);
  }
#else
  (void)x;
  (void)n;
#endif
}

// Waiting a moment for another thread: a pause for a while (the wait is
// usually short), then the processor left to others, which a thread of
// ours that the system has put aside may need.
void Pause(unsigned spin) {
  if (spin < (1u << 8)) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else {
    std::this_thread::yield();
  }
}

// The progress of the tasks of the blocks in flight, for the tasks that
// read what others write: each flag holds the Mark of the last block whose
// part it stands for is done, for each block in flight (and for kLinks
// blocks for what they leave the next).
struct BlockSync {
  // Each pass of each piece of each stream.
  std::atomic<unsigned> pieceDone[kMaxInFlight][kStreams][kAWeightPasses][kAWeightBlockPieces];
  // Each two pieces of each channel of a raw block taken apart (ConvertPair).
  std::atomic<unsigned> converted[kMaxInFlight][kMaxChannel][kBlockPairs];
  // Each channel of a prepared block taken apart (PrepareChannel).
  std::atomic<unsigned> prepared[kMaxInFlight][kMaxChannel];
  // Each two pieces of a block that its tasks read (ReadPair).
  std::atomic<unsigned> read[kMaxInFlight][kBlockPairs];
  // The first failure of those reads: the system's error code, or
  // kReadShort when the file ended early; 0 while none failed.
  std::atomic<int> readError;
  // What each block of each stream leaves the next (links).
  std::atomic<unsigned> linked[kStreams][kLinks];
  // The spectrum and the lower bands of each channel, which go on from
  // block to block.
  std::atomic<unsigned> spectrum[kMaxInFlight][kMaxChannel][2];
};

void Set(std::atomic<unsigned>* flag, unsigned mark) {
  flag->store(mark, std::memory_order_release);
}

void WaitFor(const std::atomic<unsigned>& flag, unsigned mark) {
  for (unsigned spin = 0; flag.load(std::memory_order_acquire) != mark; ++spin) Pause(spin);
}

constexpr int kReadShort = -1;

// The reading of a block that its tasks read, by the task of channel 0 for
// each two pieces: their frames (of every channel) into the block's slot,
// and for any block but the first so read also the four frames before it
// into the rooms of the A weighting (the first one's were kept from the
// block before as it was read). The other channels' tasks wait for it. A
// read that fails or comes short is noted for the main thread, which
// drops the measurement; the values missing read as 0 until then.
void ReadPair(const BlockJob& job, int piece, BlockSync* sync) {
  const ChannelWork& w = *job.work;
  const BlockRead& b = job.block;
  const int nc = w.numChannel;
  const long n = static_cast<long>(b.n);
  const long from = piece * kAWeightPiece;
  const long to = from + 2 * kAWeightPiece < n ? from + 2 * kAWeightPiece : n;
  int error = 0;
  bool whole = AudioReadValuesAt(w.in, b.at + from, rawStore[b.slot] + from * nc, to - from,
                                 &error) == to - from;
  if (piece == 0 && b.at > 0) {
    short head[4 * kMaxChannel];
    int headError = 0;
    whole = AudioReadValuesAt(w.in, b.at - 4, head, 4, &headError) == 4 && whole;
    if (error == 0) error = headError;
    for (int c = 0; c < nc; ++c) {
      float* h = rooms[b.flight][StreamIndex(c, false)].head;
      for (int j = 0; j < 4; ++j) h[j] = head[j * nc + c];
    }
  }
  if (!whole) {
    int none = 0;
    sync->readError.compare_exchange_strong(none, error != 0 ? error : kReadShort,
                                            std::memory_order_acq_rel);
  }
  Set(&sync->read[b.flight][piece / 2], Mark(b));
}

// Channel c of a prepared block taken apart: the file's samples, and with
// the reference the reference's and the error; their statistics summed for
// the block (one call of StatsErrorAdd, as the block would be taken as
// read).
void PrepareChannel(const BlockJob& job, int c, BlockSync* sync) {
  const ChannelWork& w = *job.work;
  const BlockRead& b = job.block;
  const int f = b.flight;
  const int nc = w.numChannel;
  const long n = static_cast<long>(b.n);
  float* x = fileBuf[b.slot][c];
  Convert(rawStore[b.slot], nc, c, 0, n, x);
  if (b.withRef) {
    const long both = static_cast<long>(b.both);
    float* r = refBuf[b.slot][c];
    Convert(rawRefStore[b.slot], nc, c, 0, both, r);
    StatsErrorAdd(&blockStats[f][c], &blockErrors[f][c], x, r, errBuf[b.slot][c], both);
    StatsAdd(&blockStats[f][c], x + both, n - both);
  } else {
    StatsAdd(&blockStats[f][c], x, n);
  }
  if (sync != nullptr) Set(&sync->prepared[f][c], Mark(b));
}

// A task of the spectrum or the bands: after the same task of the block
// before, whose state it goes on from.
void RunSpectrum(const BlockJob& job, const Task& t, BlockSync* sync) {
  const ChannelWork& w = *job.work;
  const int c = t.channel;
  const int which = t.kind == TaskKind::kSpectrum ? 0 : 1;
  const BlockRead& b = job.block;
  if (sync != nullptr && b.prepared) WaitFor(sync->prepared[b.flight][c], Mark(b));
  if (sync != nullptr && b.index > 0) {
    WaitFor(sync->spectrum[(b.index - 1) % w.flights][c][which], Mark(b) - 1);
  }
  long len = 0;
  const float* in = SpectrumInput(job, c, &len);
  if (which == 0) {
    if (w.welch != nullptr) WelchAdd(&w.welch[c], &in, len);
    if (w.bank != nullptr) BankAddTop(&w.bank[c], &in, len);
  } else {
    BankAddLower(&w.bank[c], &in, len);
  }
  if (sync != nullptr) Set(&sync->spectrum[b.flight][c][which], Mark(b));
}

// Two pieces' passes (one where the block has no second), each once the
// pieces they read have had the pass before; with sync null, on the one
// thread that runs the block's tasks in order. Raw blocks: the pieces'
// samples are taken apart first. With release, evicts the samples once
// read for the last time. scratch: the running thread's taskScratch.
void RunPiece(const BlockJob& job, const Task& t, BlockSync* sync, bool release, double* scratch) {
  const ChannelWork& w = *job.work;
  const BlockRead& b = job.block;
  const int f = b.flight;
  const unsigned mark = Mark(b);
  const int stream = StreamIndex(t.channel, t.error);
  AWeightWork* room = &rooms[f][stream];
  const int pieces = AWeightPieces(room->n);
  const int last = t.piece + 1 < pieces ? t.piece + 1 : t.piece;
  if (b.prepared && sync != nullptr) WaitFor(sync->prepared[f][t.channel], mark);
  if (b.raw) {
    if (b.at >= 0 && sync != nullptr) {
      if (t.channel == 0) {
        ReadPair(job, t.piece, sync);
      } else {
        WaitFor(sync->read[f][t.piece / 2], mark);
      }
    }
    // The pieces' samples as the first pass reads them: their own, and
    // the last four of the piece before, which the task before takes
    // apart.
    ConvertPair(job, t.channel, t.piece);
    if (release && t.channel == w.numChannel - 1) {
      const long from = t.piece * kAWeightPiece;
      const long left = room->n - from;
      const long span = 2 * kAWeightPiece < left ? 2 * kAWeightPiece : left;
      Release(rawStore[b.slot] + from * w.numChannel,
              span * w.numChannel * static_cast<long>(sizeof(short)));
    }
    if (sync != nullptr) {
      Set(&sync->converted[f][t.channel][t.piece / 2], mark);
      if (t.piece > 0) WaitFor(sync->converted[f][t.channel][t.piece / 2 - 1], mark);
    }
  }
  for (int pass = 0; pass < kAWeightPasses; ++pass) {
    if (pass > 0 && sync != nullptr) {
      const int from = pass == 1 ? 0 : t.piece > 0 ? t.piece - 1 : 0;
      for (int p = from; p < t.piece; ++p) WaitFor(sync->pieceDone[f][stream][pass - 1][p], mark);
      if (pass == 1 && b.index > 0) {
        WaitFor(sync->linked[stream][(b.index - 1) % kLinks], mark - 1);
      }
    }
    AWeightPassPairLinked(w.coeffs, room, pass, t.piece, scratch);
    if (pass == 1 && last == pieces - 1) {
      AWeightLinkOut(w.coeffs, room, &links[stream][b.index % kLinks]);
      if (sync != nullptr) Set(&sync->linked[stream][b.index % kLinks], mark);
    }
    // The first pass read the pieces' samples (a shorter last piece's
    // are read again in the second). Those of a raw block were taken apart
    // by a worker, not written by the reading thread: they stay.
    if (release && pass == 1 && !b.raw) {
      const long from = t.piece * kAWeightPiece;
      const long left = room->n - from;
      const long span = (last - t.piece + 1) * kAWeightPiece;
      Release(room->x + from, (left < span ? left : span) * static_cast<long>(sizeof(float)));
    }
    if (sync != nullptr && pass < 2) {
      for (int p = t.piece; p <= last; ++p) Set(&sync->pieceDone[f][stream][pass][p], mark);
    }
  }
}

// Runs a task on the thread-th thread (sync and release as for RunPiece).
void RunTask(const BlockJob& job, const Task& t, BlockSync* sync, bool release, int thread) {
  const int c = t.channel;
  const BlockRead& b = job.block;
  switch (t.kind) {
    case TaskKind::kStats:
      StatsAdd(&blockStats[b.flight][c], SignalOf(b, c), static_cast<long>(b.n));
      if (release) {
        Release(fileBuf[b.slot][c], static_cast<long>(b.n) * static_cast<long>(sizeof(float)));
      }
      break;
    case TaskKind::kPrepare:
      PrepareChannel(job, c, sync);
      break;
    case TaskKind::kSpectrum:
    case TaskKind::kBankLower:
      RunSpectrum(job, t, sync);
      break;
    case TaskKind::kPiece:
      RunPiece(job, t, sync, release, taskScratch[thread]);
      break;
  }
}

// The block's end, the blocks in order: the statistics and the A
// weighting's sums of its pieces.
void EndJob(const BlockJob& job) {
  const ChannelWork& w = *job.work;
  const BlockRead& b = job.block;
  const int f = b.flight;
  for (int c = 0; c < w.numChannel; ++c) {
    if (w.stats != nullptr) StatsMerge(&w.stats[c], &blockStats[f][c]);
    if (b.prepared && b.withRef) ErrorMerge(&w.errors[c], &blockErrors[f][c]);
    if (b.raw) {
      const int pairs = (AWeightPieces(static_cast<long>(b.n)) + 1) / 2;
      for (int k = 0; k < pairs; ++k) StatsMerge(&w.rawStats[c], &pairStats[f][c][k]);
    }
    AWeightEndLinked(w.coeffs, &w.signal[c], &rooms[f][StreamIndex(c, false)]);
    if (b.withRef) AWeightEndLinked(w.coeffs, &w.error[c], &rooms[f][StreamIndex(c, true)]);
  }
}

// Worker threads that measure the blocks in the order they are read, up
// to work->flights blocks at a time, while the main thread reads the blocks
// after them into the other slots. Push hands a block read over. The
// tasks of the blocks form one sequence that the threads take in order;
// the thread that ends a block's last task ends the blocks done in order
// (EndJob) and hands the next block's tasks out. WaitSlot and Drain wait
// for blocks to end, with help taking tasks meanwhile. Between blocks the
// workers spin for a while (the next block is usually read by then), then
// sleep.
class Workers {
 public:
  // Starts threads - 1 workers, as many as the system allows, for blocks
  // read into slots (at most kSlots) slots in turn.
  // The eviction and the main thread's help follow the threads started.
  // The workers first take the rooms to touch (RoomsToTouch) into memory,
  // each its share, while the main thread reads; no task is handed out
  // before.
  Workers(int threads, const ChannelWork* work, int slots)
      : work_(work), slots_(slots), flights_(work->flights) {
    numTouch_ = RoomsToTouch(work->flights, work->numChannel, work->withRef,
                             work->rawStats != nullptr, work->prepare, slots, touch_);
    for (int k = 1; k < threads && k < kMaxThread; ++k) {
      try {
        thread_[k] = std::thread(&Workers::Loop, this, k);
      } catch (const std::exception&) {
        break;
      }
      running_ = k + 1;
    }
    release_.store(running_ >= kReleaseThreads, std::memory_order_relaxed);
    help_ = running_ < kReleaseThreads;
    if (running_ == 1) {
      for (int k = 0; k < numTouch_; ++k) Prefault(touch_[k].at, touch_[k].size, touch_[k].inUse);
    }
    touching_.store(running_ - 1, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
  }
  // Waits until every worker has left its loop, after which none touches
  // this record again, and lets the threads end on their own: waiting for
  // each to be taken down (its stack given back) would add milliseconds to
  // every run.
  ~Workers() {
    quit_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (unsigned spin = 0; left_.load(std::memory_order_acquire) < running_ - 1; ++spin) {
      Pause(spin);
    }
    for (int k = 1; k < running_; ++k) thread_[k].detach();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // A block read into slot block.slot, the pushed count modulo the slots.
  void Push(const BlockRead& block) {
    std::lock_guard<std::mutex> hold(lock_);
    queue_[pushed_ % slots_] = block;
    ++pushed_;
    Advance();
  }

  // Waits until the block read into the slot the next push takes has ended.
  void WaitSlot() {
    const std::int64_t need = pushed_ - slots_ + 1;
    Help([&] { return ended_.load(std::memory_order_acquire) >= need; });
  }

  // Waits until every block pushed has ended.
  void Drain() {
    const std::int64_t need = pushed_;
    Help([&] { return ended_.load(std::memory_order_acquire) >= need; });
  }

  // The first failure of the blocks' own reads (ReadPair), 0 for none.
  int ReadError() const { return sync_.readError.load(std::memory_order_acquire); }

 private:
  static constexpr unsigned kSpin = 1u << 16;

  // A block in flight: its tasks are those of the sequence from the first
  // on, in one word (first << kCountBits | count), so that a thread never
  // sees the first of one block with the count of another.
  static constexpr int kCountBits = 16;
  static_assert(kMaxTasks < (1 << kCountBits));
  struct Flight {
    BlockJob job;
    std::atomic<std::uint64_t> range{0};
    std::atomic<int> done{0};
    bool complete = false;  // with the lock held
  };

  // Takes tasks (with help) until done() holds.
  template <typename Done>
  void Help(Done done) {
    for (unsigned spin = 0; !done(); ++spin) {
      if (help_ && Take(0)) {
        spin = 0;
      } else {
        Pause(spin);
      }
    }
  }

  // With the lock held: the blocks done ended in order, and the blocks
  // pushed handed out while fewer than work_->flights are in flight. A block
  // without tasks (an empty last read) is done at once.
  void Advance() {
    for (;;) {
      const std::int64_t ended = ended_.load(std::memory_order_relaxed);
      if (ended < started_ && flight_[ended % flights_].complete) {
        EndJob(flight_[ended % flights_].job);
        ended_.store(ended + 1, std::memory_order_release);
        continue;
      }
      if (started_ < pushed_ && started_ < ended + flights_ &&
          touching_.load(std::memory_order_acquire) == 0) {
        Flight& f = flight_[started_ % flights_];
        SetUpJob(&f.job, *work_, queue_[started_ % slots_]);
        ++started_;
        f.done.store(0, std::memory_order_relaxed);
        f.complete = f.job.numTasks == 0;
        const std::uint64_t first = avail_.load(std::memory_order_relaxed);
        f.range.store(first << kCountBits | static_cast<std::uint64_t>(f.job.numTasks),
                      std::memory_order_relaxed);
        if (f.job.numTasks > 0) {
          avail_.store(first + static_cast<std::uint64_t>(f.job.numTasks),
                       std::memory_order_release);
          if (running_ > 1) {
            generation_.fetch_add(1, std::memory_order_release);
            generation_.notify_all();
          }
        }
        continue;
      }
      return;
    }
  }

  void Loop(int thread) {
    unsigned seen = 0;
    bool touched = false;
    for (;;) {
      unsigned now;
      for (unsigned spin = 0; (now = generation_.load(std::memory_order_acquire)) == seen; ++spin) {
        if (spin < kSpin) {
          Pause(0);
        } else {
          generation_.wait(seen, std::memory_order_acquire);
        }
      }
      seen = now;
      if (quit_.load(std::memory_order_relaxed)) {
        left_.fetch_add(1, std::memory_order_release);
        return;
      }
      if (!touched && touching_.load(std::memory_order_acquire) > 0) {
        touched = true;
        for (int k = thread - 1; k < numTouch_; k += running_ - 1) {
          Prefault(touch_[k].at, touch_[k].size, touch_[k].inUse);
        }
        if (touching_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          std::lock_guard<std::mutex> hold(lock_);
          Advance();
        }
      }
      while (Take(thread)) {
      }
    }
  }

  // Runs the next task of the sequence on the thread-th thread if one is
  // handed out; false if none was.
  bool Take(int thread) {
    std::uint64_t index = next_.load(std::memory_order_relaxed);
    do {
      if (index >= avail_.load(std::memory_order_acquire)) return false;
    } while (!next_.compare_exchange_weak(index, index + 1, std::memory_order_acq_rel,
                                          std::memory_order_relaxed));
    // The block it belongs to: one of those in flight, which stays until
    // this task is done (the others hold blocks ended before it, or blocks
    // handed out after it).
    Flight* f = &flight_[0];
    std::uint64_t first = 0;
    for (Flight& g : flight_) {
      const std::uint64_t range = g.range.load(std::memory_order_relaxed);
      const std::uint64_t from = range >> kCountBits;
      if (from <= index && index - from < (range & ((1u << kCountBits) - 1))) {
        f = &g;
        first = from;
      }
    }
    const int total = f->job.numTasks;
    RunTask(f->job, f->job.tasks[index - first], &sync_, release_.load(std::memory_order_relaxed),
            thread);
    if (f->done.fetch_add(1, std::memory_order_acq_rel) + 1 == total) {
      std::lock_guard<std::mutex> hold(lock_);
      f->complete = true;
      Advance();
    }
    return true;
  }

  // Evict the samples read (Release); set before any task is handed out.
  std::atomic<bool> release_{false};
  bool help_ = true;  // the main thread takes tasks while it waits
  const ChannelWork* const work_;
  const int slots_;
  const int flights_;
  // The blocks in flight. Their tasks are set up and handed out with the
  // lock held.
  Flight flight_[kMaxInFlight];
  std::atomic<std::uint64_t> next_{0};   // the next task of the sequence to take
  std::atomic<std::uint64_t> avail_{0};  // the tasks handed out
  BlockSync sync_{};
  std::atomic<unsigned> generation_{0};
  std::atomic<bool> quit_{false};
  std::atomic<int> left_{0};  // workers that have left their loop
  Touch touch_[kMaxTouch];
  int numTouch_ = 0;
  // Workers still taking their share of touch_ into memory; until they
  // have, set to more than any count.
  std::atomic<int> touching_{kMaxThread};
  std::thread thread_[kMaxThread];
  int running_ = 1;
  // The blocks pushed, in their slots; the main thread alone pushes.
  std::mutex lock_;
  BlockRead queue_[kSlots] = {};
  std::int64_t pushed_ = 0;   // blocks pushed
  std::int64_t started_ = 0;  // blocks whose tasks were handed out
  std::atomic<std::int64_t> ended_{0};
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

// AudioOpenRead with the audio layer's fatal conditions (no memory) handed
// back in *status instead of ending the process; its warnings are printed
// and counted as the named operations print and count them.
AudioFile* OpenInput(const char* name, int* numChannel, float* fSample, std::int64_t* numSample,
                     MsgStatus* status) {
  AuReport report = AudioProgramReport();
  AudioFile* file = AudioOpenReadStatus(name, numChannel, fSample, numSample, &report);
  if (report.status == kAuFatal) *status = AudioFatalStatus(report);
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
  AWeightDesignFor(rate, &aCoeffs);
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
  // The statistics alone: the blocks are read as 16-bit values and taken
  // apart by the threads.
  const bool raw = ref == nullptr && !wantSpectrum && !bandsOn && AnalysisNone(&analysis) != 0;
  // Else without the analyses: the blocks are read as 16-bit values and
  // prepared by the threads.
  const bool prepare = !raw && AnalysisNone(&analysis) != 0;
  work.stats = (ref == nullptr || prepare) && !raw ? stats : nullptr;
  work.errors = errors;
  work.prepare = prepare;
  work.rawStats = raw ? stats : nullptr;
  work.numChannel = numChannel;
  work.withRef = ref != nullptr;
  VectorLevelInUse();  // chosen here, before any worker asks
  const unsigned cores = Cores();
  const int streams = numChannel * (ref != nullptr ? 2 : 1);
  const int tasks =
      numChannel * ((work.stats != nullptr) + (work.welch != nullptr || work.bank != nullptr) +
                    (work.bank != nullptr)) +
      streams * kBlockPairs;
  work.flights = raw || prepare ? kMaxInFlight : 2;
  int threads = work.flights * tasks < kMaxThread ? work.flights * tasks : kMaxThread;
  if (cores != 0 && static_cast<unsigned>(threads) > cores) threads = static_cast<int>(cores);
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
  // Reads a block into a slot and takes what is taken as it is read.
  std::int64_t blocksRead = 0;
  std::int64_t framesRead = 0;
  int lastSlot = 0;
  // The statistics alone with the threads, of a regular file: the whole
  // blocks the file holds behind the first are read by the threads,
  // positioned (ReadPair), which takes the reading off the main thread,
  // the one every block waits for; the rest as it comes. Frames of the
  // blocks so read, and where they start.
  std::int64_t positioned = 0;
  std::int64_t positionedFrom = 0;
  // The four inputs before the block of each stream, from the block before
  // (whole, as every block but the last is), which is still in its slot.
  auto keepHeads = [&](const BlockRead& b) {
    for (int c = 0; c < numChannel; ++c) {
      for (int e = 0; e < (b.withRef ? 2 : 1); ++e) {
        float* h = headStore[b.slot][StreamIndex(c, e != 0)];
        for (int j = 0; j < 4; ++j) {
          const long at = kBlock - 4 + j;
          if (b.index == 0) {
            h[j] = 0.0f;
          } else if (b.raw || b.prepared) {
            // The error's (prepared blocks with a reference only) from both.
            const long k = at * numChannel + c;
            h[j] = static_cast<float>(e != 0 ? rawStore[lastSlot][k] - rawRefStore[lastSlot][k]
                                             : rawStore[lastSlot][k]);
          } else {
            h[j] = (e != 0 ? errBuf : fileBuf)[lastSlot][c][at];
          }
        }
      }
    }
  };
  // The reference's m frames read with block b's.
  auto takeRef = [&](BlockRead* b, std::int64_t m) {
    refFrames += m;
    if (m < kBlock) refDone = true;
    b->both = b->n < m ? b->n : m;
    common += b->both;
  };
  auto readBlock = [&](int slot) {
    BlockRead b{};
    b.index = blocksRead++;
    b.first = framesRead;
    b.slot = slot;
    b.flight = static_cast<int>(b.index % work.flights);
    b.raw = raw;
    b.at = -1;
    if (raw && framesRead - positionedFrom < positioned) {
      b.n = kBlock;
      b.at = framesRead - positionedFrom;
      framesRead += b.n;
      if (b.at == 0) keepHeads(b);
      lastSlot = slot;
      return b;
    }
    if (raw) {
      b.n = AudioReadValues(in, rawStore[slot], kBlock);
      framesRead += b.n;
      keepHeads(b);
      lastSlot = slot;
      return b;
    }
    if (prepare) {
      b.prepared = true;
      b.n = AudioReadValues(in, rawStore[slot], kBlock);
      framesRead += b.n;
      b.withRef = !refDone;
      if (!refDone) takeRef(&b, AudioReadValues(ref, rawRefStore[slot], kBlock));
      keepHeads(b);
      lastSlot = slot;
      return b;
    }
    b.n = AudioReadChannels(in, fileBuf[slot], kBlock);
    framesRead += b.n;
    b.withRef = !refDone;
    float* const* x = fileBuf[slot];
    float* const* r = refBuf[slot];
    float* const* e = errBuf[slot];
    if (!refDone) {
      takeRef(&b, AudioReadChannels(ref, refBuf[slot], kBlock));
      for (int c = 0; c < numChannel; ++c) {
        StatsErrorAdd(&stats[c], &errors[c], x[c], r[c], e[c], b.both);
        StatsAdd(&stats[c], x[c] + b.both, b.n - b.both);
      }
      *status = AnalysisAdd(x, r, e, b.n, b.both);
    } else {
      *status = AnalysisAdd(x, r, e, b.n, 0);
      if (work.stats == nullptr) {
        for (int c = 0; c < numChannel; ++c) StatsAdd(&stats[c], x[c], b.n);
      }
    }
    keepHeads(b);
    lastSlot = slot;
    return b;
  };
  // The threads start with the first whole block: a short input is
  // measured on this one alone.
  std::optional<Workers> workers;
  // From here a signal stops the measurement at the next block.
  InterruptArm();
  ProgressBegin(rate, 0, numSample);
  BlockRead block = readBlock(0);
  // Nothing more is read once the analyses have failed.
  bool more = block.n == kBlock && !status->Failed();
  if (more && threads > 1) {
    // Each block is read into the next slot while the threads measure the
    // ones before.
    const int slots = raw || prepare ? kSlots : ref != nullptr ? 2 : 3;
    if (raw) {
      const std::int64_t ahead = AudioPositionedFrames(in);
      if (ahead >= kBlock) {
        positioned = ahead / kBlock * kBlock;
        positionedFrom = framesRead;
        work.in = in;
      }
    }
    workers.emplace(threads, &work, slots);
    for (std::int64_t pushed = 1;; ++pushed) {
      workers->Push(block);
      frames += block.n;
      if (!more || InterruptPending() != 0 || workers->ReadError() != 0) break;
      ProgressUpdate(frames);
      workers->WaitSlot();
      if (positioned > 0 && framesRead - positionedFrom == positioned) {
        // The rest as it comes, behind the blocks read: the end of the
        // file, or what it has grown by since, as a read of the whole
        // would meet it. The four frames before it are the last block's.
        workers->Drain();
        if (workers->ReadError() != 0) break;
        AudioPassFrames(in, positioned);
        positioned = 0;
      }
      block = readBlock(static_cast<int>(pushed % slots));
      more = block.n == kBlock && !status->Failed();
    }
    workers->Drain();
    if (const int error = workers->ReadError(); error != 0) {
      // The blocks read do not make the whole file: no figures of it.
      if (error == kReadShort) {
        *status = MsgStatus::Fail(1, "%s became shorter while it was measured", name);
      } else {
        *status =
            MsgStatus::Fail(1, "error reading input audio file %s: %s", name, std::strerror(error));
      }
    }
  } else {
    BlockJob job{};
    for (;;) {
      SetUpJob(&job, work, block);
      // The next block is read before this one is measured.
      BlockRead next{};
      if (more) next = readBlock(1 - block.slot);
      for (int k = 0; k < job.numTasks; ++k) RunTask(job, job.tasks[k], nullptr, false, 0);
      EndJob(job);
      frames += block.n;
      if (!more || status->Failed() || InterruptPending() != 0) break;
      ProgressUpdate(frames);
      block = next;
      more = block.n == kBlock && !status->Failed();
    }
  }
  // The levels over time could not be written: the file ends here.
  if (status->Failed()) {
    workers.reset();
    AnalysisEnd();
    AudioClose(in);
    if (ref != nullptr) AudioClose(ref);
    InterruptDisarm();
    return FileResult::kDone;
  }
  workers.reset();
  ProgressEnd();
  // The rest of a longer reference is only counted.
  while (!refDone) {
    std::int64_t m = AudioReadChannels(ref, refBuf[0], kBlock);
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
    for (int slot = 0; slot < kSlots; ++slot) {
      fileBuf[slot][c] = fileStore[slot][c];
      refBuf[slot][c] = refStore[slot][c];
      errBuf[slot][c] = errStore[slot][c];
    }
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
