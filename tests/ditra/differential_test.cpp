// ditra against a scalar requantiser of its own, run by run: random step
// counts, gains, scalings, dither, noise-shaper factors, channel counts,
// block lengths and inputs. Each run's output bytes and its exact warning
// lines are predicted here from the formulas (quantiser, then the audio
// layer's rounding and clipping) and compared with what the program did.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "process.h"
#include "tempdir.h"

namespace {

using Samples = std::vector<std::int16_t>;

struct Settings {
  int steps = 65536;
  float gain = 1.0f;
  bool scalingGiven = false;
  float scaling = 0.0f;
  int dither = 0;
  float ns = 0.0f;
};

// The run's dither generator: LCG modulo 2^32, result bits 16 to 30, two
// draws per value (the first rounded to single precision on its own).
struct Dither {
  std::uint32_t state = 1;
  int Draw() {
    state = state * 214013u + 2531011u;
    return static_cast<int>(state >> 16) & 0x7FFF;
  }
  double Next() {
    const float k = 1.0f / 32767.0f;
    float a = static_cast<float>(Draw() * static_cast<double>(k));
    double b = Draw() * static_cast<double>(k);
    return (b + a) - 1.0;
  }
};

// What one output file should hold and say.
struct Expected {
  Samples samples;
  std::string err;
};

// Quantises and writes one file's frames as ditra and its audio layer should:
// blocks of bufLen frames, warnings at the first block that clips in the
// quantiser and at the first that clips in the 16-bit conversion, totals at
// the end.
Expected Predict(const Settings& s, Dither* dither, const Samples& in, int channels, long bufLen) {
  // Levels: scaling from the integer quotient (the same as the truncated
  // double quotient for every step count from 2 on).
  float scaling = s.scalingGiven ? s.scaling : static_cast<float>(65536 / s.steps);
  double half = static_cast<double>(scaling) * 0.5;
  float offset = 0.0f;
  if (s.steps % 2 == 0) {
    offset = static_cast<float>(half < 0 ? std::ceil(half) : std::floor(half));
    if (offset == 0.0f) offset = 0.0f;  // no negative zero
  }
  const long long qMin = -(s.steps / 2);
  const double top = s.steps - 1;
  std::vector<float> err(channels, 0.0f);

  Expected e;
  long quantClips = 0;
  long audioClips = 0;
  const long frames = static_cast<long>(in.size()) / channels;
  for (long start = 0; start < frames; start += bufLen) {
    long blockQuant = 0;
    long blockAudio = 0;
    long end = start + bufLen < frames ? start + bufLen : frames;
    for (long i = start * channels; i < end * channels; ++i) {
      int c = static_cast<int>(i % channels);
      float x = in[i];
      double u = ((static_cast<double>(s.gain) * x) * (1.0 / 65536.0) + 0.5) * s.steps -
                 static_cast<double>(s.ns) * err[c];
      float v = static_cast<float>(u);
      double d = s.dither != 0 ? dither->Next() : 0.0;
      double sum = (d + v) + 1.0;
      double t;  // the cell, an integer held exactly in a double
      if (std::isnan(sum)) {
        t = s.steps / 2;  // the level of silence
        ++blockQuant;
      } else if (std::trunc(sum) - 1 < 0) {
        t = 0;
        ++blockQuant;
      } else if (std::trunc(sum) - 1 > top) {
        t = top;
        ++blockQuant;
      } else {
        t = std::trunc(sum) - 1;
      }
      err[c] = std::isfinite(v) ? static_cast<float>((t - v) + 0.5) : 0.0f;
      float out = static_cast<float>((t + static_cast<double>(qMin)) * scaling + offset);
      // The audio layer: +32768.5, truncated, -32768, clipped to 16 bits.
      double r = std::trunc(static_cast<double>(out) + 32768.5) - 32768.0;
      std::int16_t w;
      if (std::isnan(r)) {
        w = 0;
        ++blockAudio;
      } else if (r > 32767) {
        w = 32767;
        ++blockAudio;
      } else if (r < -32768) {
        w = -32768;
        ++blockAudio;
      } else {
        w = static_cast<std::int16_t>(r);
      }
      e.samples.push_back(w);
    }
    if (blockQuant > 0 && quantClips == 0) e.err += "ditra: WARNING: clipping ...\n";
    if (blockAudio > 0 && audioClips == 0) {
      e.err += "ditra: WARNING: AudioWriteData: output samples clipped\n";
    }
    quantClips += blockQuant;
    audioClips += blockAudio;
  }
  if (audioClips > 0) {
    e.err += "ditra: WARNING: AudioClose: " + std::to_string(audioClips) + " samples clipped\n";
  }
  if (quantClips > 0) {
    e.err += "ditra: WARNING: " + std::to_string(quantClips) + " samples clipped\n";
  }
  return e;
}

// A float as a decimal text that reads back as the same float.
std::string Text(float f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
  return buf;
}

template <typename T>
T Pick(std::mt19937& rng, const std::vector<T>& choices) {
  return choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(rng)];
}

