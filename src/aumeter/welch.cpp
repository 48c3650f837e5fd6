// Welch spectrum on FFTW's real-input transform in double precision: its
// rounding, which depends on the FFT code FFTW picks for a processor, lies
// some 300 dB below the signal, so that the printed figures are the same on
// every machine. Plans are made with FFTW_ESTIMATE, which measures nothing.
#include "welch.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "msg.h"
#include "stats.h"
#include "vectorlevel.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The window over the frame, which starts at w->pos (0 or n/2) in the ring.
VECTOR_INLINE void WindowFrame(const Welch* w, const double* ring) {
  const int half = w->n / 2;
  double* in = w->in;
  const double* window = w->window;
  const double* first = ring + w->pos;
  const double* second = ring + (w->pos ^ half);
  for (int i = 0; i < half; ++i) in[i] = window[i] * first[i];
  for (int i = 0; i < half; ++i) in[half + i] = window[half + i] * second[i];
}

VECTOR_INLINE void AddPower(const Welch* w, double* acc) {
  const int half = w->n / 2;
  const fftw_complex* out = w->out;
  for (int k = 0; k <= half; ++k) {
    const double re = out[k][0];
    const double im = out[k][1];
    acc[k] += re * re + im * im;
  }
}

VECTOR_INLINE void TransformLoop(Welch* w) {
  const int n = w->n;
  for (int c = 0; c < w->numChannel; ++c) {
    WindowFrame(w, w->ring + static_cast<size_t>(c) * n);
    fftw_execute(w->plan);
    AddPower(w, w->acc + static_cast<size_t>(c) * (n / 2 + 1));
  }
  ++w->frames;
}

void TransformBase(Welch* w) { TransformLoop(w); }

VECTOR_AVX2 void TransformAvx2(Welch* w) { TransformLoop(w); }

void Transform(Welch* w) {
  if (VectorLevelInUse() == kVectorAvx2) {
    TransformAvx2(w);
  } else {
    TransformBase(w);
  }
}

}  // namespace

int WelchLengthValid(long n) { return n >= 256 && n <= 65536 && (n & (n - 1)) == 0; }

bool WelchInit(Welch* w, int n, int numChannel) {
  std::memset(w, 0, sizeof *w);
  w->n = n;
  w->numChannel = numChannel;
  const size_t bins = static_cast<size_t>(n) / 2 + 1;
  w->ring = static_cast<double*>(fftw_malloc(sizeof(double) * n * numChannel));
  w->window = static_cast<double*>(fftw_malloc(sizeof(double) * n));
  w->in = static_cast<double*>(fftw_malloc(sizeof(double) * n));
  w->out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins));
  w->acc = static_cast<double*>(fftw_malloc(sizeof(double) * bins * numChannel));
  if (w->ring == nullptr || w->window == nullptr || w->in == nullptr || w->out == nullptr ||
      w->acc == nullptr) {
    WelchFree(w);
    return false;
  }
  std::memset(w->acc, 0, sizeof(double) * bins * numChannel);
  double power = 0.0;
  for (int i = 0; i < n; ++i) {
    w->window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / n);
    double v = w->window[i];
    power += v * v;
  }
  w->windowPower = power;
  w->plan = fftw_plan_dft_r2c_1d(n, w->in, w->out, FFTW_ESTIMATE);
  if (w->plan == nullptr) {
    WelchFree(w);
    return false;
  }
  return true;
}

void WelchFree(Welch* w) {
  if (w->plan != nullptr) fftw_destroy_plan(w->plan);
  fftw_free(w->ring);
  fftw_free(w->window);
  fftw_free(w->in);
  fftw_free(w->out);
  fftw_free(w->acc);
  std::memset(w, 0, sizeof *w);
}

namespace {

template <typename T>
void Add(Welch* w, const T* const* x, long numSample) {
  const int n = w->n;
  long done = 0;
  while (done < numSample) {
    // Up to the end of the frame or of the ring, whichever comes first.
    long take = numSample - done;
    if (take > n - w->fill) take = n - w->fill;
    if (take > n - w->pos) take = n - w->pos;
    for (int c = 0; c < w->numChannel; ++c) {
      double* to = w->ring + static_cast<size_t>(c) * n + w->pos;
      const T* from = x[c] + done;
      for (long i = 0; i < take; ++i) to[i] = from[i];
    }
    w->fill += static_cast<int>(take);
    w->pos = (w->pos + static_cast<int>(take)) & (n - 1);
    done += take;
    if (w->fill == n) {
      Transform(w);
      // The second half of this frame is the first half of the next.
      w->fill = n / 2;
    }
  }
}

}  // namespace

