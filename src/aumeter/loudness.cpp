// K weighting, block powers, gates and true peak, one pass.
#include "loudness.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFullScale = 32768.0;
constexpr double kOffset = -0.691;  // makes a 997 Hz sine's loudness its RMS level re full scale
constexpr double kFloor = -70.0;    // the absolute gate, LUFS, and the histograms' lower end
constexpr double kBinWidth = 0.01;  // LU

// The analogue responses and the rate they were published for.
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;
constexpr double kPublishedRate = 48000.0;
constexpr double kPublishedShelfB0 = 1.53512485958697;
constexpr double kPublishedShelfB2 = 1.19839281085285;

double BlockLoudness(double power) { return kOffset + 10.0 * std::log10(power); }

void HistogramAdd(LoudnessHistogram* h, double power) {
  double lufs = BlockLoudness(power);
  if (!(lufs > kFloor)) return;
  // Loudness above the top bin (not reached by 16-bit samples) goes into it.
  double pos = std::floor((lufs - kFloor) / kBinWidth);
  long b = pos < kLoudnessBins ? static_cast<long>(pos) : kLoudnessBins - 1;
  ++h->count[b];
  h->power[b] += power;
  ++h->total;
}

double BinCentre(int b) { return kFloor + (b + 0.5) * kBinWidth; }

// The bins whose centre lies above the gate `below` LU under the mean
// power of all blocks in the histogram; their count and power sum.
int GateBin(const LoudnessHistogram* h, double below) {
  double sum = 0.0;
  for (int b = 0; b < kLoudnessBins; ++b) sum += h->power[b];
  double gate = BlockLoudness(sum / static_cast<double>(h->total)) - below;
  int first = 0;
  while (first < kLoudnessBins && !(BinCentre(first) > gate)) ++first;
  return first;
}

// Shelf and high-pass biquads in the two-pole form
//   H(s) = (V s^2 + Vb (w0/Q) s + w0^2) / (s^2 + (w0/Q) s + w0^2)
// through s = (1 - 1/z) / K, K = tan(pi f0 / rate). The shelf's middle
// term Vb follows from the published 48 kHz coefficients, so that they
// come out at 48 kHz; the high-pass keeps the published numerator
// 1, -2, 1, scaled at other rates so that the passband gain stays that of
// 48 kHz.
void Biquad(double f0, double q, double rate, double v, double vb, double* c) {
  double k = std::tan(kPi * f0 / rate);
  double a0 = 1.0 + k / q + k * k;
  c[0] = (v + vb * k / q + k * k) / a0;
  c[1] = 2.0 * (k * k - v) / a0;
  c[2] = (v - vb * k / q + k * k) / a0;
  c[3] = 2.0 * (k * k - 1.0) / a0;
  c[4] = (1.0 - k / q + k * k) / a0;
}

double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

}  // namespace

void KWeightingDesign(double rate, KWeighting* kw) {
  double v = std::pow(10.0, kShelfDb / 20.0);
  double k48 = std::tan(kPi * kShelfHz / kPublishedRate);
  double a48 = 1.0 + k48 / kShelfQ + k48 * k48;
  double vb = (kPublishedShelfB0 - kPublishedShelfB2) * a48 / (2.0 * k48 / kShelfQ);
  Biquad(kShelfHz, kShelfQ, rate, v, vb, kw->shelf);
  Biquad(kHighPassHz, kHighPassQ, rate, 0.0, 0.0, kw->highPass);
  // The published numerator 1, -2, 1 carries the gain 1 / a0 of 48 kHz;
  // other rates keep that gain.
  double kh = std::tan(kPi * kHighPassHz / kPublishedRate);
  double kr = std::tan(kPi * kHighPassHz / rate);
  double gain = (1.0 + kh / kHighPassQ + kh * kh) / (1.0 + kr / kHighPassQ + kr * kr);
  kw->highPass[0] = gain;
  kw->highPass[1] = -2.0 * gain;
  kw->highPass[2] = gain;
}

