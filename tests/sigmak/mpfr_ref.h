// Correctly rounded sine and exponential from MPFR, the independent reference
// for sigmak's own functions: evaluated at 53 bits with the double exponent
// range, subnormal results rounded once at their own precision.
#pragma once

#include <mpfr.h>

namespace sigmaktest {

// Call once per thread before the first use (the exponent range is per
// thread in a thread-safe MPFR).
inline void MpfrDoubleRange() {
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
}

class MpfrDouble {
 public:
  MpfrDouble() { mpfr_init2(v_, 53); }
  ~MpfrDouble() { mpfr_clear(v_); }
  MpfrDouble(const MpfrDouble&) = delete;
  MpfrDouble& operator=(const MpfrDouble&) = delete;

  double Sin(double x) { return Apply(x, mpfr_sin); }
  double Exp(double x) { return Apply(x, mpfr_exp); }

 private:
  double Apply(double x, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
    mpfr_set_d(v_, x, MPFR_RNDN);
    int inexact = f(v_, v_, MPFR_RNDN);
    mpfr_subnormalize(v_, inexact, MPFR_RNDN);
    return mpfr_get_d(v_, MPFR_RNDN);
  }
  mpfr_t v_;
};

// Thread-local instances for code that computes one value at a time.
inline double MpfrSin(double x) {
  thread_local MpfrDouble m;
  MpfrDoubleRange();
  return m.Sin(x);
}
inline double MpfrExp(double x) {
  thread_local MpfrDouble m;
  MpfrDoubleRange();
  return m.Exp(x);
}

}  // namespace sigmaktest
