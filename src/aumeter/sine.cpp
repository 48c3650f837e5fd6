// Averaged Blackman-Harris spectrum and the figures of its strongest lobe.
#include "sine.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFullScale = 32768.0;
constexpr int kLobe = 8;  // the main lobe spans +-7 bins; one bin more for leakage of the tails

// 7-term Blackman-Harris window (minimum side-lobe design, about -180 dB).
constexpr double kTerms[7] = {0.27105140069342, 0.43329793923448, 0.21812299954311,
                              0.06592544638803, 0.01081174209837, 0.00077658482522,
                              0.00001388721735};

void Transform(SineAnalyser* s) {
  const int n = s->n;
  const int half = n / 2;
  for (int c = 0; c < s->numChannel; ++c) {
    const float* ring = s->ring + static_cast<size_t>(c) * n;
    const float* first = ring + s->pos;
    const float* second = ring + (s->pos ^ half);
    // The frame's weighted mean removed: the transform of mean x window is
    // the window's own spectrum, so the DC offset leaves no lobe at 0 Hz.
    double mean = 0.0;
    for (int i = 0; i < half; ++i) mean += s->window[i] * first[i];
    for (int i = 0; i < half; ++i) mean += s->window[half + i] * second[i];
    mean /= s->windowSum;
    for (int i = 0; i < half; ++i) s->in[i] = s->window[i] * (first[i] - mean);
    for (int i = 0; i < half; ++i) s->in[half + i] = s->window[half + i] * (second[i] - mean);
    fftw_execute(s->plan);
    double* acc = s->acc + static_cast<size_t>(c) * (half + 1);
    for (int k = 0; k <= half; ++k) {
      acc[k] += s->out[k][0] * s->out[k][0] + s->out[k][1] * s->out[k][1];
    }
  }
  ++s->frames;
}

}  // namespace

double SineWindowTerm(int i) { return kTerms[i]; }

bool SineInit(SineAnalyser* s, int n, int numChannel) {
  std::memset(s, 0, sizeof *s);
  s->n = n;
  s->numChannel = numChannel;
  const size_t bins = static_cast<size_t>(n) / 2 + 1;
  s->ring = static_cast<float*>(fftw_malloc(sizeof(float) * n * numChannel));
  s->window = static_cast<double*>(fftw_malloc(sizeof(double) * n));
  s->in = static_cast<double*>(fftw_malloc(sizeof(double) * n));
  s->out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins));
  s->acc = static_cast<double*>(fftw_malloc(sizeof(double) * bins * numChannel));
  if (s->ring == nullptr || s->window == nullptr || s->in == nullptr || s->out == nullptr ||
      s->acc == nullptr) {
    SineFree(s);
    return false;
  }
  std::memset(s->acc, 0, sizeof(double) * bins * numChannel);
  s->windowPower = 0.0;
  s->windowSum = 0.0;
  for (int i = 0; i < n; ++i) {
    double w = 0.0;
    for (int t = 0; t < 7; ++t) {
      double term = kTerms[t] * std::cos(2.0 * kPi * t * i / n);
      w += t % 2 == 0 ? term : -term;
    }
    s->window[i] = w;
    s->windowPower += w * w;
    s->windowSum += w;
  }
  s->plan = fftw_plan_dft_r2c_1d(n, s->in, s->out, FFTW_ESTIMATE);
  if (s->plan == nullptr) {
    SineFree(s);
    return false;
  }
  return true;
}

void SineFree(SineAnalyser* s) {
  if (s->plan != nullptr) fftw_destroy_plan(s->plan);
  fftw_free(s->ring);
  fftw_free(s->window);
  fftw_free(s->in);
  fftw_free(s->out);
  fftw_free(s->acc);
  std::memset(s, 0, sizeof *s);
}

void SineAdd(SineAnalyser* s, const float* const* x, long numSample) {
  const int n = s->n;
  const int half = n / 2;
  long i = 0;
  while (i < numSample) {
    long room = n - s->fill;
    long len = numSample - i < room ? numSample - i : room;
    // The ring's writing position: a frame starts at pos, so the samples
    // go behind the fill (modulo n).
    for (int c = 0; c < s->numChannel; ++c) {
      float* ring = s->ring + static_cast<size_t>(c) * n;
      for (long k = 0; k < len; ++k) ring[(s->pos + s->fill + k) & (n - 1)] = x[c][i + k];
    }
    s->fill += static_cast<int>(len);
    i += len;
    if (s->fill == n) {
      Transform(s);
      s->pos ^= half;
      s->fill = half;
    }
  }
}

