// Waveform synthesis: the output of all channels at one sample time, summed
// over the active segments of a segment list.
#pragma once

#include <cstdint>

#include "genpara.h"

// Sets buffers[c][n] for c = 0 .. gen.numChan - 1 to the sum, in list order
// and rounded to float after each segment, of every segment of gen.paraList
// active at time t, scaled by gen.amplFact. Channels above the 10 a segment
// carries get nothing from it. Noise draws one RandomInt value per active
// noise segment. Updates each active segment's lastPhase (the settings
// themselves are not changed). Traces every channel value at gen.debugLevel
// 3 or more.
void GenSample(const GenSettings& gen, double t, float* const* buffers, int n);

// The generation loop's inner part: while k < blockLen and
// r < dur - 0.5 / fs (formed before every sample), calls
// GenSample(gen, t0 + r, buffers, k), then k = k + 1 and r = r + 1.0 / fs,
// where t0, fs and dur are the start time, sampling frequency and duration.
// Returns k. The same samples as that loop, with the per-sample work inlined
// and the trace level tested once per call.
std::int64_t GenSampleRun(const GenSettings& gen, double t0, double* r, double fs, double dur,
                          float* const* buffers, std::int64_t k, std::int64_t blockLen);

// x minus its integer part toward zero, wrapped to 0 <= phi < 1 (a negative
// remainder gets 1 added). The integer part is taken through a 32-bit integer
// where x fits one and exactly (std::trunc) beyond; a non-finite x gives NaN.
double GenPhaseFraction(double x);
