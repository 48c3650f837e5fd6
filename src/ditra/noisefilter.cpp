// Error-feedback filters: see noisefilter.h.
#include "noisefilter.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

struct Published {
  const char* name;
  int designRate;
  int taps;
  double coef[24];
};

// Lipshitz, Vanderkooy and Wannamaker, "Minimally Audible Noise Shaping",
// J. Audio Eng. Soc. 39(11), 1991 (E-weighted), and Wannamaker,
// "Psychoacoustically Optimal Noise Shaping", J. Audio Eng. Soc. 40(7/8),
// 1992 (F-weighted), all for 44.1 kHz.
const Published kPublished[] = {
    {"e5", 44100, 5, {2.033, -2.165, 1.959, -1.590, 0.6149}},
    {"ie9", 44100, 9, {2.847, -4.685, 6.214, -7.184, 6.639, -5.032, 3.263, -1.632, 0.4191}},
    {"me9",
     44100,
     9,
     {1.6620, -1.2630, 0.4827, -0.2913, 0.1268, -0.1124, 0.03252, -0.01265, -0.03524}},
    {"f3", 44100, 3, {1.623, -0.982, 0.109}},
    {"f9", 44100, 9, {2.412, -3.370, 3.937, -4.174, 3.353, -2.205, 1.281, -0.569, 0.0847}},
    {"f24", 44100, 24, {2.391510,  -3.284444, 3.679506,  -3.635044, 2.524185,  -1.146701,
                        0.115354,  0.513745,  -0.749277, 0.512386,  -0.188997, -0.043705,
                        0.149843,  -0.151186, 0.076302,  -0.012070, -0.021127, 0.025232,
                        -0.016121, 0.004453,  0.000876,  -0.001799, 0.000774,  -0.000128}},
};

}  // namespace

bool NoiseFilterParse(const char* text, NoiseFilter* filter) {
  for (const Published& p : kPublished) {
    if (strcmp(text, p.name) != 0) continue;
    filter->taps = p.taps;
    for (int j = 0; j < p.taps; ++j) filter->coef[j] = static_cast<float>(p.coef[j]);
    filter->name = p.name;
    filter->designRate = p.designRate;
    return true;
  }
  filter->name = nullptr;
  filter->designRate = 0;
  int taps = 0;
  const char* p = text;
  for (;;) {
    char* end;
    double c = strtod(p, &end);
    if (end == p || taps == kQuantMaxTaps) return false;
    while (isblank(static_cast<unsigned char>(*end))) ++end;
    filter->coef[taps++] = static_cast<float>(c);
    if (*end == '\0') break;
    if (*end != ',') return false;
    p = end + 1;
  }
  filter->taps = taps;
  return true;
}