double Uniform(std::mt19937& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// Input frames: stretches of silence, of a constant, of a loud sine and of
// random values over the whole range, with the extremes among them.
Samples Signal(std::mt19937& rng, int channels, long frames) {
  Samples s;
  std::uniform_int_distribution<int> any(-32768, 32767);
  while (static_cast<long>(s.size()) < channels * frames) {
    long len = std::uniform_int_distribution<long>(1, 700)(rng) * channels;
    int kind = std::uniform_int_distribution<int>(0, 4)(rng);
    int level = Pick<int>(rng, {0, 1, -1, 32767, -32768, any(rng)});
    double amp = Uniform(rng, 0, 32767);
    for (long j = 0; j < len && static_cast<long>(s.size()) < channels * frames; ++j) {
      long n = static_cast<long>(s.size());
      switch (kind) {
        case 0:
          s.push_back(0);
          break;
        case 1:
          s.push_back(static_cast<std::int16_t>(level));
          break;
        case 2:
          s.push_back(static_cast<std::int16_t>(
              std::lround(amp * std::sin(0.002 * n + 0.7 * (n % channels)))));
          break;
        default:
          s.push_back(static_cast<std::int16_t>(any(rng)));
          break;
      }
    }
  }
  return s;
}

Settings RandomSettings(std::mt19937& rng, std::vector<std::string>* args) {
  Settings s;
  if (Uniform(rng, 0, 1) < 0.15) return s;  // the defaults, pass-through path
  if (Uniform(rng, 0, 1) < 0.8) {
    s.steps = Uniform(rng, 0, 1) < 0.5
                  ? Pick<int>(rng, {2, 3, 4, 5, 255, 256, 1000, 4096, 65535, 65536, 65537, 70000})
                  : std::uniform_int_distribution<int>(2, 70000)(rng);
    args->insert(args->end(), {"-q", std::to_string(s.steps)});
  }
  if (Uniform(rng, 0, 1) < 0.7) {
    s.gain =
        Uniform(rng, 0, 1) < 0.5
            ? Pick<float>(rng, {1.0f, 0.5f, 2.0f, -1.0f, 0.0f, 1.0000001f, 1e-40f, 3e38f, 40000.0f})
            : static_cast<float>(Uniform(rng, -3, 3));
    args->insert(args->end(), {"-g", Text(s.gain)});
  }
  if (Uniform(rng, 0, 1) < 0.35) {
    s.scalingGiven = true;
    s.scaling = Uniform(rng, 0, 1) < 0.5
                    ? Pick<float>(rng, {1.0f, 3.0f, 0.5f, -256.0f, 100.25f, 0.0f})
                    : static_cast<float>(Uniform(rng, -40000, 40000));
    args->insert(args->end(), {"-s", Text(s.scaling)});
  }
  if (Uniform(rng, 0, 1) < 0.5) {
    s.dither = Pick<int>(rng, {1, 1, 1, 2, -1, 0});
    args->insert(args->end(), {"-di", std::to_string(s.dither)});
  }
  if (Uniform(rng, 0, 1) < 0.6) {
    s.ns = Uniform(rng, 0, 1) < 0.7 ? Pick<float>(rng, {0.9f, 1.0f, 1.5f, -0.5f, -1.0f, 0.0f, 0.5f})
                                    : static_cast<float>(Uniform(rng, -1.2, 1.2));
    args->insert(args->end(), {"-ns", Text(s.ns)});
  }
  return s;
}

TEST(DitraDifferential, RandomSettingsGiveThePredictedBytesAndWarnings) {
  const float k = 1.0f / 32767.0f;
  ASSERT_EQ(static_cast<double>(k), 3.0518509447574615e-05);
  std::mt19937 rng(20261222);
  for (int run = 0; run < 150; ++run) {
    pcmtest::TempDir dir;
    std::vector<std::string> args;
    Settings s = RandomSettings(rng, &args);
    std::uint32_t rate = Pick<std::uint32_t>(rng, {8000, 11025, 44100, 48000});
    float bufTime = 0.2f;
    if (Uniform(rng, 0, 1) < 0.7) {
      bufTime = Uniform(rng, 0, 1) < 0.5
                    ? Pick<float>(rng, {0.0f, 0.0001f, 0.001f, 0.01f, 1.0f, 10.0f})
                    : static_cast<float>(Uniform(rng, 0, 0.3));
      args.insert(args.end(), {"-b", Text(bufTime)});
    }
    double len = static_cast<double>(bufTime) * rate + 0.5;
    long bufLen = len <= 1 ? 1 : len >= 48000 ? 48000 : static_cast<long>(len);

    bool viaStdin = Uniform(rng, 0, 1) < 0.2;
    int numInput = viaStdin ? 1 : Uniform(rng, 0, 1) < 0.25 ? 2 : 1;
    std::vector<int> channels;
    std::vector<Samples> inputs;
    for (int f = 0; f < numInput; ++f) {
      channels.push_back(std::uniform_int_distribution<int>(1, 10)(rng));
      long frames = Uniform(rng, 0, 1) < 0.8
                        ? std::uniform_int_distribution<long>(1, 3000)(rng)
                        : std::uniform_int_distribution<long>(3000, 30000)(rng);
      inputs.push_back(Signal(rng, channels[f], frames));
    }

    Dither dither;
    std::string wantErr;
    if (!(s.ns >= -1.0f && s.ns <= 1.0f)) {
      wantErr = "ditra: WARNING: noiseshaper not minimal phase ...\n";
    }
    std::vector<Samples> want;
    for (int f = 0; f < numInput; ++f) {
      Expected e = Predict(s, &dither, inputs[f], channels[f], bufLen);
      want.push_back(e.samples);
      wantErr += e.err;
    }

    pcmtest::RunOptions o;
    o.cwd = dir.path();
    o.unsetEnv = {"DITRAPATH", "RAWAUDIOFILE"};
    if (viaStdin) {
      o.stdinData = pcmtest::AuFile(rate, channels[0], inputs[0]);
    } else {
      for (int f = 0; f < numInput; ++f) {
        std::string name = f == 0 ? "a" : "b";
        pcmtest::WriteFile(dir / (name + ".au"), pcmtest::AuFile(rate, channels[f], inputs[f]));
        args.push_back(name);
      }
    }
    std::string line = "ditra";
    for (const std::string& a : args) line += " " + a;
    SCOPED_TRACE(line + (viaStdin ? " < in" : "") + " (channels " + std::to_string(channels[0]) +
                 ")");

    pcmtest::RunResult r = pcmtest::Run(pcmtest::ProgramPath("ditra"), args, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, wantErr);
    for (int f = 0; f < numInput; ++f) {
      std::string image =
          viaStdin ? r.out : pcmtest::ReadFile(dir / (f == 0 ? "a_q.au" : "b_q.au"));
      pcmtest::AuInfo info = pcmtest::ParseAu(image);
      EXPECT_EQ(info.rate, rate);
      EXPECT_EQ(info.channels, static_cast<std::uint32_t>(channels[f]));
      EXPECT_EQ(info.dataSize, viaStdin ? 0xFFFFFFFFu : info.data.size());
      Samples got = pcmtest::ParseBE(info.data);
      ASSERT_EQ(got.size(), want[f].size());
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], want[f][i]) << "file " << f << " value " << i;
      }
    }
  }
}

}  // namespace
