// A weighting: the analogue prototype
//   H(s) = k s^4 / ((s + w1)^2 (s + w2) (s + w3) (s + w4)^2)
// as the high-pass sections s^2/(s + w1)^2 and s^2/((s + w2)(s + w3)) by
// the bilinear transform, the low-pass 1/(s + w4)^2 by its poles alone, and
// a zero-phase FIR that makes up the difference in magnitude.
#include "aweight.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "vectorlevel.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Pole frequencies of IEC 61672-1 in Hz.
constexpr double kF1 = 20.598997;
constexpr double kF2 = 107.65265;
constexpr double kF3 = 737.86223;
constexpr double kF4 = 12194.217;

// The fit: a grid over 0..pi, and the relative error it must reach below
// kFitTop of half the rate (1e-3, 0.009 dB). A digital response has zero
// slope at half the rate, the analogue curve does not: the top of the band
// is fitted with a lower weight, so that the difference stays there
// (within 0.1 dB).
constexpr int kGrid = 2048;
constexpr double kFitTolerance = 1e-3;
constexpr double kFitTop = 0.9;
constexpr double kTopWeight = 0.01;

// Angular pole frequency for the bilinear transform with c = 2 fSample:
// pre-warped where the pole lies well below half the rate.
double Pole(double f, double fSample) {
  if (f < 0.45 * fSample) return 2.0 * fSample * std::tan(kPi * f / fSample);
  return 2.0 * kPi * f;
}

// Denominator s^2 + d1 s + d0 with s = c (1 - z^-1) / (1 + z^-1), scaled to
// a0 = 1; the numerator s^2 becomes c^2 (1 - z^-1)^2 / a0, whose constant
// the FIR takes over.
void Bilinear(double d1, double d0, double c, double* a) {
  const double c2 = c * c;
  const double a0 = c2 + d1 * c + d0;
  a[0] = (-2.0 * c2 + 2.0 * d0) / a0;
  a[1] = (c2 - d1 * c + d0) / a0;
}

// |(1 - z^-1)^4 / (D1 D2 D3)| at omega: the first two stages.
double CascadeMagnitude(const AWeightCoeffs* coeffs, double omega) {
  const std::complex<double> z1 = std::polar(1.0, -omega);
  const std::complex<double> z2 = z1 * z1;
  std::complex<double> h = (1.0 - z1) * (1.0 - z1);
  h *= h;
  for (int s = 0; s < 3; ++s) h /= 1.0 + coeffs->a[s][0] * z1 + coeffs->a[s][1] * z2;
  return std::abs(h);
}

double Analogue(double f) {
  const double f2 = f * f;
  return kF4 * kF4 * f2 * f2 /
         ((f2 + kF1 * kF1) * std::sqrt((f2 + kF2 * kF2) * (f2 + kF3 * kF3)) * (f2 + kF4 * kF4));
}

double Zerophase(const AWeightCoeffs* coeffs, double omega) {
  double v = coeffs->c[0];
  for (int k = 1; k <= coeffs->half; ++k) v += 2.0 * coeffs->c[k] * std::cos(k * omega);
  return v;
}

// The grid's frequencies and their cosines, taken once per design: every
// fit reads them.
struct Grid {
  double cos1[kGrid];
};

void GridInit(Grid* grid) {
  for (int j = 0; j < kGrid; ++j) grid->cos1[j] = std::cos(kPi * (j + 0.5) / kGrid);
}

// cos(k w) for k = 0..n-1 by the recurrence cos(k w) = 2 cos(w) cos((k-1) w)
// - cos((k-2) w), times 2 for k > 0, from c1 = cos(w): the basis of the
// zero-phase FIR, for four grid points at once (four independent chains,
// each rounding as one alone would).
constexpr int kBasisGroup = 4;
static_assert(kGrid % kBasisGroup == 0);
typedef double BasisRow[kAWeightMaxHalf + 1];

void Basis(const double* c1, int n, BasisRow* basis) {
  double prev[kBasisGroup], cur[kBasisGroup];
  for (int l = 0; l < kBasisGroup; ++l) {
    prev[l] = 1.0;
    cur[l] = c1[l];
    basis[l][0] = 1.0;
  }
  for (int k = 1; k < n; ++k) {
    for (int l = 0; l < kBasisGroup; ++l) {
      basis[l][k] = 2.0 * cur[l];
      const double next = 2.0 * c1[l] * cur[l] - prev[l];
      prev[l] = cur[l];
      cur[l] = next;
    }
  }
}

