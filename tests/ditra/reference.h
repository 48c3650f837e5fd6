// A reference requantiser written straight from the formulas: plain scalar
// code, one sample at a time, sample by sample and channel 0 first. It shares
// no code with the program and is what the tests compare ditra against.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace ditratest {

struct RefSettings {
  int steps = 65536;
  float gain = 1.0f;
  bool scalingGiven = false;
  float scaling = 0.0f;
  bool dither = false;
  float ns = 0.0f;
};

// The dither generator: state * 214013 + 2531011 modulo 2^32, result bits
// 16 to 30. A run starts from state 1.
inline int RefRand(std::uint32_t& state) {
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7FFF);
}

// TPDF dither from two draws; k is 1/32767 rounded to single precision.
inline double RefDither(std::uint32_t& state) {
  const float k = 3.0518509447574615e-05f;
  int r1 = RefRand(state);
  float a = static_cast<float>(static_cast<double>(r1) * k);
  int r2 = RefRand(state);
  return (static_cast<double>(r2) * k + a) - 1.0;
}

struct RefQuantiser {
  RefSettings s;
  float scaling;
  float offset;
  int qMin;
  std::uint32_t* rand;  // shared by every file of a run
  std::vector<float> err;
  long clips = 0;

  RefQuantiser(const RefSettings& settings, std::uint32_t* state) : s(settings), rand(state) {
    scaling =
        s.scalingGiven ? s.scaling : static_cast<float>(static_cast<long long>(65536.0 / s.steps));
    qMin = -(s.steps / 2);
    offset = s.steps % 2 == 0
                 ? static_cast<float>(static_cast<long long>(static_cast<double>(scaling) * 0.5))
                 : 0.0f;
  }

  void Reset(int channels) {
    err.assign(channels, 0.0f);
    clips = 0;
  }

  // One sample of channel c.
  float Sample(float x, int c) {
    double u = ((static_cast<double>(s.gain) * x) * (1.0 / 65536.0) + 0.5) * s.steps -
               static_cast<double>(s.ns) * err[c];
    float v = static_cast<float>(u);
    double d = s.dither ? RefDither(*rand) : 0.0;
    double sum = (d + v) + 1.0;
    long long t;
    bool clipped = false;
    if (std::isnan(sum)) {
      // Not a number: the cell of silence, counted as clipped.
      t = s.steps / 2;
      clipped = true;
    } else {
      double bounded = std::fmax(-1e18, std::fmin(1e18, sum));
      t = static_cast<long long>(bounded) - 1;
      if (t < 0) {
        t = 0;
        clipped = true;
      } else if (t > s.steps - 1) {
        t = s.steps - 1;
        clipped = true;
      }
    }
    if (clipped) ++clips;
    err[c] = std::isfinite(v) ? static_cast<float>((static_cast<double>(t) - v) + 0.5) : 0.0f;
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
