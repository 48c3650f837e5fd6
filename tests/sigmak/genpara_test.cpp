// The segment records AddPara builds and the phase fraction of the
// synthesis, checked in process.
#include "genpara.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gensample.h"
#include "random.h"
#include "reference.h"

namespace {

class GenParaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeList();
    gen = GenSettings{};
  }
  void TearDown() override { FreeList(); }
  void FreeList() {
    while (gen.paraList != nullptr) {
      GenParaSet* next = gen.paraList->next;
      std::free(gen.paraList);
      gen.paraList = next;
    }
  }
  void Add(std::string line) { AddPara(&gen, line.data()); }

  GenSettings gen;
};

struct FieldCase {
  const char* line;
  char wave;
  double ts, td, fs, fe, p;
  std::vector<double> as, ae;  // channels 1.., the rest must be 0
};

TEST_F(GenParaTest, LinesBecomeSegments) {
  auto midi = [](double n) {
    return 440.0 * sigmaktest::MpfrExp(0.6931471805599453 * (n - 69.0) / 12.0);
  };
  const double c4 = midi(60);
  const FieldCase cases[] = {
      {"s 0 1 440 440 0 0.5 0.5", 's', 0, 1, 440, 440, 0, {0.5}, {0.5}},
      {"s0 1 440 440 0 0.5 0.5 0.3\n% rest", 's', 0, 1, 440, 440, 0, {0.5, 0.3}, {0.5, 0}},
      {"u\t-1.5e-1  2.  +3 .5 90 1 2 3 4 % trailing", 'u', -0.15, 2, 3, 0.5, 0.25, {1, 3}, {2, 4}},
      {"t 0 1 1 1 -90 1 1", 't', 0, 1, 1, 1, -0.25, {1}, {1}},
      {"S 0 1 69 81 0 1 1", 's', 0, 1, 440, midi(81), 0, {1}, {1}},
      {"Q 0 1 60 60 720 1 1", 'q', 0, 1, c4, c4, 2, {1}, {1}},
      {"P 0 1 1e1 1E1 0 1 1", 'p', 0, 1, midi(10), midi(10), 0, {1}, {1}},
      {"n 0 1 0.5 0.5", 'n', 0, 1, 0, 0, 0, {0.5}, {0.5}},
      // A number ends where its syntax ends; the next field starts there.
      {"q 0 1 1.5.5 0 1 1", 'q', 0, 1, 1.5, 0.5, 0, {1}, {1}},
      // "1." and ".5" are numbers, "1.e1" has an exponent; an "e" without
      // digits is not part of the number before it and ends the reading.
      {"q 0 1 1.e1 .5 180. 1 1e 5 6", 'q', 0, 1, 10, 0.5, 0.5, {1}, {1}},
      {"q 0 1 1 1 0 1 1E+ 5 6", 'q', 0, 1, 1, 1, 0, {1}, {1}},
      // At most 10 pairs: the 11th pair is not read.
      {"n 0 1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22",
       'n',
       0,
       1,
       0,
       0,
       0,
       {1, 3, 5, 7, 9, 11, 13, 15, 17, 19},
       {2, 4, 6, 8, 10, 12, 14, 16, 18, 20}},
  };
  for (const FieldCase& c : cases) {
    FreeList();
    Add(c.line);
    ASSERT_NE(gen.paraList, nullptr) << c.line;
    const GenParaSet& s = *gen.paraList;
    EXPECT_EQ(s.wave, c.wave) << c.line;
    EXPECT_EQ(s.ts, c.ts) << c.line;
    EXPECT_EQ(s.td, c.td) << c.line;
    EXPECT_EQ(s.fs, c.fs) << c.line;
    EXPECT_EQ(s.fe, c.fe) << c.line;
    EXPECT_EQ(s.p, c.p) << c.line;
    EXPECT_EQ(s.lastPhase, -1.0) << c.line;
    for (int ch = 0; ch < kGenMaxChan; ++ch) {
      EXPECT_EQ(s.amplStart[ch], ch < static_cast<int>(c.as.size()) ? c.as[ch] : 0.0)
          << c.line << ch;
      EXPECT_EQ(s.amplEnd[ch], ch < static_cast<int>(c.ae.size()) ? c.ae[ch] : 0.0) << c.line << ch;
    }
    EXPECT_EQ(s.next, nullptr);
  }
  EXPECT_NEAR(midi(81), 880.0, 1e-12);
  // MIDI notes of the help text.
  EXPECT_NEAR(GenMidiToHz(24), 32.70, 0.005);
  EXPECT_NEAR(GenMidiToHz(60), 261.63, 0.005);
  EXPECT_NEAR(GenMidiToHz(108), 4186.01, 0.005);
}