// The normal equations of the weighted least squares of
// c_0 + 2 sum c_k cos(k w) = t over the grid, with weights 1/t^2 (relative
// error); a shorter FIR's are the leading rows and columns, so they are
// summed only as far as the fits need them (each entry over the grid in
// the same order, whenever it is summed).
struct Normal {
  double m[kAWeightMaxHalf + 1][kAWeightMaxHalf + 1];
  double rhs[kAWeightMaxHalf + 1];
  int size;  // rows and columns summed
};

// Sums the rows and columns from eq->size up to size.
void Accumulate(Normal* eq, const Grid& grid, const double* target, int size) {
  const int from = eq->size;
  if (size <= from) return;
  BasisRow group[kBasisGroup];
  for (int r = 0; r < size; ++r) {
    for (int k = r < from ? from : 0; k < size; ++k) eq->m[r][k] = 0.0;
    if (r >= from) eq->rhs[r] = 0.0;
  }
  for (int j0 = 0; j0 < kGrid; j0 += kBasisGroup) {
    Basis(grid.cos1 + j0, size, group);
    for (int l = 0; l < kBasisGroup; ++l) {
      const int j = j0 + l;
      const double* basis = group[l];
      const double w = ((j + 0.5) / kGrid <= kFitTop ? 1.0 : kTopWeight) / (target[j] * target[j]);
      for (int r = 0; r < size; ++r) {
        const double wr = w * basis[r];
        for (int k = r < from ? from : 0; k < size; ++k) eq->m[r][k] += wr * basis[k];
        if (r >= from) eq->rhs[r] += wr * target[j];
      }
    }
  }
  eq->size = size;
}

// Solves for c_0..c_half by Gaussian elimination with partial pivoting and
// returns the largest relative error over the grid.
double Fit(const Normal* eq, const Grid& grid, AWeightCoeffs* coeffs, int half,
           const double* target) {
  const int n = (half < kAWeightMaxHalf ? half : kAWeightMaxHalf) + 1;
  double m[kAWeightMaxHalf + 1][kAWeightMaxHalf + 2] = {};
  for (int r = 0; r < n; ++r) {
    for (int k = 0; k < n; ++k) m[r][k] = eq->m[r][k];
    m[r][n] = eq->rhs[r];
  }
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int r = col + 1; r < n; ++r) {
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    }
    for (int k = 0; k <= n; ++k) std::swap(m[col][k], m[pivot][k]);
    for (int r = col + 1; r < n; ++r) {
      const double f = m[r][col] / m[col][col];
      for (int k = col; k <= n; ++k) m[r][k] -= f * m[col][k];
    }
  }
  for (int r = n - 1; r >= 0; --r) {
    double v = m[r][n];
    for (int k = r + 1; k < n; ++k) v -= m[r][k] * coeffs->c[k];
    coeffs->c[r] = v / m[r][r];
  }
  coeffs->half = half;
  double worst = 0.0;
  BasisRow group[kBasisGroup];
  for (int j0 = 0; j0 < kGrid; j0 += kBasisGroup) {
    Basis(grid.cos1 + j0, n, group);
    for (int l = 0; l < kBasisGroup; ++l) {
      const int j = j0 + l;
      double v = 0.0;
      for (int k = 0; k < n; ++k) v += coeffs->c[k] * group[l][k];
      const double e = std::fabs(v / target[j] - 1.0);
      if ((j + 0.5) / kGrid <= kFitTop) worst = e > worst || !std::isfinite(e) ? e : worst;
    }
  }
  return worst;
}

}  // namespace

