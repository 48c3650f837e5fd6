// Third-octave bands from a multirate bank: Welch spectra of
// kBankLength-point FFTs at the sampling rate and at rates divided by 4, 16,
// 64, ... (each level low-pass filtered and decimated from the one above),
// so that every band comes from a spectrum fine enough for it. A band is
// taken from the first level, highest rate first, where it spans at least
// kBankMinBins bins and lies inside the level's pass band; a band that no
// level holds, or whose level has no complete frame yet, is not reported.
// With kBankMinBins bins a tone at a band's centre keeps its Hann main lobe
// inside the band (its level within 0.01 dB, its neighbours some 30 dB
// down), and noise bands read their power.
#pragma once

#include "welch.h"

constexpr int kBankLength = 1024;
constexpr int kBankMaxLevels = 8;
constexpr double kBankMinBins = 5.0;
// Decimation by 4 with a Kaiser-windowed sinc (100 dB stop band): the pass
// band of a decimated level reaches kBankPass of its rate; what aliases
// into it lies in the stop band.
constexpr int kBankTaps = 36;  // a multiple of 4
constexpr double kBankPass = 0.12;

constexpr int kBankMaxChannel = 10;
constexpr long kBankPiece = 4096;

// The decimator into level l + 1 keeps, per channel, the last kBankTaps
// inputs of level l that end a group of four (oldest first) and the 0..3
// inputs after them.
struct BandBank {
  double rate;
  int numChannel;
  int levels;                // levels in use
  double h[kBankTaps];       // the decimation filter, h[0] on the newest input
  int left[kBankMaxLevels];  // inputs after the last complete group
  double hist[kBankMaxLevels][kBankMaxChannel][kBankTaps + 3];
  Welch welch[kBankMaxLevels];
  int bandLevel[kMaxBands];  // level of each band, -1 for none
  // Room for the decimators' work on one piece of kBankPiece inputs.
  double buf[kBankTaps + 3 + kBankPiece];
  double phase[4][kBankTaps / 4 + kBankPiece / 4 + 1];
  double out[2][kBankMaxChannel][kBankPiece / 4 + 1];
};

// Sets up the bank for the bands of a rate (as BandsFor gives them) and
// marks each band's level; a band without one gets held = 0. Returns false,
// holding nothing, when memory runs out.
bool BankInit(BandBank* bank, double fSample, int numChannel, Band* bands, int numBands);
void BankFree(BandBank* bank);

// Adds n samples of each channel (x[c][i]).
void BankAdd(BandBank* bank, const float* const* x, long n);
// The same in two parts, which touch separate parts of the bank and may
// run at the same time on two threads: the level of the sampling rate,
// and the decimated levels.
void BankAddTop(BandBank* bank, const float* const* x, long n);
void BankAddLower(BandBank* bank, const float* const* x, long n);

// Power of channel c in band k, in sample units squared; NaN when the
// band's level has no complete frame (or no level holds it).
double BankBandPower(const BandBank* bank, int c, const Band* bands, int k);

// Frames of the level of highest rate: 0 when the input was shorter than
// one FFT length.
long BankFrames(const BandBank* bank);
