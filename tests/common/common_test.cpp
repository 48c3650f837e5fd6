// Program messages and the pseudo-random generator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "msg.h"
#include "peer.h"
#include "process.h"
#include "random.h"
#include "tempdir.h"
#include "vectorlevel.h"

namespace {

pcmtest::RunResult Driver(const std::vector<std::string>& args) {
  return pcmtest::Run(pcmtest::BinPath("support_driver"), args);
}

// The recurrence, written out independently: next state and its output.
std::uint32_t Lcg(std::uint32_t state) { return state * 1103515245u + 12345u; }

std::vector<int> Sequence(std::uint32_t state, int n) {
  std::vector<int> values;
  for (int i = 0; i < n; i++) {
    state = Lcg(state);
    values.push_back(static_cast<int>(state & 0x7FFFFFFFu));
  }
  return values;
}

std::vector<int> Draw(int n) {
  std::vector<int> values;
  for (int i = 0; i < n; i++) values.push_back(RandomInt());
  return values;
}

TEST(MsgTest, WarningBeforeNameUsesInitialPrefixAndReturns) {
  auto r = Driver({"warn", "disk 90% full"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "<progname>: WARNING: disk 90% full\n");
  EXPECT_EQ(r.out, "data before\nafter\n");
}

TEST(MsgTest, WarningFlushesStdoutFirst) {
  // Both streams share one pipe: the data written before must come first.
  auto r = Driver({"--merge", "warn", "late"});
  EXPECT_EQ(r.out, "data before\n<progname>: WARNING: late\nafter\n");
}

TEST(MsgTest, ExitCodesAndErrorLines) {
  struct Case {
    const char* code;
    int status;
    const char* line;
  };
  const Case cases[] = {
      {"1", 1, "<progname>: ERROR[1]: boom\n"},
      {"-1", 255, "<progname>: ERROR[-1]: boom\n"},
      {"0", 0, "<progname>: ERROR[0]: boom\n"},
  };
  for (const auto& c : cases) {
    auto r = Driver({"exit", c.code, "boom"});
    EXPECT_EQ(r.status, c.status) << c.code;
    EXPECT_EQ(r.err, c.line) << c.code;
    EXPECT_EQ(r.out, "progress") << c.code;
    // stdout leaves its buffer before the error line is written.
    auto merged = Driver({"--merge", "exit", c.code, "boom"});
    EXPECT_EQ(merged.status, c.status) << c.code;
    EXPECT_EQ(merged.out, std::string("progress") + c.line) << c.code;
  }
}

TEST(MsgTest, MultiLineTextKeepsItsNewline) {
  auto r = Driver({"exit", "1", "bad line:\ns 0 x"});
  EXPECT_EQ(r.err, "<progname>: ERROR[1]: bad line:\ns 0 x\n");
}

// A status keeps its text whole, short or far longer than its inline room,
// through copies, moves and assignments; a fresh one is no failure.
TEST(MsgStatusTest, TextsSurviveCopiesMovesAndAssignments) {
  EXPECT_FALSE(MsgStatus().Failed());
  EXPECT_STREQ(MsgStatus().Text(), "");
  for (size_t len : {size_t{5}, size_t{199}, size_t{200}, size_t{70000}}) {
    const std::string text(len, 'x');
    MsgStatus a = MsgStatus::Fail(3, "%s!", text.c_str());
    const std::string want = text + "!";
    ASSERT_TRUE(a.Failed());
    EXPECT_EQ(a.Code(), 3);
    EXPECT_EQ(a.Text(), want) << len;
    MsgStatus copy(a);
    MsgStatus assigned = MsgStatus::Fail(1, "%s", std::string(300, 'y').c_str());
    assigned = copy;
    const MsgStatus& self = assigned;
    assigned = self;
    MsgStatus moved(std::move(copy));
    MsgStatus moveAssigned;
    moveAssigned = std::move(moved);
    for (const MsgStatus* s : {&a, &assigned, &moveAssigned}) {
      EXPECT_EQ(s->Code(), 3) << len;
      EXPECT_EQ(s->Text(), want) << len;
    }
    int code = MsgFail(&a, 2, "%d %s", 7, text.c_str());
    EXPECT_EQ(code, 2);
    EXPECT_EQ(a.Text(), "7 " + text) << len;
  }
}

TEST(RandomTest, FreshProcessStartsFromStateOne) {
  auto r = Driver({"random", "5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1103527590\n377401575\n662824084\n1147902781\n2035015474\n");
  // Longer runs are identical between processes and follow the recurrence.
  auto a = Driver({"random", "10000"});
  auto b = Driver({"random", "10000"});
  EXPECT_EQ(a.out, b.out);
  std::string expected;
  for (int v : Sequence(1, 10000)) expected += std::to_string(v) + "\n";
  EXPECT_EQ(a.out, expected);
}

// In this process the generator state is shared by the tests below; each
// one seeds first and so does not depend on the order.
TEST(RandomTest, PeriodRestartsTheSeededSequence) {
  // An earlier test may have left the counter anywhere: period 1 resets it
  // to 0 on the next call.
  RandomSeed(0, 1);
  RandomInt();
  const int period = 4;
  RandomSeed(1000, period);
  std::vector<int> v = Sequence(1001u, period);
  std::vector<int> got = Draw(1 + 3 * period);
  // Calls 1 to P-1: the first P-1 values; from call P on, period P.
  for (int k = 0; k < period - 1; k++) EXPECT_EQ(got[k], v[k]) << k;
  for (int k = period - 1; k < 1 + 3 * period; k++) {
    EXPECT_EQ(got[k], v[(k - (period - 1)) % period]) << k;
  }
}

TEST(RandomTest, SeedingDoesNotTouchTheCounter) {
  RandomSeed(0, 1);
  RandomInt();  // counter now 0
  RandomSeed(7, 5);
  Draw(3);  // counter 3
  RandomSeed(9, 5);
  std::vector<int> v = Sequence(10u, 2);
  EXPECT_EQ(RandomInt(), v[0]);  // counter 4
  EXPECT_EQ(RandomInt(), v[0]);  // counter 5: reset
  EXPECT_EQ(RandomInt(), v[1]);
}

TEST(RandomTest, PeriodZeroNeverResetsAndValuesStayNonNegative) {
  RandomSeed(123, 0);
  std::vector<int> got = Draw(100000);
  std::vector<int> expected = Sequence(124u, 100000);
  EXPECT_EQ(got, expected);
  for (int x : got) ASSERT_GE(x, 0);
}

TEST(RandomTest, SeedPlusOneWrapsAndNegativePeriodResetsEveryCall) {
  RandomSeed(-1, 0);  // state 0
  EXPECT_EQ(RandomInt(), 12345);
  RandomSeed(INT_MAX, 0);  // state 2^31
  EXPECT_EQ(RandomInt(), Sequence(0x80000000u, 1)[0]);
  // The comparison is signed: a negative period resets before every call.
  RandomSeed(5, -3);
  int first = Sequence(6u, 1)[0];
  for (int i = 0; i < 5; i++) EXPECT_EQ(RandomInt(), first);
}

// The generators as values: an instance of its own starts where a fresh
// process starts, and neither it nor a copy shares state with another.
TEST(RandomLcgTest, InstancesAreIndependentValues) {
  RandomLcg local;
  std::vector<int> first;
  for (int i = 0; i < 5; i++) first.push_back(RandomLcgNext(&local));
  EXPECT_EQ(first, Sequence(1, 5));

  RandomSeed(41, 0);
  RandomLcgSeed(&local, 500, 3);
  RandomLcg copy = local;
  std::vector<int> process, mine, copied;
  for (int i = 0; i < 10; i++) {
    process.push_back(RandomInt());
    mine.push_back(RandomLcgNext(&local));
  }
  for (int i = 0; i < 10; i++) copied.push_back(RandomLcgNext(&copy));
  EXPECT_EQ(process, Sequence(42u, 10));
  EXPECT_EQ(copied, mine);
  // Period 3 from counter 0: two values, then the sequence again.
  std::vector<int> v = Sequence(501u, 3);
  EXPECT_EQ(mine[0], v[0]);
  EXPECT_EQ(mine[1], v[1]);
  EXPECT_EQ(mine[2], v[0]);
  EXPECT_EQ(mine[5], v[0]);
}

// The dither recurrence, written out independently.
int DitherDraw(std::uint32_t* state) {
  *state = *state * 214013u + 2531011u;
  return static_cast<int>((*state >> 16) & 0x7FFFu);
}

TEST(RandomDitherTest, StartStateAndRecurrence) {
  RandomDither g;
  const int known[] = {41, 18467, 6334, 26500, 19169, 15724};
  for (int k : known) EXPECT_EQ(RandomDitherNext(&g), k);
  // Seed 0 and negative seeds leave the plain sequence.
  RandomDitherSeed(&g, -5);
  std::uint32_t ref = g.state;
  for (int i = 0; i < 10000; i++) ASSERT_EQ(RandomDitherNext(&g), DitherDraw(&ref)) << i;
  RandomDitherSeed(&g, 0);
  for (int i = 0; i < 100; i++) ASSERT_EQ(RandomDitherNext(&g), DitherDraw(&ref)) << i;
  EXPECT_EQ(g.state, ref);
}

// A seed changes the draws, not the state, and a seed's stream is the same
// in every instance.
TEST(RandomDitherTest, SeedsMixWithoutTouchingTheState) {
  for (int seed : {1, 2, 2147483647}) {
    RandomDither a, b;
    RandomDitherSeed(&a, seed);
    RandomDitherSeed(&b, seed);
    std::uint32_t ref = 1;
    int differ = 0;
    for (int i = 0; i < 1000; i++) {
      int r = RandomDitherNext(&a);
      EXPECT_EQ(RandomDitherNext(&b), r) << seed << " " << i;
      EXPECT_GE(r, 0);
      EXPECT_LE(r, 32767);
      differ += r != DitherDraw(&ref);
    }
    EXPECT_EQ(a.state, ref) << seed;
    EXPECT_GT(differ, 990) << seed;
  }
}

// The states of a chunk give the draws of as many single calls, from every
// position within a group of four and for lengths around the groups.
TEST(RandomDitherTest, StatesOfAChunkMatchSingleDraws) {
  for (int seed : {0, 1, 77}) {
    for (int lead = 0; lead < 4; lead++) {
      for (std::int64_t m : {0, 1, 2, 3, 4, 5, 7, 8, 9, 513}) {
        RandomDither chunk;
        RandomDitherSeed(&chunk, seed);
        for (int i = 0; i < lead; i++) RandomDitherNext(&chunk);
        RandomDither single = chunk;
        std::vector<std::uint32_t> states(static_cast<size_t>(m) + 1, 0xDEADBEEFu);
        RandomDitherStates(&chunk, states.data(), m);
        for (std::int64_t j = 0; j < m; j++) {
          ASSERT_EQ(RandomDitherValue(states[j]), RandomDitherNext(&single))
              << "seed " << seed << " lead " << lead << " m " << m << " j " << j;
        }
        EXPECT_EQ(states[m], 0xDEADBEEFu);
        EXPECT_EQ(chunk.state, single.state);
        EXPECT_EQ(chunk.draws, single.draws);
        // Both go on alike.
        EXPECT_EQ(RandomDitherNext(&chunk), RandomDitherNext(&single));
      }
    }
  }
}

// Built with the vector loops on x86-64, where SSE2 is part of every
// processor, the tests of the vector loops run at least at the SSE2 level;
// built without them, only the plain level exists. A level asked for is
// lowered to what there is, and is then the level in use.
TEST(VectorLevelTest, BestLevelOfThisBuildAndLowering) {
#if !defined(PCM_VECTOR)
  EXPECT_EQ(VectorBestLevel(), kVectorPlain);
#elif defined(__x86_64__)
  EXPECT_GE(VectorBestLevel(), kVectorSse2);
#endif
  const VectorLevel best = VectorBestLevel();
  struct Case {
    int asked;
    VectorLevel want;
  } cases[] = {
      {-1, kVectorPlain},
      {kVectorPlain, kVectorPlain},
      {kVectorSse2, best >= kVectorSse2 ? kVectorSse2 : kVectorPlain},
      {kVectorAvx2, best},
      {kVectorAvx2 + 1, best},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VectorSetLevel(c.asked), c.want) << c.asked;
    EXPECT_EQ(VectorLevelInUse(), c.want) << c.asked;
  }
  VectorSetLevel(best);
  EXPECT_STREQ(VectorLevelName(kVectorPlain), "plain");
  EXPECT_STREQ(VectorLevelName(kVectorSse2), "sse2");
  EXPECT_STREQ(VectorLevelName(kVectorAvx2), "avx2");
}

// PCM_VECTOR_LEVEL lowers the best level for whole program runs; it never
// raises it, and other texts leave it alone.
TEST(VectorLevelTest, EnvironmentLowersTheBestLevel) {
  unsetenv("PCM_VECTOR_LEVEL");
  const VectorLevel best = VectorBestLevel();
  struct Case {
    const char* value;
    VectorLevel want;
  } cases[] = {
      {"plain", kVectorPlain},
      {"sse2", best < kVectorSse2 ? best : kVectorSse2},
      {"avx2", best},
      {"AVX512", best},
      {"", best},
  };
  for (const Case& c : cases) {
    setenv("PCM_VECTOR_LEVEL", c.value, 1);
    EXPECT_EQ(VectorBestLevel(), c.want) << c.value;
  }
  unsetenv("PCM_VECTOR_LEVEL");
  EXPECT_EQ(VectorBestLevel(), best);
}

// The programs on processors with fewer features than this one, emulated by
// qemu-user: one with AVX2 but without POPCNT (the AVX2 routines are
// compiled for both, so the programs must take the SSE2 ones there rather
// than stop on an illegal instruction), one without AVX and the baseline of
// x86-64. Each gives the bytes and messages of the native run: a generated
// signal that clips, requantised with noise shaping and dither and to 8
// bits, and aumeter's figures of the result. Skipped without
// qemu-x86_64-static, off x86-64 and in sanitizer builds (their shadow
// memory does not run under qemu-user); in CI a missing qemu fails.
TEST(VectorLevelTest, ProgramsRunAlikeOnProcessorsWithFewerFeatures) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "not an x86-64 build";
#elif defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer build: not run under qemu-user";
#else
  if (pcmtest::Emulated()) GTEST_SKIP() << "already under an emulator";
  const std::string qemu = pcmtest::FindTool("qemu-x86_64-static");
  if (qemu.empty()) {
    if (pcmtest::InCi()) FAIL() << "qemu-x86_64-static not installed (Debian: qemu-user-static)";
    GTEST_SKIP() << "qemu-x86_64-static not installed: emulated processors not tried";
  }
  const bool haveAumeter = access(pcmtest::ProgramPath("aumeter").c_str(), X_OK) == 0;
  // What one run leaves: every step's status, standard output and error,
  // and the files.
  auto runAll = [&](const std::vector<std::string>& emulator, const pcmtest::TempDir& dir) {
    struct Step {
      std::string program;
      std::vector<std::string> args;
    } steps[] = {
        {"sigmak",
         {"-s", "44100", "-c", "2", "-td", "0.3", "-o", "in.au", "s 0 0.3 997 440 0 1.5 0.5",
          "n 0 0.3 0.2 0.2 0.2 0.2"}},
        {"ditra", {"-ns", "0.9", "-di", "1", "-o", "shaped.au", "in.au"}},
        {"ditra", {"-q", "256", "-di", "1", "-o", "q8.au", "in.au"}},
        {"aumeter", {"-r", "in.au", "-b", "1", "shaped.au"}},
    };
    std::string all;
    for (const Step& step : steps) {
      if (step.program == "aumeter" && !haveAumeter) continue;
      std::vector<std::string> args = emulator;
      args.push_back(pcmtest::ProgramPath(step.program));
      args.insert(args.end(), step.args.begin(), step.args.end());
      pcmtest::RunOptions options;
      options.timeoutSeconds = 120.0;
      options.cwd = dir.path();
      pcmtest::RunResult r = emulator.empty()
                                 ? pcmtest::Run(args[0], {args.begin() + 1, args.end()}, options)
                                 : pcmtest::Run(qemu, args, options);
      // qemu warns of CPU features it does not emulate; those lines are its own.
      std::string err;
      size_t from = 0;
      while (from < r.err.size()) {
        size_t end = r.err.find('\n', from);
        end = end == std::string::npos ? r.err.size() : end + 1;
        std::string line = r.err.substr(from, end - from);
        if (line.rfind("qemu-x86_64-static: warning:", 0) != 0) err += line;
        from = end;
      }
      all += step.program + " status " + std::to_string(r.status) + "\n" + r.out + err;
    }
    for (const char* file : {"in.au", "shaped.au", "q8.au"}) {
      try {
        all += pcmtest::ReadFile(dir / file);
      } catch (const std::runtime_error&) {
        all += std::string("no ") + file + "\n";
      }
    }
    return all;
  };
  pcmtest::TempDir nativeDir;
  const std::string native = runAll({}, nativeDir);
  ASSERT_NE(native.find("sigmak status 0"), std::string::npos) << native.substr(0, 400);
  ASSERT_NE(native.find("clipped"), std::string::npos) << native.substr(0, 400);
  for (const char* cpu : {"Haswell,-popcnt", "Nehalem", "qemu64"}) {
    SCOPED_TRACE(cpu);
    pcmtest::TempDir dir;
    const std::string emulated = runAll({"-cpu", cpu}, dir);
    EXPECT_TRUE(emulated == native) << emulated.substr(0, 400);
  }
#endif
}

}  // namespace