int AWeightDesign(double fSample, AWeightCoeffs* coeffs) {
  *coeffs = AWeightCoeffs{};
  if (!(fSample > 0.0) || !std::isfinite(fSample)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int s = 0; s < 3; ++s) coeffs->a[s][0] = coeffs->a[s][1] = nan;
    coeffs->c[0] = nan;
    return 1;
  }
  const double c = 2.0 * fSample;
  const double w1 = Pole(kF1, fSample), w2 = Pole(kF2, fSample), w3 = Pole(kF3, fSample);
  Bilinear(2.0 * w1, w1 * w1, c, coeffs->a[0]);
  Bilinear(w2 + w3, w2 * w3, c, coeffs->a[1]);
  const double p = std::exp(-2.0 * kPi * kF4 / fSample);
  coeffs->a[2][0] = -2.0 * p;
  coeffs->a[2][1] = p * p;
  // What the FIR must add: the analogue curve (0 dB at 1 kHz) over the
  // cascade's magnitude.
  double target[kGrid];
  const double norm = Analogue(1000.0);
  for (int j = 0; j < kGrid; ++j) {
    const double omega = kPi * (j + 0.5) / kGrid;
    target[j] = Analogue(omega * fSample / (2.0 * kPi)) / norm / CascadeMagnitude(coeffs, omega);
  }
  // The shortest FIR that meets the tolerance; the longest where none does
  // (rates far from audio ones).
  Grid grid;
  GridInit(&grid);
  Normal eq{};
  eq.size = 0;
  for (int half = 2; half <= kAWeightMaxHalf; half += 2) {
    Accumulate(&eq, grid, target, half + 1);
    const double worst = Fit(&eq, grid, coeffs, half, target);
    if (worst <= kFitTolerance) break;
  }
  // 0 dB at 1 kHz exactly, where 1 kHz lies in the band the fit holds.
  if (1000.0 < 0.5 * kFitTop * fSample) {
    const double omega = 2.0 * kPi * 1000.0 / fSample;
    const double scale = 1.0 / (Zerophase(coeffs, omega) * CascadeMagnitude(coeffs, omega));
    for (int k = 0; k <= coeffs->half; ++k) coeffs->c[k] *= scale;
  }
  for (int k = 0; k <= coeffs->half; ++k) {
    if (!std::isfinite(coeffs->c[k])) {
      *coeffs = AWeightCoeffs{};
      coeffs->c[0] = 1.0;
      break;
    }
  }
  // The cascade's state after a segment with no input, from each unit
  // state: the recursion itself, so that it rounds as the filter does.
  for (int j = 0; j < 6; ++j) {
    // y1, y2 of each section as the state vector holds them.
    double state[6] = {};
    state[j] = 1.0;
    for (long i = 0; i < kAWeightSegment; ++i) {
      double v = 0.0;
      for (long s = 0; s < 3; ++s) {
        const double y = (v - coeffs->a[s][1] * state[2 * s + 1]) - coeffs->a[s][0] * state[2 * s];
        state[2 * s + 1] = state[2 * s];
        state[2 * s] = y;
        v = y;
      }
    }
    for (int r = 0; r < 6; ++r) coeffs->carry[r][j] = state[r];
  }
  coeffs->start = static_cast<std::int64_t>(std::ceil(kStartSeconds * fSample));
  coeffs->rate = fSample;
  return 0;
}

int AWeightDesignFor(double fSample, AWeightCoeffs* coeffs) {
  if (fSample > 0.0 && coeffs->rate == fSample) return 0;
  return AWeightDesign(fSample, coeffs);
}

void AWeightReset(AWeightState* state) {
  std::memset(static_cast<void*>(state), 0, offsetof(AWeightState, work));
}

namespace {

constexpr long kPiece = kAWeightPiece;
// The cascade's outputs of a block start here in AWeightWork::y, after
// the last 2m of the block before.
constexpr long kLead = 2L * kAWeightMaxHalf;

// The numerator (1 - z^-1)^4 = 1 - 4z^-1 + 6z^-2 - 4z^-3 + z^-4 over
// n <= kPiece inputs after the four in prev (oldest first), in a loop the
// compiler vectorises. Exact in float: the inputs are whole numbers below
// 2^17 in magnitude, so every partial sum stays below 2^24.
VECTOR_INLINE void Fir(const float* prev, const float* x, long n, double* u) {
  float head[8];
  const long lead = n < 4 ? n : 4;
  for (int j = 0; j < 4; ++j) head[j] = prev[j];
  for (long i = 0; i < lead; ++i) head[i + 4] = x[i];
  for (long i = 0; i < lead; ++i) {
    const float* b = head + i;
    u[i] = b[4] - 4.0f * b[3] + 6.0f * b[2] - 4.0f * b[1] + b[0];
  }
  for (long i = 4; i < n; ++i) {
    const float* b = x + i - 4;
    u[i] = b[4] - 4.0f * b[3] + 6.0f * b[2] - 4.0f * b[1] + b[0];
  }
}

// Four doubles side by side (one AVX2 register, two SSE2 ones): four
// segments of a piece run through the all-pole cascade at once, so that
// their feedback chains overlap.
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));
constexpr int kLanes = kAWeightLanes;
constexpr long kSegment = kAWeightSegment;

