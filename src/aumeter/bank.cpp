// The multirate band bank: decimation by 4 in polyphase form, so that the
// filter runs as four short FIRs over contiguous samples, in loops the
// compiler vectorises.
#include "bank.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "vectorlevel.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr long kPiece = kBankPiece;  // inputs of a level decimated at a time
constexpr int kGroups = kBankTaps / 4;
// Four doubles side by side (one AVX2 register, two SSE2 ones), and the
// vectors of outputs summed at once.
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));
constexpr long kVectors = 4;

// The modified Bessel function I0 by its power series.
double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

// Low-pass at a quarter of the Nyquist frequency (0.125 cycles per sample)
// with a Kaiser window of beta 10.06 (100 dB), gain 1 at 0 Hz.
void DesignFilter(double* h) {
  const double beta = 0.1102 * (100.0 - 8.7);
  const double mid = 0.5 * (kBankTaps - 1);
  double sum = 0.0;
  for (int k = 0; k < kBankTaps; ++k) {
    const double t = k - mid;
    const double r = t / mid;
    const double sinc = std::sin(2.0 * kPi * 0.125 * t) / (kPi * t);
    h[k] = sinc * BesselI0(beta * std::sqrt(1.0 - r * r)) / BesselI0(beta);
    sum += h[k];
  }
  for (int k = 0; k < kBankTaps; ++k) h[k] /= sum;
}

// Decimates n inputs x of one channel (after the state in hist) into
// out; returns the outputs written. hist holds kBankTaps inputs that end a
// group, then *left further ones.
template <typename T>
VECTOR_INLINE long Decimate(BandBank* bank, double* hist, int* left, const T* x, long n,
                            double* out) {
  // buf: the kept inputs, the ones left over, the new ones.
  double* buf = bank->buf;
  const int have = kBankTaps + *left;
  for (int i = 0; i < have; ++i) buf[i] = hist[i];
  for (long i = 0; i < n; ++i) buf[have + i] = x[i];
  const long total = have + n;
  const long groups = (total - kBankTaps) / 4;
  const long rows = kGroups + groups;
  for (int r = 0; r < 4; ++r) {
    for (long i = 0; i < rows; ++i) bank->phase[r][i] = buf[4 * i + r];
  }
  // out[j] = sum_k h[k] buf[kBankTaps + 4j + 3 - k]; with k = 4q + s that
  // is phase[3 - s][kGroups + j - q], summed in this order: sixteen
  // outputs at a time in registers, the rest one by one.
  constexpr long kOutGroup = kVectors * 4;
  long j0 = 0;
  for (; j0 + kOutGroup <= groups; j0 += kOutGroup) {
    Quad acc[kVectors] = {};
    for (long s = 0; s < 4; ++s) {
      for (long q = 0; q < kGroups; ++q) {
        const Quad c = Quad{} + bank->h[4 * q + s];
        const double* p = bank->phase[3 - s] + kGroups - q + j0;
        for (long v = 0; v < kVectors; ++v) {
          Quad in;
          std::memcpy(&in, p + 4 * v, sizeof in);
          acc[v] += c * in;
        }
      }
    }
    std::memcpy(out + j0, acc, sizeof acc);
  }
  for (long j = j0; j < groups; ++j) {
    double acc = 0.0;
    for (long s = 0; s < 4; ++s) {
      for (long q = 0; q < kGroups; ++q) {
        acc += bank->h[4 * q + s] * bank->phase[3 - s][kGroups - q + j];
      }
    }
    out[j] = acc;
  }
  const long keepFrom = 4 * groups;
  *left = static_cast<int>(total - kBankTaps - keepFrom);
  for (int i = 0; i < kBankTaps + *left; ++i) hist[i] = buf[keepFrom + i];
  return groups;
}

template <typename T>
long DecimateBase(BandBank* bank, double* hist, int* left, const T* x, long n, double* out) {
  return Decimate(bank, hist, left, x, n, out);
}

