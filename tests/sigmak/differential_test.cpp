// Random parameter sets (every waveform, Hz and MIDI sweeps, overlapping and
// empty segments, noise, up to 12 channels, odd rates, start times, automatic
// and given durations, clipping) run through sigmak and compared bit for bit
// with the reference computed from the formulas (reference.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bytes.h"
#include "process.h"
#include "reference.h"

namespace {

using sigmaktest::RefLine;
using sigmaktest::RefRender;
using sigmaktest::RefSeg;
using sigmaktest::RefSettings;

// A fixed 64-bit generator (SplitMix64), so the cases are the same on every
// platform and every run.
struct CaseRandom {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi).
  double Real(double lo, double hi) { return lo + (hi - lo) * ((Next() >> 11) * 0x1.0p-53); }
  int Int(int lo, int hi) {
    return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    return v[Next() % v.size()];
  }
};

std::string Num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

RefSeg RandomSegment(CaseRandom& rnd) {
  static const std::vector<char> kinds = {'s', 'u', 't', 'q', 'p', 'S',
                                          'U', 'T', 'Q', 'P', 'n', 'n'};
  RefSeg s;
  s.kind = rnd.Pick(kinds);
  s.ts = rnd.Real(-0.05, 0.08);
  // Now and then a segment that is never active.
  s.td = rnd.Int(0, 9) == 0 ? rnd.Real(-0.01, 0.0) : rnd.Real(0.0, 0.1);
  if (s.kind == 'n') {
    s.fs = s.fe = s.phaseDeg = 0;
  } else if (s.kind >= 'A' && s.kind <= 'Z') {
    s.fs = rnd.Real(0, 130);
    s.fe = rnd.Real(0, 130);
    s.phaseDeg = rnd.Real(-720, 720);
  } else {
    // Sweeps through and beyond the Nyquist frequency, negative frequencies
    // included.
    s.fs = rnd.Real(-3000, 30000);
    s.fe = rnd.Int(0, 3) == 0 ? s.fs : rnd.Real(-3000, 30000);
    s.phaseDeg = rnd.Real(-720, 720);
  }
  // One to ten amplitude pairs, sometimes a lone start amplitude behind them.
  int pairs = rnd.Int(1, 10);
  for (int i = 0; i < 2 * pairs; ++i) s.ampl.push_back(rnd.Real(-0.8, 0.8));
  if (pairs < 10 && rnd.Int(0, 3) == 0) s.ampl.push_back(rnd.Real(-0.8, 0.8));
  return s;
}

TEST(SigmakDifferential, RandomParameterSetsMatchReference) {
  const std::vector<double> rates = {8000,  8192,  11025,     22050, 44100,
                                     48000, 96000, 12345.678, 1000};
  const std::vector<double> factors = {32767, 1000, 20000.5, 45000};
  const std::vector<std::string> bufTimes = {"0.2", "0", "0.0013", "1"};
  CaseRandom rnd{20011101};
  for (int run = 0; run < 60; ++run) {
    RefSettings set;
    set.sampFreq = rnd.Pick(rates);
    set.numChan = rnd.Int(1, 12);
    set.amplFact = rnd.Pick(factors);
    set.start = rnd.Int(0, 1) == 0 ? 0.0 : rnd.Real(-0.05, 0.1);
    set.duration = rnd.Int(0, 1) == 0 ? -1.0 : rnd.Real(0.0, 0.1);
    std::vector<RefSeg> segs;
    for (int n = rnd.Int(1, 6); n > 0; --n) segs.push_back(RandomSegment(rnd));

    std::vector<std::string> args = {"-o",  "-",
                                     "-s",  Num(set.sampFreq),
                                     "-c",  std::to_string(set.numChan),
                                     "-a",  Num(set.amplFact),
                                     "-ts", Num(set.start),
                                     "-b",  rnd.Pick(bufTimes)};
    if (set.duration >= 0) args.insert(args.end(), {"-td", Num(set.duration)});
    for (const RefSeg& s : segs) args.push_back(RefLine(s));
    std::string shown;
    for (const std::string& a : args) shown += "\"" + a + "\" ";

    pcmtest::RunResult r = pcmtest::Run(pcmtest::ProgramPath("sigmak"), args);
    ASSERT_EQ(r.status, 0) << shown << "\n" << r.err;
    long clipped = 0;
    std::vector<std::int16_t> want = RefRender(segs, set, &clipped);
    pcmtest::AuInfo au = pcmtest::ParseAu(r.out);
    EXPECT_EQ(au.channels, static_cast<std::uint32_t>(set.numChan)) << shown;
    std::vector<std::int16_t> got = pcmtest::ParseBE(au.data);
    ASSERT_EQ(got.size(), want.size()) << shown;
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], want[i]) << shown << "\nfirst difference at value " << i;
    std::string err;
    if (clipped > 0)
      err =
          "sigmak: WARNING: AudioWriteData: output samples clipped\n"
          "sigmak: WARNING: AudioClose: " +
          std::to_string(clipped) + " samples clipped\n";
    EXPECT_EQ(r.err, err) << shown;
  }
}

}  // namespace