namespace {

// One-sided bin powers, normalised so that the bins of a frame add up to
// its mean square and a sine of amplitude A gives A^2 / 2 over its lobe.
double BinPower(const SineAnalyser* s, int c, int k) {
  const int half = s->n / 2;
  double w = k == 0 || k == half ? 1.0 : 2.0;
  return w * s->acc[static_cast<size_t>(c) * (half + 1) + k] /
         (static_cast<double>(s->frames) * s->n * s->windowPower);
}

struct Lobe {
  double power;
  double centre;  // in bins
};

// The lobe of +-kLobe bins around k, clipped to 0..half, without the bins
// already taken; marks its bins as taken.
Lobe TakeLobe(const double* p, std::vector<bool>* taken, int k, int half) {
  Lobe l{0.0, 0.0};
  double moment = 0.0;
  for (int b = k - kLobe; b <= k + kLobe; ++b) {
    if (b < 0 || b > half || (*taken)[b]) continue;
    (*taken)[b] = true;
    l.power += p[b];
    moment += b * p[b];
  }
  l.centre = l.power > 0.0 ? moment / l.power : k;
  return l;
}

}  // namespace

SineResult SineFinish(const SineAnalyser* s, int c, double rate, double bandHz) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  SineResult r{0, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, 0};
  const int half = s->n / 2;
  if (s->frames == 0) return r;
  const double df = rate / s->n;
  std::vector<double> powers(static_cast<size_t>(half) + 1);
  std::vector<bool> marks(static_cast<size_t>(half) + 1);
  double* p = powers.data();
  for (int k = 0; k <= half; ++k) {
    p[k] = BinPower(s, c, k);
    marks[k] = false;
  }
  marks[0] = true;  // 0 Hz, empty but for rounding
  int top = -1;
  for (int k = 0; k <= half; ++k) {
    if (!marks[k] && (top < 0 || p[k] > p[top])) top = k;
  }
  Lobe fund = TakeLobe(p, &marks, top, half);
  // N+D: the rest above 0 Hz up to the band edge.
  int bandTop = half;
  if (bandHz > 0.0 && bandHz < rate / 2.0) bandTop = static_cast<int>(std::floor(bandHz / df));
  double rest = 0.0;
  for (int k = 0; k <= bandTop; ++k) {
    if (!marks[k]) rest += p[k];
  }
  if (fund.power > 0.0 && fund.power > rest) {
    r.found = 1;
    r.hz = fund.centre * df;
    r.levelDbfs = 10.0 * std::log10(2.0 * fund.power / (kFullScale * kFullScale));
    double harm = 0.0;
    for (int h = 2; h <= 10 && h * r.hz < rate / 2.0; ++h) {
      harm += TakeLobe(p, &marks, static_cast<int>(std::lround(h * fund.centre)), half).power;
      ++r.harmonics;
    }
    r.thdDb = 10.0 * std::log10(harm / fund.power);
    r.thdPercent = 100.0 * std::sqrt(harm / fund.power);
    r.sinadDb = 10.0 * std::log10(fund.power / rest);
    r.thdnDb = -r.sinadDb;
    r.thdnPercent = 100.0 * std::sqrt(rest / fund.power);
    r.enob = (r.sinadDb - 1.76) / 6.02;
    // The spur: the strongest bin outside 0 Hz and the fundamental,
    // the harmonics' bins included again, with its lobe.
    for (int k = 0; k <= half; ++k) marks[k] = false;
    marks[0] = true;
    TakeLobe(p, &marks, top, half);
    int spur = -1;
    for (int k = 0; k <= half; ++k) {
      if (!marks[k] && (spur < 0 || p[k] > p[spur])) spur = k;
    }
    if (spur >= 0) {
      Lobe l = TakeLobe(p, &marks, spur, half);
      r.sfdrDb = 10.0 * std::log10(fund.power / l.power);
      r.spurHz = l.centre * df;
    }
  }
  return r;
}
