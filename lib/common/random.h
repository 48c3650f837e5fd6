// Pseudo-random generators with fixed start states, so every run draws the
// same sequence. Both are plain values: a copy goes on from where the
// original stood, and two instances never share state.
//
// RandomLcg: the library's 31-bit linear congruential generator, with an
// optional reset period. RandomInt and RandomSeed work on the library's one
// process-wide instance of it, which sigmak's noise draws from.
//
// RandomDither: the 15-bit generator of ditra's dither (state * 214013 +
// 2531011 modulo 2^32, bits 16 to 30 of the new state), optionally mixed
// with a stream of a seed. ditra keeps its one instance in its quantiser.
#pragma once

#include <cstdint>

struct RandomLcg {
  std::uint32_t state = 1;      // current value, arithmetic modulo 2^32
  std::uint32_t seedState = 0;  // value state is reset to when the period expires
  std::int32_t period = 0;      // reset period in calls; 0: never reset
  std::int32_t counter = 0;     // calls since the last reset
};

// Advances g and returns its next value, 0 to 2147483647. From the start
// state the first values are 1103527590, 377401575, 662824084.
int RandomLcgNext(RandomLcg* g);

// Restarts g from seed + 1 and sets the reset period in calls (0: never
// reset; a negative period resets before every call). The call counter is
// not touched.
void RandomLcgSeed(RandomLcg* g, int seed, int period);

// RandomLcgNext and RandomLcgSeed on the process-wide instance, which starts
// from the start state and is reset by nothing but its period.
int RandomInt();
void RandomSeed(int seed, int period);

struct RandomDither {
  std::uint32_t state = 1;  // the recurrence's state; never reseeded
  std::uint64_t key = 0;    // seed of the mixed-in stream; 0: none
  std::uint64_t draws = 0;  // draws since the seed was set, counted for the mix
};

// Sets the seed: from 1 on, draw j (counted from this call) is XORed with
// 15 bits of a stream of that seed, so each seed has a sequence of its own;
// 0 and negative seeds give the plain sequence. The state is not touched.
void RandomDitherSeed(RandomDither* g, int seed);

// The draw that a generator state stands for: bits 16 to 30, 0 to 32767.
inline int RandomDitherValue(std::uint32_t state) {
  return static_cast<int>((state >> 16) & 0x7FFFu);
}

// Advances g and returns its next draw, 0 to 32767. From the start state,
// without a seed, the first draws are 41, 18467, 6334, 26500, 19169, 15724.
int RandomDitherNext(RandomDither* g);

// Advances g by m draws and stores in out[0 .. m - 1] one state per draw,
// in order, whose RandomDitherValue is that draw (the seed's bits already
// mixed in): the same draws as m calls of RandomDitherNext, a chunk at a time.
void RandomDitherStates(RandomDither* g, std::uint32_t* out, std::int64_t m);
