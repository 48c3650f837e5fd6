#!/usr/bin/env python3
"""ditra's requantisation error against the theory of noise shaping and
non-subtractive dither, measured two ways: by aumeter's third-octave bands
and by a Welch spectrum of numpy/scipy's own. Each case is one test:

    noise_shape_test.py CASE BIN_DIR

CASE: a filter name (e5 ie9 me9 f3 f9 f24), "random" (a random minimum-phase
filter), "rpdf", "tpdf", "hp", "phase" (the minimum-phase warning against
numpy's roots) or "seeds" (different seeds give uncorrelated errors).
Exit status 0 passed, 1 failed, 77 skipped (numpy or scipy missing, outside
CI)."""
import json
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy import signal
except ImportError:
    if os.environ.get("CI", "") not in ("", "0"):
        print("numpy/scipy not installed (required in CI)")
        sys.exit(1)
    print("numpy/scipy not installed: skipped")
    sys.exit(77)

RATE = 44100
STEPS = 256
STEP = 65536 // STEPS           # 16-bit units per quantiser step
ROUNDING = STEP * STEP / 12.0   # power of the rounding error, 16-bit units^2
SECONDS = 120

# The published filters, as the papers give them (Lipshitz, Vanderkooy and
# Wannamaker 1991; Wannamaker 1992).
PUBLISHED = {
    "e5": [2.033, -2.165, 1.959, -1.590, 0.6149],
    "ie9": [2.847, -4.685, 6.214, -7.184, 6.639, -5.032, 3.263, -1.632, 0.4191],
    "me9": [1.6620, -1.2630, 0.4827, -0.2913, 0.1268, -0.1124, 0.03252, -0.01265,
            -0.03524],
    "f3": [1.623, -0.982, 0.109],
    "f9": [2.412, -3.370, 3.937, -4.174, 3.353, -2.205, 1.281, -0.569, 0.0847],
    "f24": [2.391510, -3.284444, 3.679506, -3.635044, 2.524185, -1.146701, 0.115354,
            0.513745, -0.749277, 0.512386, -0.188997, -0.043705, 0.149843, -0.151186,
            0.076302, -0.012070, -0.021127, 0.025232, -0.016121, 0.004453, 0.000876,
            -0.001799, 0.000774, -0.000128],
}

failures = []


def check(ok, text):
    print(("ok     " if ok else "FAILED ") + text)
    if not ok:
        failures.append(text)


def write_au(path, samples, rate=RATE):
    data = np.asarray(samples, dtype=">i2").tobytes()
    header = np.array([0x2E736E64, 24, len(data), 3, rate, 1], dtype=">u4").tobytes()
    with open(path, "wb") as f:
        f.write(header + data)


def read_au(path):
    with open(path, "rb") as f:
        raw = f.read()
    offset = int.from_bytes(raw[4:8], "big")
    return np.frombuffer(raw[offset:], dtype=">i2").astype(np.float64)


def run(args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"{args[0]} ended with {r.returncode}: {r.stderr}")
    return r


def ditra(args, inp, out):
    return run([os.path.join(BIN, "ditra")] + args + [inp, "-o", out]).stderr


def aumeter(ref, path):
    """Error power and bands re rounding noise: (total dB, [(nominal Hz, dB)])."""
    r = run([os.path.join(BIN, "aumeter"), "-r", ref, "-q", str(STEPS), "-b", "1", "-of",
             "json", path])
    stats = json.loads(r.stdout)["stats"][0]
    return (stats["error"]["re_rounding_db"],
            [(b["hz"], b["re_rounding_db"]) for b in stats["bands"]])


def band_edges(nominal):
    """IEC 61260 base-ten third-octave band of a nominal centre."""
    m = round(10 * np.log10(nominal / 1000.0))
    centre = 1000.0 * 10 ** (m / 10.0)
    return centre, centre * 10 ** (-1 / 20.0), centre * 10 ** (1 / 20.0)


def bands_checked(nominals):
    """The bands from 100 Hz up to 0.9 of half the rate."""
    return [h for h in nominals if h >= 100 and band_edges(h)[0] <= 0.9 * RATE / 2]


