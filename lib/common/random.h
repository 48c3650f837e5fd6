// The library's pseudo-random generator: a 31-bit linear congruential
// generator with a fixed start state, so every run draws the same sequence.
#pragma once

// Advances the generator and returns its next value, 0 to 2147483647.
int RandomInt();

// Restarts the generator from seed + 1 and sets the reset period in calls
// (0: never reset). The call counter is not touched.
void RandomSeed(int seed, int period);
