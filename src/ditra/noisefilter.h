// Error-feedback filters of ditra's -nf switch: a list of coefficients, or
// the name of a published filter.
#pragma once

#include "quantiser.h"

struct NoiseFilter {
  int taps;                   // 1 .. kQuantMaxTaps
  float coef[kQuantMaxTaps];  // c1 .. cN
  const char* name;           // the published filter's name, null for a list
  int designRate;             // Hz the published filter was designed for, 0 for a list
};

// Reads text: a filter name (e5, ie9, me9, f3, f9, f24) or 1 to 32 numbers
// separated by commas (blanks around a number allowed), each stored as a
// float. Returns false when text is neither.
bool NoiseFilterParse(const char* text, NoiseFilter* filter);