void TruePeakTaps(double taps[4][kTruePeakTaps]) {
  constexpr double kBeta = 4.0;
  constexpr int kCentre = 2 * kTruePeakTaps;  // tap 24 of 0..47
  for (int p = 0; p < 4; ++p) {
    double sum = 0.0;
    for (int j = 0; j < kTruePeakTaps; ++j) {
      int m = 4 * j + p;
      double t = (m - kCentre) / 4.0;
      double sinc = m == kCentre ? 1.0 : std::sin(kPi * t) / (kPi * t);
      double r = static_cast<double>(m - kCentre) / kCentre;
      taps[p][j] = sinc * BesselI0(kBeta * std::sqrt(1.0 - r * r)) / BesselI0(kBeta);
      sum += taps[p][j];
    }
    for (int j = 0; j < kTruePeakTaps; ++j) taps[p][j] /= sum;
  }
}

double LoudnessChannelWeight(int numChannel, int c) {
  if (numChannel <= 5) return c >= 3 ? 1.41 : 1.0;
  if (numChannel == 6) return c == 3 ? 0.0 : c >= 4 ? 1.41 : 1.0;
  return 1.0;
}

int LoudnessRateValid(double rate) { return rate > 2.0 * kShelfHz; }

void LoudnessInit(Loudness* l, double rate, int numChannel) {
  std::memset(l, 0, sizeof *l);
  l->valid = LoudnessRateValid(rate);
  l->numChannel = numChannel;
  long sub = std::lround(rate / 10.0);
  l->subLength = sub < 1 ? 1 : sub;
  for (int c = 0; c < numChannel; ++c) l->weight[c] = LoudnessChannelWeight(numChannel, c);
  KWeightingDesign(rate, &l->k);
  l->maxMomentary = -std::numeric_limits<double>::infinity();
  l->maxShortTerm = l->maxMomentary;
  l->momentary = l->maxMomentary;
  l->shortTerm = l->maxMomentary;
  double taps[4][kTruePeakTaps];
  TruePeakTaps(taps);
  for (int p = 0; p < 4; ++p) {
    for (int j = 0; j < kTruePeakTaps; ++j) l->taps[p][j] = static_cast<float>(taps[p][j]);
  }
}

namespace {

// K-weighted squares of frames [from, to) of channel c added to its
// sub-block sum.
void Weigh(Loudness* l, int c, const float* x, long from, long to) {
  const double* s = l->k.shelf;
  const double* h = l->k.highPass;
  double* z = l->state[c];
  double z1 = z[0], z2 = z[1], z3 = z[2], z4 = z[3];
  // Summed in the order of the samples whatever the read lengths.
  double sum = l->subSum[c];
  for (long i = from; i < to; ++i) {
    double in = x[i] / kFullScale;
    double y = s[0] * in + z1;
    z1 = s[1] * in - s[3] * y + z2;
    z2 = s[2] * in - s[4] * y;
    double w = h[0] * y + z3;
    z3 = h[1] * y - h[3] * w + z4;
    z4 = h[2] * y - h[4] * w;
    sum += w * w;
  }
  z[0] = z1;
  z[1] = z2;
  z[2] = z3;
  z[3] = z4;
  l->subSum[c] = sum;
}

void EndSubBlock(Loudness* l) {
  double power = 0.0;
  for (int c = 0; c < l->numChannel; ++c) {
    power += l->weight[c] * (l->subSum[c] / static_cast<double>(l->subLength));
    l->subSum[c] = 0.0;
  }
  l->recent[l->recentPos] = power;
  l->recentPos = (l->recentPos + 1) % 30;
  ++l->subBlocks;
  l->subFill = 0;
  auto mean = [l](int count) {
    double sum = 0.0;
    for (int i = 1; i <= count; ++i) sum += l->recent[(l->recentPos + 30 - i) % 30];
    return sum / count;
  };
  if (l->subBlocks >= 4) {
    double p = mean(4);
    HistogramAdd(&l->gating, p);
    double lufs = BlockLoudness(p);
    l->momentary = lufs;
    if (lufs > l->maxMomentary) l->maxMomentary = lufs;
  }
  if (l->subBlocks >= 30) {
    double p = mean(30);
    HistogramAdd(&l->range, p);
    double lufs = BlockLoudness(p);
    l->shortTerm = lufs;
    if (lufs > l->maxShortTerm) l->maxShortTerm = lufs;
  }
}

constexpr long kPeakChunk = 4096;

// The largest |value| of the 4 interpolated phases over n new samples of
// channel c; the history carries the last 11 samples over. Phase 0 is the
// samples themselves; the others are summed tap by tap over the chunk (a
// loop the compiler vectorises), each value in the order of the taps.
void TruePeakAdd(Loudness* l, int c, const float* x, long n) {
  constexpr int kHistory = kTruePeakTaps - 1;
  float buf[kHistory + kPeakChunk];
  float y[kPeakChunk];
  std::memcpy(buf, l->history[c], sizeof l->history[c]);
  float peak = static_cast<float>(l->peak[c]);
  for (long start = 0; start < n; start += kPeakChunk) {
    long len = n - start < kPeakChunk ? n - start : kPeakChunk;
    std::memcpy(buf + kHistory, x + start, sizeof(float) * static_cast<size_t>(len));
    for (long i = 0; i < len; ++i) {
      float a = std::fabs(buf[kHistory + i]);
      peak = a > peak ? a : peak;
    }
    for (int p = 1; p < 4; ++p) {
      const float* t = l->taps[p];
      for (long i = 0; i < len; ++i) y[i] = 0.0f;
      for (int j = 0; j < kTruePeakTaps; ++j) {
        const float tj = t[j];
        const float* from = buf + kHistory - j;
        for (long i = 0; i < len; ++i) y[i] += tj * from[i];
      }
      for (long i = 0; i < len; ++i) {
        float a = std::fabs(y[i]);
        peak = a > peak ? a : peak;
      }
    }
    std::memmove(buf, buf + len, sizeof(float) * kHistory);
  }
  l->peak[c] = peak;
  std::memcpy(l->history[c], buf, sizeof l->history[c]);
}

}  // namespace

