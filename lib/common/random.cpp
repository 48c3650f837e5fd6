#include "random.h"

#include <cstdint>

namespace {
// Unsigned arithmetic: the recurrence is defined modulo 2^32.
std::uint32_t randState = 1;
std::uint32_t randSeedState = 0;
std::int32_t randPeriod = 0;
std::int32_t randCounter = 0;
}  // namespace

int RandomInt() {
  if (randPeriod != 0) {
    // The counter never passes the period, so it cannot overflow.
    if (++randCounter >= randPeriod) {
      randState = randSeedState;
      randCounter = 0;
    }
  }
  randState = randState * 1103515245u + 12345u;
  return static_cast<int>(randState & 0x7FFFFFFFu);
}

void RandomSeed(int seed, int period) {
  randState = static_cast<std::uint32_t>(seed) + 1u;
  randSeedState = randState;
  randPeriod = period;
}
