// Welch power spectrum: Hann-windowed FFTs of n samples per channel, 50%
// overlap, the squared magnitudes averaged over all complete frames. Only
// frames that lie wholly inside the input count; the tail shorter than a
// hop is left out. Third-octave band levels are taken from the spectrum.
#pragma once

#include <fftw3.h>

// Window power normalisation: the power of bin k (one-sided) is
//   p_k = w_k |X_k|^2 / (n * sum(w^2)),  w_k = 1 at 0 Hz and at n/2, else 2,
// so that the bins of a frame add up to its mean square (Parseval), white
// noise of variance s gives p_k = w_k s / n in every bin, and a sine of
// amplitude A gives A^2 / 2 over the bins its window spreads it into.
struct Welch {
  int n;  // FFT length, a power of two
  int numChannel;
  int fill;            // samples of the current frame held, per channel
  int pos;             // where the next sample goes in the ring: 0..n-1
  long frames;         // complete frames added
  double* ring;        // numChannel x n samples; a frame starts at 0 or n/2
  double* window;      // n Hann coefficients, periodic: 0.5 - 0.5 cos(2 pi i / n)
  double windowPower;  // sum of the squared window coefficients
  double* in;
  fftw_complex* out;
  fftw_plan plan;
  double* acc;  // numChannel x (n/2 + 1) sums of |X_k|^2
};

// 1 when n is a power of two from 256 to 65536.
int WelchLengthValid(long n);

// Sets up the spectrum of numChannel channels with FFT length n (a power of
// two from 16 to 65536). Returns false, holding nothing, when memory runs
// out; FFTW's planner itself ends the process through MsgExit then.
bool WelchInit(Welch* w, int n, int numChannel);
void WelchFree(Welch* w);

// Adds numSample samples of each channel (x[c][i]).
void WelchAdd(Welch* w, const float* const* x, long numSample);
void WelchAdd(Welch* w, const double* const* x, long numSample);

// One-sided power of bin k (0..n/2) of channel c, averaged over the
// frames, in sample units squared. NaN before the first complete frame.
double WelchBinPower(const Welch* w, int c, int k);

// Levels taken from transforms are reported down to this floor only: the
// rounding of the transform lies far below it, but its last bits depend on
// the FFT code a processor runs, so that a level below it could print
// differently on another machine. -inf (no power at all) stays -inf.
constexpr double kSpectrumFloorDbfs = -200.0;

// A level in dBFS from a spectrum: -inf for no power, NaN below the floor.
double SpectrumDbfs(double power);

// Share of the one-sided bins that bin k has in a white spectrum (w_k / n).
double WelchBinShare(const Welch* w, int k);

// Third-octave bands of IEC 61260, base ten: exact centres 1000 * 10^(m/10)
// Hz, edges a factor 10^(1/20) either side, labelled with the nominal
// frequencies (20, 25, 31.5, 40, 50, 63, 80, 100, ...).
struct Band {
  double nominal;
  double centre;
  double lo;
  double hi;
  int held;  // 1 when the spectrum resolves the band to the stated accuracy
};

constexpr int kMaxBands = 128;

// The bands from the 20 Hz band up to the highest whose exact centre lies
// below half the rate, at most kMaxBands, each held; returns their count
// (0 for a rate that is not a positive finite number).
int BandsFor(double fSample, Band* bands);

// Power of channel c in a band, in sample units squared: each bin k is
// taken to cover the frequencies ((k - 1/2) df, (k + 1/2) df), clipped to
// 0 .. fSample/2, and adds the part of its power that its overlap with the
// band has of its width. A band narrower than a bin so still gets the
// share of the bins it overlaps.
double BandPower(const Welch* w, int c, double fSample, const Band* band);

// The share of white noise between 0 Hz and half the rate that falls into
// the band (its width, clipped to half the rate, over half the rate).
double BandWhiteShare(double fSample, const Band* band);
