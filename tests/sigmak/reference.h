// Expected sigmak output computed straight from the synthesis formulas, for
// comparison with what the program writes. Nothing here calls the program's
// own code; its sine and exponential are MPFR's, correctly rounded.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mpfr_ref.h"

namespace sigmaktest {

// One segment as written on a parameter line.
struct RefSeg {
  char kind;  // as written: s u t q p, S U T Q P (MIDI), n
  double ts, td;
  double fs, fe;             // Hz, or MIDI notes for upper-case kinds; unused for n
  double phaseDeg;           // unused for n
  std::vector<double> ampl;  // a1s a1e a2s a2e ...
};

// The parameter line for a segment, numbers written so they read back exactly.
inline std::string RefLine(const RefSeg& s) {
  char buf[64];
  std::string line(1, s.kind);
  auto add = [&](double v) {
    std::snprintf(buf, sizeof buf, " %.17g", v);
    line += buf;
  };
  add(s.ts);
  add(s.td);
  if (s.kind != 'n') {
    add(s.fs);
    add(s.fe);
    add(s.phaseDeg);
  }
  for (double a : s.ampl) add(a);
  return line;
}

// The 31-bit generator: state * 1103515245 + 12345 modulo 2^32, low 31 bits.
struct RefRandom {
  std::uint32_t state = 1;
  int Next() {
    state = state * 1103515245u + 12345u;
    return static_cast<int>(state & 0x7FFFFFFFu);
  }
};

// Rounding and clipping of the audio file layer: +32768.5 in double,
// truncation, -32768, limited to 16 bits.
inline std::int16_t RefTo16(float v, long* clipped = nullptr) {
  double d = std::trunc(static_cast<double>(v) + 32768.5) - 32768.0;
  if (d > 32767.0 || d < -32768.0) {
    if (clipped) ++*clipped;
    return d > 0 ? 32767 : -32768;
  }
  return static_cast<std::int16_t>(d);
}

struct RefSettings {
  double sampFreq = 8000.0;
  int numChan = 1;
  double amplFact = 32767.0;
  double start = 0.0;
  double duration = -1.0;  // negative: up to the latest segment end
};

// Interleaved float samples (before conversion) for segments given in line
// order; they are evaluated most recently added first.
inline std::vector<float> RefRenderFloat(const std::vector<RefSeg>& lines, const RefSettings& set) {
  struct Seg {
    char wave;
    double ts, td, fs, fe, p, as[10], ae[10], last;
  };
  std::vector<Seg> segs;
  double duration = set.duration;
  bool autoDuration = set.duration < 0;
  for (const RefSeg& l : lines) {
    Seg s{};
    bool midi = l.kind >= 'A' && l.kind <= 'Z';
    s.wave = midi ? static_cast<char>(l.kind + ('a' - 'A')) : l.kind;
    s.ts = l.ts;
    s.td = l.td;
    s.fs = midi ? 440.0 * MpfrExp(0.6931471805599453 * (l.fs - 69.0) / 12.0) : l.fs;
    s.fe = midi ? 440.0 * MpfrExp(0.6931471805599453 * (l.fe - 69.0) / 12.0) : l.fe;
    s.p = l.kind == 'n' ? 0.0 : l.phaseDeg / 360.0;
    if (l.kind == 'n') s.fs = s.fe = 0.0;
    for (size_t i = 0; i < l.ampl.size(); ++i) (i % 2 == 0 ? s.as : s.ae)[i / 2] = l.ampl[i];
    s.last = -1.0;
    if (autoDuration && s.ts + s.td > set.start + duration) duration = s.ts + s.td - set.start;
    segs.insert(segs.begin(), s);
  }
  RefRandom random;
  std::vector<float> out;
  std::vector<float> frame(set.numChan);
  for (double r = 0.0; r < duration - 0.5 / set.sampFreq; r = r + 1.0 / set.sampFreq) {
    double t = set.start + r;
    for (float& v : frame) v = 0.0f;
    for (Seg& s : segs) {
      if (!(t >= s.ts && s.ts + s.td > t)) continue;
      double d = t - s.ts;
      double x = (d * s.fs + s.p) + ((((s.fe - s.fs) / s.td) / 2) * d) * d;
      double phi = x - std::trunc(x);
      if (phi < 0) phi += 1;
      double w = 0;
      switch (s.wave) {
        case 's':
          w = MpfrSin(6.283185307179586 * phi);
          break;
        case 'u':
          w = 2 * phi - 1;
          break;
        case 't':
          w = phi < 0.5 ? 4 * phi - 1 : 3 - 4 * phi;
          break;
        case 'q':
          w = phi < 0.5 ? 1 : -1;
          break;
        case 'p':
          w = s.last < 0 ? 0 : ((s.last - phi >= 0.5 || s.last - phi <= -0.5) ? 1 : 0);
          break;
        case 'n':
          w = (random.Next() / 2147483647.0 - 0.5) * 2;
          break;
      }
      for (int c = 0; c < set.numChan && c < 10; ++c) {
        double a = ((s.ae[c] - s.as[c]) / s.td) * d + s.as[c];
        frame[c] = static_cast<float>((set.amplFact * a) * w + frame[c]);
      }
      s.last = phi;
    }
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

inline std::vector<std::int16_t> RefRender(const std::vector<RefSeg>& lines, const RefSettings& set,
                                           long* clipped = nullptr) {
  std::vector<std::int16_t> out;
  for (float v : RefRenderFloat(lines, set)) out.push_back(RefTo16(v, clipped));
  return out;
}

}  // namespace sigmaktest