// An unaligned load, as a macro: a function returning the vector would
// change the ABI between the levels.
#define LOAD_LANES(p)                 \
  ({                                  \
    Lanes v_;                         \
    std::memcpy(&v_, (p), sizeof v_); \
    v_;                               \
  })

// The all-pole cascade over n samples, in place, serially, from the state
// vector v (y1, y2 of each section), which it leaves at the end.
VECTOR_INLINE void PolesSerial(const AWeightCoeffs* coeffs, double* state, double* u, long n) {
  double y1[3], y2[3];
  for (long s = 0; s < 3; ++s) {
    y1[s] = state[2 * s];
    y2[s] = state[2 * s + 1];
  }
  for (long i = 0; i < n; ++i) {
    double v = u[i];
    for (long s = 0; s < 3; ++s) {
      // The term of the older output is ready early; only a1 y1 waits for
      // the previous sample.
      const double y = (v - coeffs->a[s][1] * y2[s]) - coeffs->a[s][0] * y1[s];
      y2[s] = y1[s];
      y1[s] = y;
      v = y;
    }
    u[i] = v;
  }
  for (long s = 0; s < 3; ++s) {
    state[2 * s] = y1[s];
    state[2 * s + 1] = y2[s];
  }
}

// The sections' coefficients side by side, as the lanes take them.
struct SectionLanes {
  Lanes a1[3], a2[3];
};

VECTOR_INLINE void SetSectionLanes(const AWeightCoeffs* coeffs, SectionLanes* c) {
  for (long s = 0; s < 3; ++s) {
    c->a1[s] = Lanes{} + coeffs->a[s][0];
    c->a2[s] = Lanes{} + coeffs->a[s][1];
  }
}

// One sample of every lane (*v) through the three sections from the states
// y1, y2; *v becomes the output.
VECTOR_INLINE void StepLanes(const SectionLanes* c, Lanes* v, Lanes* y1, Lanes* y2) {
  for (long s = 0; s < 3; ++s) {
    const Lanes y = (*v - c->a2[s] * y2[s]) - c->a1[s] * y1[s];
    y2[s] = y1[s];
    y1[s] = y;
    *v = y;
  }
}

// The cascade over the kSegment samples of each lane (t[i] holding sample
// i of every segment) from the states y1, y2; the outputs replace the
// inputs where store is set.
VECTOR_INLINE void PolesLanes(const AWeightCoeffs* coeffs, Lanes* t, Lanes* y1, Lanes* y2,
                              bool store) {
  SectionLanes c;
  SetSectionLanes(coeffs, &c);
  for (long i = 0; i < kSegment; ++i) {
    Lanes v = t[i];
    StepLanes(&c, &v, y1, y2);
    if (store) t[i] = v;
  }
}

// The state at the start of the next segment: from, the state at the
// start of this one, carried through it, plus end, the state its input
// leaves from rest. Compiled once, for both levels.
void Carry(const AWeightCoeffs* coeffs, const double* from, const double* end, double* to) {
  double v[6];
  for (int r = 0; r < 6; ++r) {
    double sum = 0.0;
    for (int j = 0; j < 6; ++j) sum += coeffs->carry[r][j] * from[j];
    v[r] = sum + end[r];
  }
  for (int r = 0; r < 6; ++r) to[r] = v[r];
}

// The true state at the start of a piece's first segment: the stream's
// state carried through the segments of the pieces before it.
void PieceStart(const AWeightCoeffs* coeffs, const AWeightWork* w, int piece, double* state) {
  for (int r = 0; r < 6; ++r) state[r] = w->in->state[r];
  for (int p = 0; p < piece; ++p) {
    for (int k = 0; k < kLanes; ++k) Carry(coeffs, state, w->ends[p][k], state);
  }
}

// Where a piece's samples lie with the segments interleaved, and later its
// zero-phase FIR's outputs: in the block's room, or in the caller's room for
// the two pieces of a pair (scratch).
double* PieceRoom(AWeightWork* w, double* scratch, int piece) {
  return scratch != nullptr ? scratch + (piece % 2) * kPiece : w->t + piece * kPiece;
}

long PieceLength(const AWeightWork* w, int piece) {
  const long left = w->n - piece * kPiece;
  return left < kPiece ? left : kPiece;
}

// The four inputs before a piece, oldest first.
void PieceHead(const AWeightWork* w, int piece, float* prev) {
  for (int j = 0; j < 4; ++j) prev[j] = piece == 0 ? w->head[j] : w->x[piece * kPiece - 4 + j];
}

