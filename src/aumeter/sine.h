// Sine analysis of a file that holds one sine, streamed: the power spectrum
// averaged over frames of n samples (50% overlap) under a 7-term
// Blackman-Harris window, whose side lobes lie below -180 dB, in double
// precision through FFTW, each frame's weighted mean (the DC offset)
// removed first. From the averaged spectrum, per channel:
//   fundamental  the strongest component above 0 Hz; its power is the sum
//                of the bins of its main lobe (+-8 bins) and its frequency
//                the power-weighted centre of those bins, which for this
//                window equals the sine's frequency (8 bins above 0 Hz and
//                below half the rate, where the lobe lies whole)
//   THD          harmonics 2..10 below half the rate, each the power of its
//                lobe, root-sum-square over the fundamental
//   N+D          every bin above 0 Hz, up to the band limit, outside the
//                fundamental's lobe
//   SINAD        fundamental over N+D; THD+N its inverse (IEEE 1241)
//   ENOB         (SINAD - 1.76) / 6.02
//   SFDR         fundamental over the strongest other lobe (the spur)
// Levels of the fundamental are re a full-scale sine (AES17 dBFS).
// When the fundamental does not hold more than half the power above 0 Hz,
// no sine dominates and there are no figures.
#pragma once

#include <fftw3.h>

struct SineAnalyser {
  int n;  // FFT length, a power of two
  int numChannel;
  int fill;  // samples of the current frame held, per channel
  int pos;   // where the next sample goes in the ring: 0..n-1
  long frames;
  float* ring;         // numChannel x n
  double* window;      // n coefficients
  double windowPower;  // sum of the squared coefficients
  double windowSum;
  double* in;
  fftw_complex* out;
  fftw_plan plan;
  double* acc;  // numChannel x (n/2 + 1) sums of |X_k|^2
};

struct SineResult {
  int found;         // 1 when a sine dominates; the figures below are valid
  double hz;         // fitted frequency of the fundamental
  double levelDbfs;  // 20 log10(amplitude / 32768)
  double thdDb;
  double thdPercent;
  double thdnDb;  // N+D over the fundamental, dB (= -SINAD)
  double thdnPercent;
  double sinadDb;
  double enob;
  double sfdrDb;
  double spurHz;  // the spur's power-weighted centre; NaN when there is none
  int harmonics;  // harmonics below half the rate that were summed
};

// 7-term Blackman-Harris coefficient i (0..6) of
//   w(t) = sum_i (-1)^i a_i cos(2 pi i t / n).
double SineWindowTerm(int i);

// Sets up the analysis of numChannel channels with frames of n samples (a
// power of two of at least 256). Returns false, holding nothing, when memory
// runs out (FFTW's planner itself ends the process through MsgExit then).
bool SineInit(SineAnalyser* s, int n, int numChannel);
void SineFree(SineAnalyser* s);
void SineAdd(SineAnalyser* s, const float* const* x, long numSample);

// The figures of channel c from the frames so far. bandHz limits N+D and
// SINAD to components up to it (0 = half the rate). Needs a frame.
SineResult SineFinish(const SineAnalyser* s, int c, double rate, double bandHz);