def theory_band(shape, nominal):
    """10 log10 of the mean of shape(f) over the band, re rounding noise."""
    _, lo, hi = band_edges(nominal)
    f = np.linspace(lo, hi, 4001)
    return 10 * np.log10(np.mean(shape(f)))


def welch_bands(err, nominals):
    """Band levels of err re rounding noise from a Welch spectrum of our own."""
    f, p = signal.welch(err, fs=RATE, window="hann", nperseg=32768, noverlap=16384,
                        detrend=False, scaling="density")
    flat = ROUNDING / (RATE / 2.0)  # one-sided density of the rounding noise
    out = {}
    for h in nominals:
        _, lo, hi = band_edges(h)
        sel = (f >= lo) & (f < hi)
        out[h] = 10 * np.log10(np.mean(p[sel]) / flat)
    return out


def ntf_power(coef):
    """|1 - sum c_k e^(-j w k)|^2 as a function of frequency in Hz."""
    c = np.asarray(coef, dtype=np.float32).astype(np.float64)  # ditra keeps floats
    k = np.arange(1, len(c) + 1)

    def power(f):
        w = 2 * np.pi * np.asarray(f) / RATE
        h = 1 - np.exp(-1j * np.outer(w, k)) @ c
        return np.abs(h) ** 2
    return power


def white_noise(n, seed):
    rng = np.random.default_rng(seed)
    return rng.integers(-8192, 8193, n)


def compare_spectrum(label, args, shape, seed):
    """ditra's error spectrum, by aumeter and by numpy, against theory."""
    ref = os.path.join(WORK, "ref.au")
    out = os.path.join(WORK, "out.au")
    x = white_noise(SECONDS * RATE, seed)
    write_au(ref, x)
    err_text = ditra(["-q", str(STEPS)] + args, ref, out)
    check(err_text == "", f"{label}: no warning from ditra ({err_text.strip()!r})")
    total, bands = aumeter(ref, out)
    err = read_au(out) - x
    nominals = bands_checked([h for h, _ in bands])
    mine = welch_bands(err, nominals)
    worst_a = worst_n = 0.0
    print(f"{label}: band  theory  aumeter  numpy (dB re rounding noise)")
    for h, level in bands:
        if h not in nominals:
            continue
        want = theory_band(shape, h)
        print(f"  {h:>7}  {want:7.2f}  {level:7.2f}  {mine[h]:7.2f}")
        worst_a = max(worst_a, abs(level - want))
        worst_n = max(worst_n, abs(mine[h] - want))
    check(len(nominals) >= 20, f"{label}: {len(nominals)} bands from 100 Hz to 0.9 of half the rate")
    check(worst_a <= 0.5, f"{label}: aumeter's bands within 0.5 dB of theory (worst {worst_a:.3f})")
    check(worst_n <= 0.5, f"{label}: numpy's bands within 0.5 dB of theory (worst {worst_n:.3f})")
    f = np.linspace(0, RATE / 2, 200001)
    want_total = 10 * np.log10(np.mean(shape(f)))
    mine_total = 10 * np.log10(np.mean(err ** 2) / ROUNDING)
    check(abs(total - want_total) <= 0.1 and abs(mine_total - want_total) <= 0.1,
          f"{label}: total {want_total:.3f} dB in theory, aumeter {total:.3f}, numpy "
          f"{mine_total:.3f}")
    return err, x, nominals


def case_filter(name, coef):
    sum_abs = 1 + np.sum(np.abs(coef))
    # TPDF: the total error before shaping is white, 3 x rounding noise; its
    # peak (1.5 steps) times the sum of |h| stays inside the 128 steps left.
    check(32 + 1.5 * sum_abs < 128, f"{name}: the input cannot clip ({sum_abs:.1f})")
    power = ntf_power(coef)
    args = ["-di", "1", "-nf", name if name in PUBLISHED else ",".join(f"{c:.9g}" for c in coef)]
    compare_spectrum(name, args, lambda f: 3 * power(f), 1)


