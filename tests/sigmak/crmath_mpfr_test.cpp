// sigmak's correctly rounded sine and exponential against MPFR on more than
// 10^8 arguments, spread over the processor's threads: sigmak's own sine
// arguments, ordinary, tiny, subnormal and huge ones, arguments next to
// multiples of pi/2, the exponential over its whole range and at every MIDI
// note from 0 to 127.99 in steps of 0.01. Every result must be MPFR's, bit for
// bit. Also counts, for information, how often the C library's sin and exp
// differ from the correctly rounded value.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crmath.h"
#include "genpara.h"
#include "mpfr_ref.h"

namespace {

using sigmaktest::MpfrDouble;
using sigmaktest::MpfrDoubleRange;

bool SameBits(double a, double b) {
  if (a != a && b != b) return true;  // any NaN
  std::uint64_t ua, ub;
  std::memcpy(&ua, &a, sizeof ua);
  std::memcpy(&ub, &b, sizeof ub);
  return ua == ub;
}

double FromBits(std::uint64_t u) {
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

// |x| = 2^e with e uniform in [lo, hi), random significand and sign.
double LogUniform(std::mt19937_64& g, double lo, double hi, bool sign) {
  std::uniform_real_distribution<double> e(lo, hi);
  double x = std::exp2(e(g));
  return sign && (g() & 1U) ? -x : x;
}

enum class Fn { kSin, kExp };

struct ArgClass {
  const char* name;
  Fn fn;
  long count;  // arguments; split into chunks of kChunk
  double (*make)(std::mt19937_64& g, long index);
};

constexpr long kChunk = 1 << 18;

const ArgClass kClasses[] = {
    // sigmak's sine arguments 6.283185307179586 * phi, 0 <= phi < 1.
    {"sin 2pi*phi, random phi", Fn::kSin, 30'000'000,
     [](std::mt19937_64& g, long) {
       return 6.283185307179586 * std::uniform_real_distribution<double>(0.0, 1.0)(g);
     }},
    // Exact phases m / 2^20 (every one), as sample rates and frequencies in
    // simple ratios give.
    {"sin 2pi*m/2^20", Fn::kSin, 1 << 20,
     [](std::mt19937_64&, long i) { return 6.283185307179586 * std::ldexp(i, -20); }},
    {"sin |x| in [2^-26, 2^10)", Fn::kSin, 20'000'000,
     [](std::mt19937_64& g, long) { return LogUniform(g, -26.0, 10.0, true); }},
    // A double next to k pi/2 (k < 2^24), up to 8 ulps away.
    {"sin near k*pi/2", Fn::kSin, 10'000'000,
     [](std::mt19937_64& g, long) {
       double k = static_cast<double>(g() % (1U << 24) + 1);
       double x = k * 1.5707963267948966 + k * 6.123233995736766e-17;
       auto steps = static_cast<int>(g() % 17) - 8;
       for (; steps > 0; --steps) x = std::nextafter(x, 1e300);
       for (; steps < 0; ++steps) x = std::nextafter(x, 0.0);
       return x;
     }},
    {"sin huge |x| >= 2^10", Fn::kSin, 1'000'000,
     [](std::mt19937_64& g, long) { return LogUniform(g, 10.0, 1024.0, true); }},
    {"sin tiny 2^-60 <= |x| < 2^-20", Fn::kSin, 2'000'000,
     [](std::mt19937_64& g, long) { return LogUniform(g, -60.0, -20.0, true); }},
    {"sin subnormal", Fn::kSin, 1'000'000,
     [](std::mt19937_64& g, long) { return FromBits(g() & 0x800FFFFFFFFFFFFFU); }},
    {"sin any bit pattern", Fn::kSin, 2'000'000,
     [](std::mt19937_64& g, long) { return FromBits(g()); }},
    {"exp uniform [-746, 710]", Fn::kExp, 15'000'000,
     [](std::mt19937_64& g, long) {
       return std::uniform_real_distribution<double>(-746.0, 710.0)(g);
     }},
    {"exp 2^-60 <= |x| < 8", Fn::kExp, 15'000'000,
     [](std::mt19937_64& g, long) { return LogUniform(g, -60.0, 3.0, true); }},
    // The note conversion's argument ln2 * (n - 69) / 12 for random notes.
    {"exp of notes 0 <= n < 128", Fn::kExp, 5'000'000,
     [](std::mt19937_64& g, long) {
       double n = std::uniform_real_distribution<double>(0.0, 128.0)(g);
       return kCrLn2 * (n - 69.0) / 12.0;
     }},
    {"exp near overflow and subnormal", Fn::kExp, 2'000'000,
     [](std::mt19937_64& g, long i) {
       return i % 2 == 0 ? std::uniform_real_distribution<double>(709.0, 710.0)(g)
                         : std::uniform_real_distribution<double>(-746.0, -707.0)(g);
     }},
    {"exp tiny and any bit pattern", Fn::kExp, 2'000'000,
     [](std::mt19937_64& g, long i) {
       return i % 2 == 0 ? LogUniform(g, -1074.0, -50.0, true) : FromBits(g());
     }},
};

struct Totals {
  std::atomic<long> checked{0};
  std::atomic<long> libcDiffers[2] = {0, 0};
  std::atomic<long> perClass[std::size(kClasses)] = {};
  std::mutex mutex;
  std::vector<std::string> failures;
  long failureCount = 0;
};

void CheckChunk(const ArgClass& c, int classIndex, long chunk, MpfrDouble& mpfr, Totals& tot) {
  std::mt19937_64 g(static_cast<std::uint64_t>(classIndex) * 1000003U +
                    static_cast<std::uint64_t>(chunk));
  long begin = chunk * kChunk;
  long end = std::min(c.count, begin + kChunk);
  long libc = 0;
  for (long i = begin; i < end; ++i) {
    double x = c.make(g, i);
    double ours = c.fn == Fn::kSin ? CrSin(x) : CrExp(x);
    double ref = c.fn == Fn::kSin ? mpfr.Sin(x) : mpfr.Exp(x);
    double lib = c.fn == Fn::kSin ? std::sin(x) : std::exp(x);
    if (!SameBits(lib, ref)) ++libc;
    if (!SameBits(ours, ref)) {
      std::lock_guard<std::mutex> lock(tot.mutex);
      if (++tot.failureCount <= 20) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s(%a) = %a, MPFR %a", c.fn == Fn::kSin ? "sin" : "exp", x,
                      ours, ref);
        tot.failures.emplace_back(buf);
      }
    }
  }
  tot.checked += end - begin;
  tot.perClass[classIndex] += end - begin;
  tot.libcDiffers[c.fn == Fn::kSin ? 0 : 1] += libc;
}