TEST_F(GenParaTest, ListOrderAndAutomaticDuration) {
  Add("s 0 1 440 440 0 1 1");
  Add("");
  Add("\n");
  Add("% n 0 100 1 1");
  Add("n 0.5 2 1 1");
  Add("q 0.2 0.1 1 1 0 1 1");
  ASSERT_NE(gen.paraList, nullptr);
  EXPECT_EQ(gen.paraList->wave, 'q');
  EXPECT_EQ(gen.paraList->next->wave, 'n');
  EXPECT_EQ(gen.paraList->next->next->wave, 's');
  EXPECT_EQ(gen.paraList->next->next->next, nullptr);
  EXPECT_EQ(gen.duration, 2.5);

  // With -td given the duration stays; with a start time it counts from there.
  SetUp();
  gen.durationGiven = 1;
  gen.duration = 1;
  Add("n 0.5 2 1 1");
  EXPECT_EQ(gen.duration, 1);
  SetUp();
  gen.start = 1;
  Add("s 0 3 440 440 0 1 1");
  EXPECT_EQ(gen.duration, 2);
  // A segment ending before start - 1 leaves the duration at -1.
  SetUp();
  gen.start = 5;
  Add("s 0 3 440 440 0 1 1");
  EXPECT_EQ(gen.duration, -1);
}

TEST_F(GenParaTest, ControlLinesYieldToGivenSwitches) {
  Add("f 44100");
  Add("f 22050Hz");
  Add("c 2.5");
  Add("a 1e3");
  EXPECT_EQ(gen.sampFreq, 22050);
  EXPECT_EQ(gen.numChan, 2);
  EXPECT_EQ(gen.amplFact, 1000);
  gen.sampFreqGiven = gen.numChanGiven = gen.amplFactGiven = 1;
  Add("f junk");
  Add("c junk");
  Add("a junk");
  EXPECT_EQ(gen.sampFreq, 22050);
  EXPECT_EQ(gen.numChan, 2);
  EXPECT_EQ(gen.amplFact, 1000);
  EXPECT_EQ(gen.paraList, nullptr);
}