void LoudnessAdd(Loudness* l, const float* const* x, long n) {
  long done = l->valid ? 0 : n;
  while (done < n) {
    long room = l->subLength - l->subFill;
    long len = n - done < room ? n - done : room;
    for (int c = 0; c < l->numChannel; ++c) Weigh(l, c, x[c], done, done + len);
    l->subFill += len;
    done += len;
    if (l->subFill == l->subLength) EndSubBlock(l);
  }
  for (int c = 0; c < l->numChannel; ++c) TruePeakAdd(l, c, x[c], n);
}

void LoudnessNow(const Loudness* l, double* momentary, double* shortTerm) {
  *momentary = l->momentary;
  *shortTerm = l->shortTerm;
}

LoudnessResult LoudnessFinish(Loudness* l) {
  LoudnessResult r{};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float zeros[kTruePeakTaps - 1] = {};
  for (int c = 0; c < l->numChannel; ++c) {
    TruePeakAdd(l, c, zeros, kTruePeakTaps - 1);
    r.truePeakDbtp[c] = 20.0 * std::log10(l->peak[c] / kFullScale);
  }
  r.maxMomentary = l->maxMomentary;
  r.maxShortTerm = l->maxShortTerm;
  r.integrated = -std::numeric_limits<double>::infinity();
  r.range = nan;
  const LoudnessHistogram* g = &l->gating;
  if (g->total > 0) {
    double sum = 0.0;
    std::int64_t count = 0;
    for (int b = GateBin(g, 10.0); b < kLoudnessBins; ++b) {
      sum += g->power[b];
      count += g->count[b];
    }
    if (count > 0) r.integrated = BlockLoudness(sum / static_cast<double>(count));
  }
  const LoudnessHistogram* s = &l->range;
  if (s->total > 0) {
    int first = GateBin(s, 20.0);
    std::int64_t count = 0;
    for (int b = first; b < kLoudnessBins; ++b) count += s->count[b];
    if (count > 0) {
      // Nearest-rank percentiles over the values in ascending order.
      auto at = [&](double share) {
        auto rank = static_cast<std::int64_t>(std::llround(static_cast<double>(count - 1) * share));
        std::int64_t seen = 0;
        for (int b = first; b < kLoudnessBins; ++b) {
          seen += s->count[b];
          if (seen > rank) return BinCentre(b);
        }
        return BinCentre(kLoudnessBins - 1);
      };
      r.range = at(0.95) - at(0.10);
    }
  }
  return r;
}