// The cascade over two pieces side by side (PolesLanes on each, the two
// in one loop): the same operations on every lane, but the feedback chain
// of one piece runs while the other's waits.
VECTOR_INLINE void PolesLanesTwo(const AWeightCoeffs* coeffs, Lanes* ta, Lanes* ya1, Lanes* ya2,
                                 Lanes* tb, Lanes* yb1, Lanes* yb2, bool store) {
  SectionLanes c;
  SetSectionLanes(coeffs, &c);
  for (long i = 0; i < kSegment; ++i) {
    Lanes va = ta[i];
    Lanes vb = tb[i];
    StepLanes(&c, &va, ya1, ya2);
    StepLanes(&c, &vb, yb1, yb2);
    if (store) {
      ta[i] = va;
      tb[i] = vb;
    }
  }
}

// A whole piece's pass 1 or 2 for the cascade: the states the lanes start
// from, and the piece's samples with the segments interleaved (room).
struct LanesRun {
  Lanes y1[3], y2[3];
  Lanes* room;
};

// Pass 1: the numerator into y, the piece with its segments interleaved
// into t, and the cascade from rest for the states the segments leave.
// Set up for the cascade (false for a shorter last piece, which pass 2
// takes whole), then its end.
VECTOR_INLINE bool FromRestBegin(AWeightWork* w, double* scratch, int piece, LanesRun* run) {
  if (PieceLength(w, piece) < kPiece) return false;
  double* u = w->y + kLead + piece * kPiece;
  double* room = PieceRoom(w, scratch, piece);
  float prev[4];
  PieceHead(w, piece, prev);
  Fir(prev, w->x + piece * kPiece, kPiece, u);
  for (long i = 0; i < kSegment; ++i) {
    for (int k = 0; k < kLanes; ++k) room[i * kLanes + k] = u[k * kSegment + i];
  }
  for (long s = 0; s < 3; ++s) run->y1[s] = run->y2[s] = Lanes{};
  run->room = reinterpret_cast<Lanes*>(room);
  return true;
}

VECTOR_INLINE void FromRestEnd(AWeightWork* w, int piece, const LanesRun* run) {
  for (int k = 0; k < kLanes; ++k) {
    for (long s = 0; s < 3; ++s) {
      w->ends[piece][k][2 * s] = run->y1[s][k];
      w->ends[piece][k][2 * s + 1] = run->y2[s][k];
    }
  }
}

// Pass 2: the cascade from each segment's true start state, its outputs
// into y; a shorter last piece serially (then false: nothing left to
// run). The last piece keeps the state the block ends in, so that the end
// of the block need not carry the state through all its segments again.
VECTOR_INLINE bool TrueBegin(const AWeightCoeffs* coeffs, AWeightWork* w, double* scratch,
                             int piece, LanesRun* run) {
  const long len = PieceLength(w, piece);
  // Zeroed for the static analyser, which does not see every row set below.
  double start[kLanes][6] = {};
  PieceStart(coeffs, w, piece, start[0]);
  if (len < kPiece) {
    double* u = w->y + kLead + piece * kPiece;
    float prev[4];
    PieceHead(w, piece, prev);
    Fir(prev, w->x + piece * kPiece, len, u);
    PolesSerial(coeffs, start[0], u, len);
    for (int r = 0; r < 6; ++r) w->tail[r] = start[0][r];
    return false;
  }
  for (int k = 1; k < kLanes; ++k) Carry(coeffs, start[k - 1], w->ends[piece][k - 1], start[k]);
  if (piece == AWeightPieces(w->n) - 1) {
    Carry(coeffs, start[kLanes - 1], w->ends[piece][kLanes - 1], w->tail);
  }
  for (long s = 0; s < 3; ++s) {
    for (int k = 0; k < kLanes; ++k) {
      run->y1[s][k] = start[k][2 * s];
      run->y2[s][k] = start[k][2 * s + 1];
    }
  }
  run->room = reinterpret_cast<Lanes*>(PieceRoom(w, scratch, piece));
  return true;
}

VECTOR_INLINE void TrueEnd(AWeightWork* w, double* scratch, int piece) {
  double* u = w->y + kLead + piece * kPiece;
  const double* room = PieceRoom(w, scratch, piece);
  for (long i = 0; i < kSegment; ++i) {
    for (int k = 0; k < kLanes; ++k) u[k * kSegment + i] = room[i * kLanes + k];
  }
}

