// IEC 61672 A weighting that follows the analogue curve up to half the
// sampling rate. Three stages:
//  - the numerator (1 - z^-1)^4 of the four zeros at 0 Hz, as an FIR on the
//    whole-number input, exact in float;
//  - three all-pole sections in double precision: the high-pass poles at
//    20.6 Hz (twice) and at 107.7 and 737.9 Hz through the bilinear
//    transform (each pole below 0.45 of the rate pre-warped), and the
//    low-pass pole at 12194 Hz (twice) mapped by z = exp(-2 pi f / rate),
//    which puts no zero at half the rate;
//  - a zero-phase FIR sum_k c_|k| z^k, |k| <= m, fitted by weighted least
//    squares so that the whole response is the analogue curve (0 dB at
//    1 kHz) within 1e-3 relative (0.009 dB) from 0 Hz to 0.9 of half the
//    rate, and within 0.1 dB above; it adds no phase, only the magnitude
//    the first two stages miss.
// The level leaves out the filter's start-up: the first kStartSeconds of
// an input longer than twice that, where the 20.6 Hz poles still ring from
// the onset.
#pragma once

#include <cstdint>

constexpr int kAWeightMaxHalf = 40;     // largest m of the zero-phase FIR
constexpr long kAWeightPiece = 4096;    // samples filtered at a time
constexpr double kStartSeconds = 0.15;  // the start-up left out
// A whole piece runs through the all-pole sections as kAWeightLanes
// segments side by side.
constexpr int kAWeightLanes = 4;
constexpr long kAWeightSegment = kAWeightPiece / kAWeightLanes;

struct AWeightCoeffs {
  double a[3][2];                 // denominators of the sections, z^-1..z^-2 (a0 = 1)
  int half;                       // m
  double c[kAWeightMaxHalf + 1];  // c_0..c_m of the zero-phase FIR
  // The state (y1, y2 of each section) a segment with no input leaves,
  // as a matrix on the state it starts from.
  double carry[6][6];
  std::int64_t start;  // samples of the start-up
  double rate;         // the rate designed for; 0 for none
};

// A block of one stream is filtered in three passes over its pieces; each
// piece's pass may run on a thread of its own once the pass before has
// ended for the pieces it reads: in pass 2 the block's pieces up to it, in
// pass 3 it and the one before. Each piece is kAWeightLanes segments
// side by side; the state at the start of a segment is the state at the
// start of the one before carried through it with no input (the carry
// matrix) plus the state its input leaves from rest: the same figures
// whatever the threads, and the same for any block length that is a
// multiple of kAWeightPiece.
//  1. the numerator FIR, and the all-pole cascade from rest, for the state
//     each segment's input leaves;
//  2. the cascade again from each segment's true start state;
//  3. the zero-phase FIR and the sums of squares of the piece.
// A shorter last piece (the end of the input) runs serially in pass 2.
constexpr long kAWeightBlock = 32768;  // largest block, a multiple of kAWeightPiece
constexpr int kAWeightBlockPieces = static_cast<int>(kAWeightBlock / kAWeightPiece);
constexpr int kAWeightPasses = 3;

// What a block of a stream leaves the next: the state (y1, y2 of each
// section) of the all-pole sections at its end, and the last 2m outputs of
// the cascade (oldest first).
struct AWeightLink {
  double state[6];
  double hist[2 * kAWeightMaxHalf];
};

// Room for the passes over one block of one stream.
struct AWeightWork {
  const float* x;         // the block's inputs
  long n;                 // and their count, at most kAWeightBlock
  float head[4];          // the four inputs before the block, oldest first
  std::int64_t count;     // inputs of the stream before the block
  const AWeightLink* in;  // what the block before left
  // The state (y1, y2 of each section) each segment's input leaves from
  // rest, and the state the block ends in (from its last piece's pass 2).
  double ends[kAWeightBlockPieces][kAWeightLanes][6];
  double tail[6];
  // Sums of squares of each piece inside and after the start-up.
  double early[kAWeightBlockPieces];
  double late[kAWeightBlockPieces];
  // The pieces with the segments' samples interleaved, then the
  // zero-phase FIR's outputs.
  alignas(64) double t[kAWeightBlock];
  // The last 2m outputs of the cascade before the block, then the block's.
  double y[2L * kAWeightMaxHalf + kAWeightBlock];
};