void WelchAdd(Welch* w, const float* const* x, long numSample) { Add(w, x, numSample); }

void WelchAdd(Welch* w, const double* const* x, long numSample) { Add(w, x, numSample); }

double SpectrumDbfs(double power) {
  const double db = PowerDbfs(power);
  return db < kSpectrumFloorDbfs && std::isfinite(db) ? std::numeric_limits<double>::quiet_NaN()
                                                      : db;
}

double WelchBinShare(const Welch* w, int k) { return (k == 0 || k == w->n / 2 ? 1.0 : 2.0) / w->n; }

double WelchBinPower(const Welch* w, int c, int k) {
  if (w->frames == 0) return std::numeric_limits<double>::quiet_NaN();
  const double sumSq = w->acc[static_cast<size_t>(c) * (w->n / 2 + 1) + k];
  return WelchBinShare(w, k) * sumSq / (w->windowPower * static_cast<double>(w->frames));
}

int BandsFor(double fSample, Band* bands) {
  static const double kNominal[10] = {10.0, 12.5, 16.0, 20.0, 25.0, 31.5, 40.0, 50.0, 63.0, 80.0};
  if (!(fSample > 0.0) || !std::isfinite(fSample)) return 0;
  int count = 0;
  // Band m has the exact centre 1000 * 10^(m/10); m = -17 is the 20 Hz band.
  for (int m = -17; count < kMaxBands; ++m) {
    double centre = 1000.0 * std::pow(10.0, m / 10.0);
    if (!(centre < 0.5 * fSample)) break;
    int decade = (m + 30) / 10;  // m = -30 .. -21 is the decade of 1 Hz
    int index = (m + 30) % 10;
    Band& b = bands[count++];
    b.nominal = kNominal[index] * std::pow(10.0, decade - 1);
    b.centre = centre;
    b.lo = centre / std::pow(10.0, 0.05);
    b.hi = centre * std::pow(10.0, 0.05);
    b.held = 1;
  }
  return count;
}

double BandPower(const Welch* w, int c, double fSample, const Band* band) {
  const int half = w->n / 2;
  const double df = fSample / w->n;
  const double top = 0.5 * fSample;
  double lo = band->lo;
  double hi = band->hi < top ? band->hi : top;
  if (!(hi > lo)) return 0.0;
  int first = static_cast<int>(std::floor(lo / df - 0.5));
  int last = static_cast<int>(std::ceil(hi / df + 0.5));
  if (first < 0) first = 0;
  if (last > half) last = half;
  double power = 0.0;
  for (int k = first; k <= last; ++k) {
    double binLo = (k - 0.5) * df;
    double binHi = (k + 0.5) * df;
    if (binLo < 0.0) binLo = 0.0;
    if (binHi > top) binHi = top;
    double a = binLo > lo ? binLo : lo;
    double b = binHi < hi ? binHi : hi;
    if (b > a) power += WelchBinPower(w, c, k) * (b - a) / (binHi - binLo);
  }
  return power;
}

double BandWhiteShare(double fSample, const Band* band) {
  const double top = 0.5 * fSample;
  double hi = band->hi < top ? band->hi : top;
  return hi > band->lo ? (hi - band->lo) / top : 0.0;
}

// FFTW takes the memory of its plans through fftw_malloc_plain, which
// aborts the process when the allocation fails. This definition takes the
// place of the library's (which calls it through the dynamic linker), so
// that running out of memory ends the run with the usual message and
// status 1 instead.
extern "C" void* fftw_kernel_malloc(size_t n);
extern "C" void* fftw_malloc_plain(size_t n) {
  void* p = fftw_kernel_malloc(n == 0 ? 1 : n);
  if (p == nullptr) MsgExit(1, "error allocating memory");
  return p;
}
