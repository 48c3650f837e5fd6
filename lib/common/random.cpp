#include "random.h"

#include <cstdint>

namespace {

// The library's generator; sigmak's noise draws from it.
RandomLcg processLcg;

// The finaliser of SplitMix64: a bijection of 64-bit words with good
// avalanche.
inline std::uint64_t Mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// The 64 bits that draws 4 * b .. 4 * b + 3 of a seeded sequence take their
// 16-bit quarters from, lowest first: Mix64 of the seed and b.
inline std::uint64_t SeedWord(std::uint64_t key, std::uint64_t b) {
  return Mix64(key * 0xD1B54A32D192ED03u + (b + 1) * 0x9E3779B97F4A7C15u);
}

inline std::uint32_t SeedBits(std::uint64_t word, std::uint64_t j) {
  return static_cast<std::uint32_t>(word >> (16 * (j & 3))) & 0x7FFFu;
}

// Four steps of the dither recurrence at once: state * kMul4 + kAdd4.
constexpr std::uint32_t kMul4 = 214013u * 214013u * 214013u * 214013u;
constexpr std::uint32_t kAdd4 =
    ((2531011u * 214013u + 2531011u) * 214013u + 2531011u) * 214013u + 2531011u;

}  // namespace

int RandomLcgNext(RandomLcg* g) {
  if (g->period != 0) {
    // The counter never passes the period, so it cannot overflow.
    if (++g->counter >= g->period) {
      g->state = g->seedState;
      g->counter = 0;
    }
  }
  g->state = g->state * 1103515245u + 12345u;
  return static_cast<int>(g->state & 0x7FFFFFFFu);
}

void RandomLcgSeed(RandomLcg* g, int seed, int period) {
  g->state = static_cast<std::uint32_t>(seed) + 1u;
  g->seedState = g->state;
  g->period = period;
}

int RandomInt() { return RandomLcgNext(&processLcg); }

void RandomSeed(int seed, int period) { RandomLcgSeed(&processLcg, seed, period); }

void RandomDitherSeed(RandomDither* g, int seed) {
  g->key = seed > 0 ? static_cast<std::uint64_t>(seed) : 0;
  g->draws = 0;
}

int RandomDitherNext(RandomDither* g) {
  g->state = g->state * 214013u + 2531011u;
  int r = RandomDitherValue(g->state);
  if (g->key != 0) {
    r ^= static_cast<int>(SeedBits(SeedWord(g->key, g->draws >> 2), g->draws));
    ++g->draws;
  }
  return r;
}

// Computed as four interleaved sequences so the multiplications do not wait
// on each other. With a seed, its bits are mixed into bits 16 to 30 of each
// state, which are the draw.
void RandomDitherStates(RandomDither* g, std::uint32_t* out, std::int64_t m) {
  std::uint32_t w[4];
  std::uint32_t s = g->state;
  for (std::uint32_t& state : w) {
    s = s * 214013u + 2531011u;
    state = s;
  }
  std::int64_t j = 0;
  for (; j + 4 <= m; j += 4) {
    for (int r = 0; r < 4; ++r) {
      out[j + r] = w[r];
      w[r] = w[r] * kMul4 + kAdd4;
    }
  }
  for (int r = 0; j < m; ++j, ++r) out[j] = w[r];
  if (m > 0) g->state = out[m - 1];
  if (g->key == 0) return;
  std::uint64_t word = SeedWord(g->key, g->draws >> 2);
  for (std::int64_t i = 0; i < m; ++i, ++g->draws) {
    if (i > 0 && (g->draws & 3) == 0) word = SeedWord(g->key, g->draws >> 2);
    out[i] ^= SeedBits(word, g->draws) << 16;
  }
}