// Sum of squares over [from, to) in four interleaved partial sums, added
// in a fixed order, so that every vector level gives the same result.
VECTOR_INLINE double SumSq(const double* z, long from, long to) {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  long i = from;
  for (; i + 4 <= to; i += 4) {
    for (int k = 0; k < 4; ++k) s[k] += z[i + k] * z[i + k];
  }
  for (; i < to; ++i) s[0] += z[i] * z[i];
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// Samples of a piece inside the start-up.
long EarlyPart(const AWeightCoeffs* coeffs, const AWeightWork* w, int piece, long len) {
  const std::int64_t left = coeffs->start - (w->count + piece * kPiece);
  return left <= 0 ? 0 : left < len ? static_cast<long>(left) : len;
}

// Pass 3: the zero-phase FIR over the cascade's outputs (buf, delayed by
// m: 2m outputs before the piece's first), and the sums of squares inside
// and after the start-up.
VECTOR_INLINE void PassWeigh(const AWeightCoeffs* coeffs, AWeightWork* w, double* scratch,
                             int piece) {
  const long n = PieceLength(w, piece);
  const int half = coeffs->half;
  // The first piece's FIR reaches back into the outputs of the block before.
  if (piece == 0) {
    for (int j = 0; j < 2 * half; ++j) w->y[kLead - 2L * half + j] = w->in->hist[j];
  }
  const double* buf = w->y + kLead - 2L * half + piece * kPiece;
  double* z = PieceRoom(w, scratch, piece);
  const long split = EarlyPart(coeffs, w, piece, n);
  // A whole piece on one side of the end of the start-up: its outputs are
  // squared and summed as they come, in the partial sums and the order of
  // SumSq, rather than stored and read again.
  const bool direct = n == kPiece && (split == 0 || split == n);
  // z[i] = sum_j c_|j - m| buf[i + j], j = 0..2m, by the symmetric pairs
  // from the outermost inwards, then the centre; eight vectors of outputs
  // at a time, each sum in its own register: eight independent sums, enough
  // that the additions do not wait for each other (each output's sum in the
  // same order whatever the group).
  constexpr int kGroup = 8 * kLanes;
  const double* c = coeffs->c;
  Lanes cv[kAWeightMaxHalf + 1];
  for (int k = 0; k <= half; ++k) cv[k] = Lanes{} + c[k];
  Lanes sq = {};
  long i0 = 0;
  for (; i0 + kGroup <= n; i0 += kGroup) {
    const double* b = buf + half + i0;  // the centre of the first output
    Lanes a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {}, a5 = {}, a6 = {}, a7 = {};
    for (int k = half; k >= 1; --k) {
      const Lanes ck = cv[k];
      const double* lo = b - k;
      const double* hi = b + k;
      a0 += ck * (LOAD_LANES(lo) + LOAD_LANES(hi));
      a1 += ck * (LOAD_LANES(lo + 4) + LOAD_LANES(hi + 4));
      a2 += ck * (LOAD_LANES(lo + 8) + LOAD_LANES(hi + 8));
      a3 += ck * (LOAD_LANES(lo + 12) + LOAD_LANES(hi + 12));
      a4 += ck * (LOAD_LANES(lo + 16) + LOAD_LANES(hi + 16));
      a5 += ck * (LOAD_LANES(lo + 20) + LOAD_LANES(hi + 20));
      a6 += ck * (LOAD_LANES(lo + 24) + LOAD_LANES(hi + 24));
      a7 += ck * (LOAD_LANES(lo + 28) + LOAD_LANES(hi + 28));
    }
    const Lanes c0 = cv[0];
    a0 += c0 * LOAD_LANES(b);
    a1 += c0 * LOAD_LANES(b + 4);
    a2 += c0 * LOAD_LANES(b + 8);
    a3 += c0 * LOAD_LANES(b + 12);
    a4 += c0 * LOAD_LANES(b + 16);
    a5 += c0 * LOAD_LANES(b + 20);
    a6 += c0 * LOAD_LANES(b + 24);
    a7 += c0 * LOAD_LANES(b + 28);
    if (direct) {
      sq += a0 * a0;
      sq += a1 * a1;
      sq += a2 * a2;
      sq += a3 * a3;
      sq += a4 * a4;
      sq += a5 * a5;
      sq += a6 * a6;
      sq += a7 * a7;
    } else {
      double* o = z + i0;
      std::memcpy(o, &a0, sizeof a0);
      std::memcpy(o + 4, &a1, sizeof a1);
      std::memcpy(o + 8, &a2, sizeof a2);
      std::memcpy(o + 12, &a3, sizeof a3);
      std::memcpy(o + 16, &a4, sizeof a4);
      std::memcpy(o + 20, &a5, sizeof a5);
      std::memcpy(o + 24, &a6, sizeof a6);
      std::memcpy(o + 28, &a7, sizeof a7);
    }
  }
  if (direct) {
    const double sum = (sq[0] + sq[1]) + (sq[2] + sq[3]);
    w->early[piece] = split > 0 ? sum : 0.0;
    w->late[piece] = split < n ? sum : 0.0;
    return;
  }
  for (long i = i0; i < n; ++i) {
    const double* b = buf + i;
    double acc = 0.0;
    for (int k = half; k >= 1; --k) acc += c[k] * (b[half - k] + b[half + k]);
    z[i] = acc + c[0] * b[half];
  }
  w->early[piece] = split > 0 ? SumSq(z, 0, split) : 0.0;
  w->late[piece] = split < n ? SumSq(z, split, n) : 0.0;
}

// Passes 1 and 2 of the cascade over a piece of a stream, and with two
// over the next piece as well, the two side by side.
VECTOR_INLINE void PassPoles(const AWeightCoeffs* coeffs, AWeightWork* st, double* scratch,
                             bool fromRest, int piece, bool two) {
  LanesRun runA, runB;
  const bool withA = fromRest ? FromRestBegin(st, scratch, piece, &runA)
                              : TrueBegin(coeffs, st, scratch, piece, &runA);
  bool withB = false;
  if (two) {
    withB = fromRest ? FromRestBegin(st, scratch, piece + 1, &runB)
                     : TrueBegin(coeffs, st, scratch, piece + 1, &runB);
  }
  if (withA && withB) {
    PolesLanesTwo(coeffs, runA.room, runA.y1, runA.y2, runB.room, runB.y1, runB.y2, !fromRest);
  } else if (withA) {
    PolesLanes(coeffs, runA.room, runA.y1, runA.y2, !fromRest);
  } else if (withB) {
    PolesLanes(coeffs, runB.room, runB.y1, runB.y2, !fromRest);
  }
  if (withA) {
    if (fromRest) {
      FromRestEnd(st, piece, &runA);
    } else {
      TrueEnd(st, scratch, piece);
    }
  }
  if (withB) {
    if (fromRest) {
      FromRestEnd(st, piece + 1, &runB);
    } else {
      TrueEnd(st, scratch, piece + 1);
    }
  }
}

VECTOR_INLINE void Pass(const AWeightCoeffs* coeffs, AWeightWork* st, double* scratch, int pass,
                        int piece, bool two) {
  if (pass < 2) {
    PassPoles(coeffs, st, scratch, pass == 0, piece, two);
    return;
  }
  PassWeigh(coeffs, st, scratch, piece);
  if (two) PassWeigh(coeffs, st, scratch, piece + 1);
}

void PassBase(const AWeightCoeffs* coeffs, AWeightWork* st, double* scratch, int pass, int piece,
              bool two) {
  Pass(coeffs, st, scratch, pass, piece, two);
}

VECTOR_AVX2 void PassAvx2(const AWeightCoeffs* coeffs, AWeightWork* st, double* scratch, int pass,
                          int piece, bool two) {
  Pass(coeffs, st, scratch, pass, piece, two);
}

void PassAt(const AWeightCoeffs* coeffs, AWeightWork* st, double* scratch, int pass, int piece,
            bool two) {
  if (VectorLevelInUse() == kVectorAvx2) {
    PassAvx2(coeffs, st, scratch, pass, piece, two);
  } else {
    PassBase(coeffs, st, scratch, pass, piece, two);
  }
}

void AddCompensated(double* sum, double* carry, double v) {
  const double t = *sum + v;
  if (std::fabs(*sum) >= std::fabs(v)) {
    *carry += (*sum - t) + v;
  } else {
    *carry += (v - t) + *sum;
  }
  *sum = t;
}

}  // namespace

