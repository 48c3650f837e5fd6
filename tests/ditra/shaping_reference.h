// A reference for the requantiser's error-feedback filters, dither types and
// dither seeds, written straight from the formulas of the manual: plain
// scalar code, one sample at a time, channel 0 first, the past errors of a
// channel in a queue. It shares no code with the program.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

namespace ditratest {

enum RefDitherType { kRefNone, kRefTpdf, kRefRpdf, kRefHighPass };

struct ShapeSettings {
  int steps = 65536;
  float gain = 1.0f;
  RefDitherType dither = kRefNone;
  int seed = 0;
  std::vector<float> coef;  // c1 .. cN; empty: no feedback
};

// The dither generator of a run: the LCG's bits 16 to 30, XORed for a seed
// s > 0 with bits 16 (j mod 4) .. 16 (j mod 4) + 14 of
// mix64(s * 0xD1B54A32D192ED03 + (floor(j / 4) + 1) * 0x9E3779B97F4A7C15)
// for draw j (counted from 0), mix64 being SplitMix64's finaliser.
struct RefGenerator {
  std::uint32_t state = 1;
  std::uint64_t seed = 0;
  std::uint64_t draws = 0;

  static std::uint64_t Mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  int Draw() {
    state = state * 214013u + 2531011u;
    int r = static_cast<int>((state >> 16) & 0x7FFF);
    if (seed != 0) {
      std::uint64_t word =
          Mix64(seed * 0xD1B54A32D192ED03ull + (draws / 4 + 1) * 0x9E3779B97F4A7C15ull);
      r ^= static_cast<int>((word >> (16 * (draws % 4))) & 0x7FFF);
    }
    ++draws;
    return r;
  }
};

struct RefShaper {
  ShapeSettings s;
  RefGenerator* gen;  // shared by every file of a run
  float scaling;
  float offset;
  int qMin;
  std::vector<std::deque<float>> past;  // per channel e[n - N] .. e[n - 1]
  std::vector<int> hpLast;
  long clips = 0;

  static constexpr float kStep = 3.0518509447574615e-05f;  // 1/32767 as a float

  RefShaper(const ShapeSettings& settings, RefGenerator* g) : s(settings), gen(g) {
    scaling = static_cast<float>(static_cast<long long>(65536.0 / s.steps));
    qMin = -(s.steps / 2);
    offset = s.steps % 2 == 0
                 ? static_cast<float>(static_cast<long long>(static_cast<double>(scaling) * 0.5))
                 : 0.0f;
  }

  void Reset(int channels) {
    past.assign(channels, std::deque<float>(s.coef.size(), 0.0f));
    hpLast.assign(channels, 0);
    clips = 0;
    if (s.dither == kRefHighPass) {
      for (int c = 0; c < channels; ++c) hpLast[c] = gen->Draw();
    }
  }

  double Dither(int c) {
    switch (s.dither) {
      case kRefTpdf: {
        int r1 = gen->Draw();
        float a = static_cast<float>(static_cast<double>(r1) * kStep);
        int r2 = gen->Draw();
        return (static_cast<double>(r2) * kStep + a) - 1.0;
      }
      case kRefRpdf:
        return static_cast<double>(gen->Draw()) * kStep - 0.5;
      case kRefHighPass: {
        int r = gen->Draw();
        double d = static_cast<double>(r) * kStep - static_cast<double>(hpLast[c]) * kStep;
        hpLast[c] = r;
        return d;
      }
      case kRefNone:
        break;
    }
    return 0.0;
  }

  float Sample(float x, int c) {
    const size_t n = s.coef.size();
    double u = ((static_cast<double>(s.gain) * x) * (1.0 / 65536.0) + 0.5) * s.steps;
    for (size_t k = n; k >= 1; --k) u -= static_cast<double>(s.coef[k - 1]) * past[c][n - k];
    float v = static_cast<float>(u);
    double sum = (Dither(c) + v) + 1.0;
    long long t;
    if (std::isnan(sum)) {
      t = s.steps / 2;
      ++clips;
    } else {
      t = static_cast<long long>(std::fmax(-1e18, std::fmin(1e18, sum))) - 1;
      if (t < 0 || t > s.steps - 1) {
        t = t < 0 ? 0 : s.steps - 1;
        ++clips;
      }
    }
    float e = std::isfinite(v) ? static_cast<float>((static_cast<double>(t) - v) + 0.5) : 0.0f;
    if (n > 0) {
      past[c].pop_front();
      past[c].push_back(e);
    }
    return static_cast<float>(static_cast<double>(t + qMin) * scaling + offset);
  }

  // Requantises interleaved frames of a whole file.
  std::vector<float> File(const std::vector<float>& frames, int channels) {
    Reset(channels);
    std::vector<float> out(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      out[i] = Sample(frames[i], static_cast<int>(i % channels));
    }
    return out;
  }
};

}  // namespace ditratest
