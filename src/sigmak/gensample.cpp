#include "gensample.h"

#include <cmath>
#include <cstdio>

#include "crmath.h"
#include "genpara.h"
#include "msg.h"
#include "random.h"

double GenPhaseFraction(double x) {
  double whole;
  if (x > -2147483648.0 && x < 2147483648.0)
    whole = static_cast<double>(static_cast<int>(x));
  else
    whole = std::trunc(x);
  double phi = x - whole;
  if (phi < 0.0) phi += 1.0;
  return phi;
}

namespace {

// The waveform value at phase phi. One instance per kind, so the sample loop
// branches once per segment and not inside the value.
template <char kWave>
inline double GenWave(double phi, double lastPhase) {
  if constexpr (kWave == 's') {
    return CrSin(6.283185307179586 * phi);
  } else if constexpr (kWave == 'u') {
    return 2.0 * phi - 1.0;
  } else if constexpr (kWave == 't') {
    return phi < 0.5 ? 4.0 * phi - 1.0 : 3.0 - 4.0 * phi;
  } else if constexpr (kWave == 'q') {
    return phi < 0.5 ? 1.0 : -1.0;
  } else {
    // Pulse: one sample of 1 after each cycle boundary, seen as a phase jump
    // of at least half a cycle; never at the first active sample.
    if (lastPhase < 0.0) return 0.0;
    double jump = lastPhase - phi;
    return (jump >= 0.5 || jump <= -0.5) ? 1.0 : 0.0;
  }
}

template <bool kTrace>
inline void GenAccumulate(const GenParaSet* seg, double fact, double t, double d, double w,
                          double phi, float* const* buffers, int n, int numSeg, int numAll) {
  for (int c = 0; c < numSeg; ++c) {
    double a = seg->amplSlope[c] * d + seg->amplStart[c];
    buffers[c][n] = static_cast<float>(fact * a * w + static_cast<double>(buffers[c][n]));
    if constexpr (kTrace)
      std::fprintf(stderr, "t=%f n=%d c=%d a=%f x=%f phi=%f\n", t, n, c, a, w, phi);
  }
  if constexpr (kTrace) {
    for (int c = numSeg; c < numAll; ++c)
      std::fprintf(stderr, "t=%f n=%d c=%d a=%f x=%f phi=%f\n", t, n, c, 0.0, w, phi);
  }
}

template <bool kTrace, char kWave>
inline void GenPeriodic(GenParaSet* seg, double fact, double t, float* const* buffers, int n,
                        int numSeg, int numAll) {
  double d = t - seg->ts;
  double x = (d * seg->fs + seg->p) + ((seg->sweep) * d) * d;
  double phi = GenPhaseFraction(x);
  double w = GenWave<kWave>(phi, seg->lastPhase);
  GenAccumulate<kTrace>(seg, fact, t, d, w, phi, buffers, n, numSeg, numAll);
  seg->lastPhase = phi;
}

template <bool kTrace>
inline void GenSampleAll(const GenSettings& gen, double t, float* const* buffers, int n) {
  const double fact = gen.amplFact;
  int numAll = gen.numChan;
  int numSeg = numAll < kGenMaxChan ? numAll : kGenMaxChan;
  for (int c = 0; c < numAll; ++c) buffers[c][n] = 0.0f;
  for (GenParaSet* seg = gen.paraList; seg != nullptr; seg = seg->next) {
    if (!(t >= seg->ts && seg->tEnd > t)) continue;
    switch (seg->wave) {
      case 's':
        GenPeriodic<kTrace, 's'>(seg, fact, t, buffers, n, numSeg, numAll);
        break;
      case 'u':
        GenPeriodic<kTrace, 'u'>(seg, fact, t, buffers, n, numSeg, numAll);
        break;
      case 't':
        GenPeriodic<kTrace, 't'>(seg, fact, t, buffers, n, numSeg, numAll);
        break;
      case 'q':
        GenPeriodic<kTrace, 'q'>(seg, fact, t, buffers, n, numSeg, numAll);
        break;
      case 'p':
        GenPeriodic<kTrace, 'p'>(seg, fact, t, buffers, n, numSeg, numAll);
        break;
      case 'n': {
        // The phase of noise is always 0; one value shared by all channels.
        double w = (RandomInt() / 2147483647.0 - 0.5) * 2.0;
        GenAccumulate<kTrace>(seg, fact, t, t - seg->ts, w, 0.0, buffers, n, numSeg, numAll);
        seg->lastPhase = 0.0;
        break;
      }
      default:
        MsgExit(1, "internal error");
    }
  }
}

}  // namespace

void GenSample(const GenSettings& gen, double t, float* const* buffers, int n) {
  if (gen.debugLevel >= 3)
    GenSampleAll<true>(gen, t, buffers, n);
  else
    GenSampleAll<false>(gen, t, buffers, n);
}

namespace {

template <bool kTrace>
std::int64_t GenSampleLoop(const GenSettings& gen, double t0, double* rp, double fs, double dur,
                           float* const* buffers, std::int64_t k, std::int64_t blockLen) {
  double r = *rp;
  while (k < blockLen && r < dur - 0.5 / fs) {
    GenSampleAll<kTrace>(gen, t0 + r, buffers, static_cast<int>(k));
    k = k + 1;
    r = r + 1.0 / fs;
  }
  *rp = r;
  return k;
}

}  // namespace

std::int64_t GenSampleRun(const GenSettings& gen, double t0, double* r, double fs, double dur,
                          float* const* buffers, std::int64_t k, std::int64_t blockLen) {
  if (gen.debugLevel >= 3) return GenSampleLoop<true>(gen, t0, r, fs, dur, buffers, k, blockLen);
  return GenSampleLoop<false>(gen, t0, r, fs, dur, buffers, k, blockLen);
}