template <typename T>
VECTOR_AVX2 long DecimateAvx2(BandBank* bank, double* hist, int* left, const T* x, long n,
                              double* out) {
  return Decimate(bank, hist, left, x, n, out);
}

template <typename T>
long DecimateLevel(BandBank* bank, double* hist, int* left, const T* x, long n, double* out) {
  return VectorLevelInUse() == kVectorAvx2 ? DecimateAvx2(bank, hist, left, x, n, out)
                                           : DecimateBase(bank, hist, left, x, n, out);
}

double LevelRate(const BandBank* bank, int level) { return bank->rate / std::pow(4.0, level); }

}  // namespace

bool BankInit(BandBank* bank, double fSample, int numChannel, Band* bands, int numBands) {
  std::memset(static_cast<void*>(bank), 0, sizeof *bank);
  bank->rate = fSample;
  bank->numChannel = numChannel;
  DesignFilter(bank->h);
  int levels = 0;
  for (int k = 0; k < numBands; ++k) {
    bank->bandLevel[k] = -1;
    for (int level = 0; level < kBankMaxLevels; ++level) {
      const double rate = LevelRate(bank, level);
      const double top = level == 0 ? 0.5 * rate : kBankPass * rate;
      const double hi = bands[k].hi < 0.5 * rate ? bands[k].hi : 0.5 * rate;
      if (level > 0 && bands[k].hi > top) break;
      if (hi - bands[k].lo >= kBankMinBins * rate / kBankLength) {
        bank->bandLevel[k] = level;
        if (level + 1 > levels) levels = level + 1;
        break;
      }
    }
    bands[k].held = bank->bandLevel[k] >= 0;
  }
  bank->levels = levels;
  for (int level = 0; level < levels; ++level) {
    if (!WelchInit(&bank->welch[level], kBankLength, numChannel)) {
      BankFree(bank);
      return false;
    }
  }
  return true;
}

void BankFree(BandBank* bank) {
  for (int level = 0; level < kBankMaxLevels; ++level) WelchFree(&bank->welch[level]);
  bank->levels = 0;
}

void BankAdd(BandBank* bank, const float* const* x, long n) {
  BankAddTop(bank, x, n);
  BankAddLower(bank, x, n);
}

void BankAddTop(BandBank* bank, const float* const* x, long n) {
  if (bank->levels == 0) return;
  WelchAdd(&bank->welch[0], x, n);
}

void BankAddLower(BandBank* bank, const float* const* x, long n) {
  if (bank->levels < 2) return;
  for (long start = 0; start < n; start += kPiece) {
    const long len = n - start < kPiece ? n - start : kPiece;
    // Level 1 from the samples, each further level from the one above.
    long count = 0;
    for (int c = 0; c < bank->numChannel; ++c) {
      int left = bank->left[0];
      count = DecimateLevel(bank, bank->hist[0][c], &left, x[c] + start, len, bank->out[0][c]);
      if (c + 1 == bank->numChannel) bank->left[0] = left;
    }
    for (int level = 1; level < bank->levels; ++level) {
      const double* from[kBankMaxChannel];
      for (int c = 0; c < bank->numChannel; ++c) from[c] = bank->out[(level - 1) & 1][c];
      WelchAdd(&bank->welch[level], from, count);
      if (level + 1 == bank->levels) break;
      long made = 0;
      for (int c = 0; c < bank->numChannel; ++c) {
        int left = bank->left[level];
        made = DecimateLevel(bank, bank->hist[level][c], &left, from[c], count,
                             bank->out[level & 1][c]);
        if (c + 1 == bank->numChannel) bank->left[level] = left;
      }
      count = made;
    }
  }
}

double BankBandPower(const BandBank* bank, int c, const Band* bands, int k) {
  const int level = bank->bandLevel[k];
  if (level < 0 || bank->welch[level].frames == 0) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return BandPower(&bank->welch[level], c, LevelRate(bank, level), &bands[k]);
}

long BankFrames(const BandBank* bank) { return bank->levels > 0 ? bank->welch[0].frames : 0; }