int AWeightPieces(long n) { return static_cast<int>((n + kPiece - 1) / kPiece); }

void AWeightBeginLinked(AWeightWork* w, const float* x, long n, const float* head,
                        std::int64_t count, const AWeightLink* in) {
  w->x = x;
  w->n = n;
  for (int j = 0; j < 4; ++j) w->head[j] = head[j];
  w->count = count;
  w->in = in;
}

void AWeightBegin(const AWeightCoeffs* coeffs, AWeightState* state, const float* x, long n) {
  (void)coeffs;
  float head[4];
  for (int j = 0; j < 4; ++j) head[j] = static_cast<float>(state->x[j]);
  AWeightBeginLinked(&state->work, x, n, head, state->count, &state->link);
}

void AWeightPassPairLinked(const AWeightCoeffs* coeffs, AWeightWork* w, int pass, int piece,
                           double* scratch) {
  PassAt(coeffs, w, scratch, pass, piece, piece + 1 < AWeightPieces(w->n));
}

void AWeightPass(const AWeightCoeffs* coeffs, AWeightState* state, int pass, int piece) {
  PassAt(coeffs, &state->work, nullptr, pass, piece, false);
}

void AWeightPassPair(const AWeightCoeffs* coeffs, AWeightState* state, int pass, int piece) {
  AWeightPassPairLinked(coeffs, &state->work, pass, piece, nullptr);
}