def random_filter():
    """A minimum-phase filter of 12 taps from random zeros inside radius 0.85."""
    rng = np.random.default_rng(20)
    radius = 0.85 * np.sqrt(rng.uniform(0, 1, 6))
    angle = rng.uniform(0, np.pi, 6)
    zeros = radius * np.exp(1j * angle)
    a = np.real(np.poly(np.concatenate([zeros, np.conj(zeros)])))
    return list(-a[1:])


def place_variances(args, places, seed):
    """Error variance, in steps^2, of constant inputs at places a within a
    step: a = 0 on a reconstruction level, 0.5 on a cell edge."""
    n = 100000
    # v = x / 256 + 128, the reconstruction levels at v = m + 0.5.
    xs = [STEP // 2 + round(a * STEP) + STEP * (i - len(places) // 2)
          for i, a in enumerate(places)]
    x = np.concatenate([np.full(n, v) for v in xs])
    ref = os.path.join(WORK, "place.au")
    out = os.path.join(WORK, "place_q.au")
    write_au(ref, x)
    ditra(["-q", str(STEPS)] + args, ref, out)
    err = (read_au(out) - x) / STEP
    return [np.var(err[i * n:(i + 1) * n]) for i in range(len(places))]


def case_dither(kind):
    places = [0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875]
    if kind == "rpdf":
        # One uniform value of one step: rounding noise plus as much again.
        flat = lambda f: 2 * np.ones_like(f)
        compare_spectrum("rpdf", ["-dt", "rpdf"], flat, 2)
        var = place_variances(["-dt", "rpdf"], places, 3)
        for a, v in zip(places, var):
            want = a * (1 - a)  # two levels, chosen with probabilities 1 - a and a
            check(abs(v - want) <= 0.05 * 0.25,
                  f"rpdf: place {a}: variance {v:.4f} step^2, theory a(1-a) = {want:.4f}")
        check(max(var) > 10 * (min(var) + 1e-3),
              "rpdf: the error variance depends on the place within a step (noise modulation)")
    elif kind == "tpdf":
        flat = lambda f: 3 * np.ones_like(f)
        compare_spectrum("tpdf", ["-dt", "tpdf"], flat, 4)
        var = place_variances(["-di", "1"], places, 5)
        for a, v in zip(places, var):
            check(abs(v - 0.25) <= 0.05 * 0.25,
                  f"tpdf: place {a}: variance {v:.4f} step^2, theory 1/4 whatever the place")
    else:
        # d[n] = w[n] - w[n-1]: R(0) = 1/4, R(+-1) = -1/12 step^2 for the total
        # error, so S(w) / (1/12) = 3 - 2 cos w = 1 + |1 - e^(-jw)|^2.
        def high(f):
            w = 2 * np.pi * f / RATE
            return 1 + np.abs(1 - np.exp(-1j * w)) ** 2
        err, x, nominals = compare_spectrum("hp", ["-dt", "hp"], high, 6)
        # The same quantiser in numpy, with numpy's own uniform values.
        rng = np.random.default_rng(7)
        w = rng.uniform(0, 1, len(x) + 1)
        v = x / STEP + STEPS / 2
        t = np.floor(v + (w[1:] - w[:-1]))
        sim = (t + 0.5 - v) * STEP
        ours = welch_bands(err, nominals)
        simulated = welch_bands(sim, nominals)
        worst_t = max(abs(simulated[h] - theory_band(high, h)) for h in nominals)
        worst_d = max(abs(simulated[h] - ours[h]) for h in nominals)
        check(worst_t <= 0.5, f"hp: numpy's simulation within 0.5 dB of theory (worst {worst_t:.3f})")
        check(worst_d <= 0.5, f"hp: ditra within 0.5 dB of the simulation (worst {worst_d:.3f})")
        sim_total = 10 * np.log10(np.mean(sim ** 2) / ROUNDING)
        check(abs(sim_total - 10 * np.log10(3)) <= 0.1, f"hp: simulation total {sim_total:.3f} dB")
        rising = [ours[h] for h in nominals]
        check(rising[-1] - rising[0] > 6, "hp: the error rises with frequency")
        var = place_variances(["-dt", "hp"], places, 8)
        for a, v in zip(places, var):
            check(abs(v - 0.25) <= 0.05 * 0.25,
                  f"hp: place {a}: variance {v:.4f} step^2, theory 1/4 whatever the place")