// Filter memory of one stream: the last four inputs (oldest first), what
// the last block left the next, and the sums of the squared weighted
// samples inside and after the start-up (each a compensated sum and its
// carry).
struct AWeightState {
  std::int32_t x[4];
  AWeightLink link;
  std::int64_t count;  // inputs seen
  std::int64_t early;  // weighted samples summed inside the start-up
  double sumEarly, carryEarly;
  double sumLate, carryLate;
  // Here rather than on the stack: a stack that cannot grow (address
  // space limits) would end the process with a signal.
  AWeightWork work;
};

// Designs the filter for a sampling rate. Returns 0, or 1 when the rate is
// not a positive finite number (the coefficients are then NaN).
int AWeightDesign(double fSample, AWeightCoeffs* coeffs);
// The same, but keeps coefficients already designed for this rate (coeffs
// zero-initialised or from an earlier design): the design is a
// least-squares fit, far more work than a short input's measurement.
int AWeightDesignFor(double fSample, AWeightCoeffs* coeffs);

// Clears the filter memory (not the room for the passes).
void AWeightReset(AWeightState* state);

// Filters n samples of each of numStream streams (x[s][i], whole numbers
// with |x| < 2^17, into states[s]), on the calling thread, the pieces in
// twos (AWeightPassPair). A stream gives
// the same figures alone or with others, and as the passes give them in
// blocks of the same length; in blocks of other lengths they differ by
// rounding only.
void AWeightBlocks(const AWeightCoeffs* coeffs, AWeightState* const* states, const float* const* x,
                   int numStream, long n);

// The passes over one block of n <= kAWeightBlock samples x of a stream:
// AWeightBegin, then for pass = 0..kAWeightPasses-1 AWeightPass on every
// piece = 0..AWeightPieces(n)-1 (in any order and on any threads, as far
// as the passes wait for the ones they read, above), then AWeightEnd. The
// state is only read in between.
int AWeightPieces(long n);
void AWeightBegin(const AWeightCoeffs* coeffs, AWeightState* state, const float* x, long n);
void AWeightPass(const AWeightCoeffs* coeffs, AWeightState* state, int pass, int piece);
// AWeightPass on piece and on piece + 1 where the block has it, as far as
// the passes wait for the ones they read, for both: the same figures, but
// the cascade over the two pieces runs side by side, where each waits less
// for its own earlier results.
void AWeightPassPair(const AWeightCoeffs* coeffs, AWeightState* state, int pass, int piece);
void AWeightEnd(const AWeightCoeffs* coeffs, AWeightState* state);

// The same passes in room of the caller's, so that a stream's next block
// can start its first pass while this one's later passes run (two blocks,
// each in its own room). AWeightBeginLinked sets the room up for n inputs
// x of which head are the four before (zeros at the start), count inputs
// of the stream before them and in what the block before left (zeros at
// the start; read from the second pass on). AWeightPassPairLinked is
// AWeightPassPair in the room, and with scratch (kAWeightScratch doubles)
// not null it keeps the two pieces' intermediate samples there rather than
// in the room's t: then the three passes of the two run one after another
// with the same scratch. Once the second pass of the last piece has
// run, AWeightLinkOut gives what the next block needs; AWeightEndLinked,
// block by block in order, adds the block's sums to the sums of state
// (whose filter memory it leaves alone). The same figures as the passes
// above.
void AWeightBeginLinked(AWeightWork* w, const float* x, long n, const float* head,
                        std::int64_t count, const AWeightLink* in);
constexpr long kAWeightScratch = 2 * kAWeightPiece;
void AWeightPassPairLinked(const AWeightCoeffs* coeffs, AWeightWork* w, int pass, int piece,
                           double* scratch);
void AWeightLinkOut(const AWeightCoeffs* coeffs, const AWeightWork* w, AWeightLink* out);
void AWeightEndLinked(const AWeightCoeffs* coeffs, AWeightState* state, const AWeightWork* w);

// Mean square of the weighted samples after the start-up (of all of them
// for an input no longer than twice the start-up), in sample units
// squared; NaN before the first weighted sample.
double AWeightPower(const AWeightCoeffs* coeffs, const AWeightState* state);

// The magnitude of the designed response at a frequency, and of the
// analogue curve, in dB.
double AWeightResponseDb(const AWeightCoeffs* coeffs, double fSample, double freq);
double AWeightAnalogueDb(double freq);