// The errors come back from the status layer with the texts sigmak prints
// and its code, the line in error adding nothing; those of a file leave the
// lines before them added and the file closed.
TEST_F(GenParaTest, ErrorsComeBackWithTheirMessage) {
  struct Case {
    std::string line;
    std::string text;
  };
  const Case cases[] = {
      {"x 1 2", "parameter set error: unknown type in line\n\"x 1 2\""},
      {" s 0 1 440 440 0 1 1",
       "parameter set error: unknown type in line\n\" s 0 1 440 440 0 1 1\""},
      {"s 0 1 440 440 0 0.5\nrest",
       "parameter set error: wrong format in line\n\"s 0 1 440 440 0 0.5\""},
      {"n 0 1 0.5", "parameter set error: wrong format in line\n\"n 0 1 0.5\""},
      {"f junk", "parameter set error: wrong format in line\n\"f junk\""},
      {"c 99999999999", "parameter set error: wrong format in line\n\"c 99999999999\""},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    MsgStatus status = GenAddPara(&gen, line.data());
    EXPECT_EQ(status.Code(), 1) << c.line;
    EXPECT_EQ(std::string(status.Text()), c.text);
  }
  EXPECT_EQ(gen.paraList, nullptr);
  EXPECT_EQ(gen.numChan, 1);
  EXPECT_EQ(gen.sampFreq, 8000);

  const std::string path = ::testing::TempDir() + "genpara_status.gen";
  FILE* fp = std::fopen(path.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  std::fputs("s 0 1 440 440 0 1 1\nn 0 1\ns 0 2 440 440 0 1 1\n", fp);
  std::fclose(fp);
  FILE* probe = std::fopen("/dev/null", "r");
  const int lowestFree = fileno(probe);
  std::fclose(probe);
  MsgStatus status = GenReadParaFile(&gen, path.c_str());
  EXPECT_EQ(status.Code(), 1);
  EXPECT_EQ(std::string(status.Text()), "parameter set error: wrong format in line\n\"n 0 1\"");
  ASSERT_NE(gen.paraList, nullptr);
  EXPECT_EQ(gen.paraList->td, 1);
  EXPECT_EQ(gen.paraList->next, nullptr);
  probe = std::fopen("/dev/null", "r");
  EXPECT_EQ(fileno(probe), lowestFree) << "the parameter file was left open";
  std::fclose(probe);
  std::remove(path.c_str());

  status = GenReadParaFile(&gen, (path + ".none").c_str());
  EXPECT_EQ(std::string(status.Text()), "error opening generator parameter file " + path + ".none");
  EXPECT_FALSE(GenReadParaFile(&gen, "/dev/null").Failed());
}

// The block loop of the program and GenSample called per sample, as the
// generation loop is written, give the same floats; channels above the ten
// a segment carries get 0.
TEST_F(GenParaTest, BlockLoopMatchesPerSampleCalls) {
  gen.numChan = 12;
  gen.sampFreq = 8192;
  const char* lines[] = {"s 0 0.01 100 3000 10 1 0.5 0.2 0.2 0.3 0.1",
                         "p 0.001 0.005 -2000 500 0 1 1", "n 0 0.002 0.1 0.1",
                         "T 0.002 0.01 60 90 0 0.5 0.5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 1"};
  for (const char* l : lines) Add(l);
  const long n = 100;
  std::vector<std::vector<float>> a(gen.numChan, std::vector<float>(n)), b = a;
  std::vector<float*> pa, pb;
  for (int c = 0; c < gen.numChan; ++c) pa.push_back(a[c].data()), pb.push_back(b[c].data());
  double t0 = 0.25e-3, r = 0.0;
  RandomSeed(0, 0);  // back to the start state: both passes draw the same noise
  long k = GenSampleRun(gen, t0, &r, gen.sampFreq, 1.0, pa.data(), 0, n);
  EXPECT_EQ(k, n);
  std::vector<double> phases;
  for (GenParaSet* s = gen.paraList; s; s = s->next)
    phases.push_back(s->lastPhase), s->lastPhase = -1.0;
  double r2 = 0.0;
  RandomSeed(0, 0);
  for (long i = 0; i < n; ++i, r2 = r2 + 1.0 / gen.sampFreq)
    GenSample(gen, t0 + r2, pb.data(), static_cast<int>(i));
  EXPECT_EQ(r, r2);
  size_t i = 0;
  for (GenParaSet* s = gen.paraList; s; s = s->next) EXPECT_EQ(s->lastPhase, phases[i++]);
  bool nonzero = false;
  for (int c = 0; c < gen.numChan; ++c) {
    for (long j = 0; j < n; ++j) {
      if (c < 10) nonzero |= a[c][j] != 0.0f;
      EXPECT_EQ(a[c][j], b[c][j]) << c << " " << j;
      if (c >= 10) {
        EXPECT_EQ(a[c][j], 0.0f);
      }
    }
  }
  EXPECT_TRUE(nonzero);
  // The loop stops at the signal's end: 0.001 s at 8192 Hz is 8 samples.
  r = 0.0;
  EXPECT_EQ(GenSampleRun(gen, 0, &r, gen.sampFreq, 0.001, pa.data(), 0, n), 8);
}

// Far from a segment's start the phase runs to millions of cycles, where
// one rounding step of x in another order moves phi enough to change the
// float sum: every float of the run must equal the reference's.
TEST_F(GenParaTest, FloatsMatchReferenceAtLargePhases) {
  const std::vector<sigmaktest::RefSeg> segs = {
      {'s', 0, 400, 15000, 15000, 33, {0.5, 0.4, 0.3, 0.2}},
      {'u', 1.5, 300, 19000, 3000, -70, {0.7, 0.1, 0.2, 0.6}},
      {'T', 50, 100, 121, 30, 10, {0.4, 0.4, 0, 0, 0.9, 0.1}},
      {'q', 0.25, 200, -9000, 7000, 200, {0.3, 0.3, 0.3, 0.3, 0.3, 0.3}},
      {'p', 3, 150, 11000, 23000, 0, {1, 1, 0.5, 0.5}},
      {'n', 99, 2, 0, 0, 0, {0.01, 0.02, 0.03, 0.04}},
      {'s', 10, 140, 20000, 19000.5, -400, {0.2, 0.9, 0.8, 0.1, 0.5, 0.5, 0.4, 0.6}},
  };
  sigmaktest::RefSettings set;
  set.sampFreq = gen.sampFreq = 48000;
  set.numChan = gen.numChan = 4;
  set.amplFact = gen.amplFact = 12345.678;
  set.start = gen.start = 100.125;
  set.duration = gen.duration = 0.05;
  gen.durationGiven = 1;
  for (const sigmaktest::RefSeg& s : segs) Add(sigmaktest::RefLine(s));
  std::vector<float> want = sigmaktest::RefRenderFloat(segs, set);
  const long n = 2400;
  ASSERT_EQ(want.size(), static_cast<size_t>(n * gen.numChan));
  std::vector<std::vector<float>> got(gen.numChan, std::vector<float>(n));
  std::vector<float*> ptr;
  for (auto& b : got) ptr.push_back(b.data());
  RandomSeed(0, 0);  // the generator's start state, as in a fresh process
  double r = 0.0;
  ASSERT_EQ(GenSampleRun(gen, gen.start, &r, gen.sampFreq, gen.duration, ptr.data(), 0, n), n);
  for (long k = 0; k < n; ++k)
    for (int c = 0; c < gen.numChan; ++c)
      ASSERT_EQ(got[c][k], want[k * gen.numChan + c]) << "sample " << k << " channel " << c;
}

// The sample is (amplFact * a) * w rounded to float. The case is chosen so
// that amplFact * (a * w) rounds to the other float: the saw's value 0.75 at
// phase 0.875, a 53-bit amplitude and an amplitude factor near a float
// midpoint, stepped until the two orders fall on different sides of it.
TEST_F(GenParaTest, AmplitudeProductKeepsItsOrder) {
  const double w = 0.75;
  const double mid = 20000.0 + 0x1.0p-10;  // halfway between two floats
  double a = 0, fact = 0;
  bool found = false;
  double aj = 0.70710678118654757;
  for (int j = 0; j < 1000 && !found; ++j, aj = std::nextafter(aj, 1.0)) {
    double f = mid / (aj * w);
    for (int i = 0; i < 8; ++i) f = std::nextafter(f, 0.0);
    for (int i = 0; i < 16 && !found; ++i, f = std::nextafter(f, 1e9)) {
      found = static_cast<float>((f * aj) * w) != static_cast<float>(f * (aj * w));
      if (found) a = aj, fact = f;
    }
  }
  ASSERT_TRUE(found);
  gen.sampFreq = 8192;
  gen.amplFact = fact;
  char line[96];
  std::snprintf(line, sizeof line, "u 0 1 1024 1024 0 %.17g %.17g", a, a);
  Add(line);
  float out = 0.0f;
  float* buffers[] = {&out};
  GenSample(gen, 7.0 / 8192.0, buffers, 0);
  EXPECT_EQ(out, static_cast<float>((fact * a) * w));
  EXPECT_NE(out, static_cast<float>(fact * (a * w)));
}

// The amplitude is ((amplEnd - amplStart) / td) * d + amplStart. The case is
// chosen so that ((amplEnd - amplStart) * d) / td and
// (amplEnd - amplStart) * (d / td) round to other floats: a square wave at
// amplitude factor 1, d = 3/8192 s (not a power of 2, so that multiplying by
// it rounds), td and amplEnd stepped near a float midpoint until both other
// orders differ.
TEST_F(GenParaTest, AmplitudeRampKeepsItsOrder) {
  const double as = 0.25, d = 3.0 / 8192.0;
  const double mid = 0.75 + 0x1.0p-25;  // halfway between two floats
  auto ramp = [&](double ae, double td) { return static_cast<float>(((ae - as) / td) * d + as); };
  auto other1 = [&](double ae, double td) { return static_cast<float>(((ae - as) * d) / td + as); };
  auto other2 = [&](double ae, double td) { return static_cast<float>((ae - as) * (d / td) + as); };
  double ae = 0, td = 0;
  bool found = false;
  double tj = 0.3;
  for (int j = 0; j < 1000 && !found; ++j, tj = std::nextafter(tj, 1.0)) {
    double e = (mid - as) * tj / d + as;
    for (int i = 0; i < 8; ++i) e = std::nextafter(e, 0.0);
    for (int i = 0; i < 16 && !found; ++i, e = std::nextafter(e, 1e9)) {
      found = ramp(e, tj) != other1(e, tj) && ramp(e, tj) != other2(e, tj);
      if (found) ae = e, td = tj;
    }
  }
  ASSERT_TRUE(found);
  gen.sampFreq = 8192;
  gen.amplFact = 1;
  char line[128];
  std::snprintf(line, sizeof line, "q 0 %.17g 1024 1024 0 %.17g %.17g", td, as, ae);
  Add(line);
  float out = 0.0f;
  float* buffers[] = {&out};
  GenSample(gen, d, buffers, 0);
  EXPECT_EQ(out, ramp(ae, td));
}

TEST(GenPhase, FractionWrapsIntoOneCycle) {
  const struct {
    double x, phi;
  } cases[] = {
      {0, 0},
      {0.25, 0.25},
      {3.75, 0.75},
      {-0.125, 0.875},
      {-2.5, 0.5},
      {2147483647.5, 0.5},
      {2147483648.25, 0.25},  // beyond a 32-bit integer: exact fallback
      {-4294967296.75, 0.25},
      {1e300, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(GenPhaseFraction(c.x), c.phi) << c.x;
  EXPECT_TRUE(std::isnan(GenPhaseFraction(INFINITY)));
  EXPECT_TRUE(std::isnan(GenPhaseFraction(NAN)));
}

}  // namespace
