// Waveform synthesis: the output of all channels at one sample time, summed
// over the active segments of paraList.
#pragma once

#include <cstdint>

// Sets buffers[c][n] for c = 0 .. numChan - 1 to the sum, in list order and
// rounded to float after each segment, of every segment active at time t.
// Channels above the 10 a segment carries get nothing from it. Noise draws
// one RandomInt value per active noise segment. Updates each active
// segment's lastPhase. Traces every channel value at debug level 3 or more.
void GenSample(double t, float* const* buffers, int n);

// The generation loop's inner part: while k < blockLen and
// r < dur - 0.5 / fs (formed before every sample), calls
// GenSample(t0 + r, buffers, k), then k = k + 1 and r = r + 1.0 / fs, where
// t0, fs and dur are the start time, sampling frequency and duration.
// Returns k. The same samples as that loop, with the per-sample work inlined
// and the trace level tested once per call.
std::int64_t GenSampleRun(double t0, double* r, double fs, double dur, float* const* buffers,
                          std::int64_t k, std::int64_t blockLen);

// x minus its integer part toward zero, wrapped to 0 <= phi < 1 (a negative
// remainder gets 1 added). The integer part is taken through a 32-bit integer
// where x fits one and exactly (std::trunc) beyond; a non-finite x gives NaN.
double GenPhaseFraction(double x);