def case_phase():
    """The warning exactly when numpy's roots of z^N - c1 z^(N-1) - ... - cN
    put a zero on or outside the unit circle."""
    ref = os.path.join(WORK, "short.au")
    out = os.path.join(WORK, "short_q.au")
    write_au(ref, white_noise(1000, 9))
    warning = "ditra: WARNING: noiseshaper not minimal phase ...\n"
    rng = np.random.default_rng(10)
    sets = [[2.5]] + [PUBLISHED[n] for n in PUBLISHED]
    while len(sets) < 80:
        n = int(rng.integers(1, 13))
        c = list(rng.normal(0, 1.2 / np.sqrt(n), n))
        biggest = np.max(np.abs(np.roots(np.concatenate([[1.0], -np.asarray(c, np.float32)]))))
        if abs(biggest - 1) > 0.01:
            sets.append(c)
    outside = 0
    for c in sets:
        coef = np.asarray(c, dtype=np.float32).astype(np.float64)
        biggest = np.max(np.abs(np.roots(np.concatenate([[1.0], -coef]))))
        text = ditra(["-q", "65536", "-nf", ",".join(f"{v:.9g}" for v in c)], ref, out)
        warned = text.startswith(warning)
        outside += biggest >= 1
        check(warned == (biggest >= 1),
              f"phase: {len(c)} taps, largest |zero| {biggest:.4f}: warned {warned}")
    for name in PUBLISHED:
        text = ditra(["-q", "65536", "-nf", name], ref, out)
        check(not text.startswith(warning), f"phase: {name} is minimum phase, no warning")
    check(10 < outside < len(sets) - 10, f"phase: {outside} of {len(sets)} sets not minimum phase")


def case_seeds():
    """Errors of runs with different seeds are uncorrelated at every lag; the
    same seed gives the same bytes."""
    n = 1 << 20
    x = white_noise(n, 11)
    ref = os.path.join(WORK, "seed.au")
    write_au(ref, x)
    errs = {}
    for seed in (0, 1, 2, 3):
        out = os.path.join(WORK, f"seed{seed}.au")
        ditra(["-q", str(STEPS), "-di", "1", "-ds", str(seed)], ref, out)
        errs[seed] = read_au(out) - x
    again = os.path.join(WORK, "seed1b.au")
    ditra(["-q", str(STEPS), "-di", "1", "-ds", "1"], ref, again)
    with open(again, "rb") as a, open(os.path.join(WORK, "seed1.au"), "rb") as b:
        check(a.read() == b.read(), "seeds: -ds 1 twice gives the same bytes")
    for a, b in ((0, 1), (0, 2), (1, 2), (2, 3)):
        ea = errs[a] - np.mean(errs[a])
        eb = errs[b] - np.mean(errs[b])
        size = 1 << 21
        xc = np.fft.irfft(np.fft.rfft(ea, size) * np.conj(np.fft.rfft(eb, size)), size)
        rho = np.max(np.abs(xc)) / np.sqrt(np.sum(ea ** 2) * np.sum(eb ** 2))
        # Independent errors: about 1/sqrt(n) = 0.001 at each lag.
        check(rho < 0.01, f"seeds: {a} and {b}: largest correlation over all lags {rho:.4f}")


def main():
    global BIN, WORK
    case, BIN = sys.argv[1], sys.argv[2]
    work = tempfile.TemporaryDirectory(prefix="ditra_spectra.")
    WORK = work.name
    if case in PUBLISHED:
        case_filter(case, PUBLISHED[case])
    elif case == "random":
        case_filter("random", random_filter())
    elif case in ("rpdf", "tpdf", "hp"):
        case_dither(case)
    elif case == "phase":
        case_phase()
    elif case == "seeds":
        case_seeds()
    else:
        raise SystemExit(f"unknown case {case}")
    work.cleanup()
    print(f"{len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