void AWeightLinkOut(const AWeightCoeffs* coeffs, const AWeightWork* w, AWeightLink* out) {
  const long n = w->n;
  for (int r = 0; r < 6; ++r) out->state[r] = w->tail[r];
  // The last 2m outputs of the cascade: of those before the block and the
  // block's own, in increasing order (out may be w->in).
  const int taps = 2 * coeffs->half;
  for (int j = 0; j < taps; ++j) {
    const long at = n + j;
    out->hist[j] = at < taps ? w->in->hist[at] : w->y[kLead + at - taps];
  }
}

void AWeightEndLinked(const AWeightCoeffs* coeffs, AWeightState* st, const AWeightWork* w) {
  const long n = w->n;
  const int pieces = AWeightPieces(n);
  // The sums in the order of the pieces, whichever thread took them.
  for (int p = 0; p < pieces; ++p) {
    const long len = PieceLength(w, p);
    const long split = EarlyPart(coeffs, w, p, len);
    if (split > 0) {
      AddCompensated(&st->sumEarly, &st->carryEarly, w->early[p]);
      st->early += split;
    }
    if (split < len) AddCompensated(&st->sumLate, &st->carryLate, w->late[p]);
  }
  st->count += n;
}

void AWeightEnd(const AWeightCoeffs* coeffs, AWeightState* st) {
  AWeightWork* w = &st->work;
  const long n = w->n;
  if (n == 0) return;
  AWeightEndLinked(coeffs, st, w);
  AWeightLinkOut(coeffs, w, &st->link);
  std::int32_t x[8];
  for (int j = 0; j < 4; ++j) x[j] = st->x[j];
  const long tail = n < 4 ? n : 4;
  for (long j = 0; j < tail; ++j) x[4 + j] = static_cast<std::int32_t>(w->x[n - tail + j]);
  for (int j = 0; j < 4; ++j) st->x[j] = x[tail + j];
}

void AWeightBlocks(const AWeightCoeffs* coeffs, AWeightState* const* states, const float* const* x,
                   int numStream, long n) {
  for (int s = 0; s < numStream; ++s) {
    for (long from = 0; from < n; from += kAWeightBlock) {
      const long len = n - from < kAWeightBlock ? n - from : kAWeightBlock;
      AWeightBegin(coeffs, states[s], x[s] + from, len);
      const int pieces = AWeightPieces(len);
      for (int pass = 0; pass < kAWeightPasses; ++pass) {
        for (int p = 0; p < pieces; p += 2) AWeightPassPair(coeffs, states[s], pass, p);
      }
      AWeightEnd(coeffs, states[s]);
    }
  }
}

double AWeightPower(const AWeightCoeffs* coeffs, const AWeightState* state) {
  const std::int64_t summed = state->count;
  const std::int64_t late = summed - state->early;
  if (summed == 0) return std::numeric_limits<double>::quiet_NaN();
  const double lateSum = state->sumLate + state->carryLate;
  if (summed > 2 * coeffs->start) return lateSum / static_cast<double>(late);
  return (state->sumEarly + state->carryEarly + lateSum) / static_cast<double>(summed);
}

double AWeightResponseDb(const AWeightCoeffs* coeffs, double fSample, double freq) {
  const double omega = 2.0 * kPi * freq / fSample;
  return 20.0 * std::log10(std::fabs(Zerophase(coeffs, omega)) * CascadeMagnitude(coeffs, omega));
}

double AWeightAnalogueDb(double freq) {
  return 20.0 * std::log10(Analogue(freq) / Analogue(1000.0));
}