TEST(CrMathMpfr, MoreThan1e8ArgumentsGiveMpfrsResults) {
  struct Job {
    int cls;
    long chunk;
  };
  std::vector<Job> jobs;
  for (int c = 0; c < static_cast<int>(std::size(kClasses)); ++c)
    for (long k = 0; k * kChunk < kClasses[c].count; ++k) jobs.push_back({c, k});
  Totals tot;
  std::atomic<std::size_t> next{0};
  unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      MpfrDoubleRange();
      {
        MpfrDouble mpfr;
        for (std::size_t j; (j = next++) < jobs.size();)
          CheckChunk(kClasses[jobs[j].cls], jobs[j].cls, jobs[j].chunk, mpfr, tot);
      }
      mpfr_free_cache();  // the thread's constant caches (pi, ...)
    });
  }
  for (std::thread& t : pool) t.join();

  long sinCount = 0;
  long expCount = 0;
  for (int c = 0; c < static_cast<int>(std::size(kClasses)); ++c) {
    std::printf("%-36s %10ld\n", kClasses[c].name, tot.perClass[c].load());
    (kClasses[c].fn == Fn::kSin ? sinCount : expCount) += tot.perClass[c].load();
  }
  std::printf(
      "checked %ld arguments on %u threads; the C library differs from the correctly\n"
      "rounded value in %ld of %ld sines and %ld of %ld exponentials\n",
      tot.checked.load(), threads, tot.libcDiffers[0].load(), sinCount, tot.libcDiffers[1].load(),
      expCount);
  EXPECT_GE(tot.checked.load(), 100'000'000L);
  EXPECT_EQ(tot.failureCount, 0);
  for (const std::string& f : tot.failures) ADD_FAILURE() << f;
}

// Every MIDI note from 0 to 127.99 in steps of 0.01, as a parameter line
// writes it: GenMidiToHz gives 440 times the correctly rounded exponential of
// ln2 * (n - 69) / 12 formed in doubles in that order.
TEST(CrMathMpfr, EveryNoteInStepsOfAHundredth) {
  MpfrDoubleRange();
  MpfrDouble mpfr;
  for (int k = 0; k < 12800; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%02d", k / 100, k % 100);
    double n = std::strtod(text, nullptr);
    double z = 0.6931471805599453 * (n - 69.0) / 12.0;
    ASSERT_TRUE(SameBits(CrExp(z), mpfr.Exp(z))) << text;
    ASSERT_TRUE(SameBits(GenMidiToHz(n), 440.0 * mpfr.Exp(z))) << text;
  }
}

}  // namespace
