"""Draws the gallery pictures from the AU files that make.sh produced.

plot.py WORK OUT AUMETER: reads WORK/<wave>.au (sine saw triangle square
pulse noise), the requantised files WORK/q-*.au with their input
WORK/low.au, WORK/h-*.au with their input WORK/h-ref.au (histograms),
WORK/s60*.au (staircase), WORK/thd-q.au (sine analysis) and
WORK/speechlike.au (loudness over time), WORK/nf-*.au and WORK/ns*.au with
their input WORK/nf-ref.au (the shapers' bands), and writes
small palette PNGs into OUT. Every spectrum is the CSV output of the
suite's own meter (AUMETER -of csv): a Welch average of Hann-windowed FFTs,
per bin in dBFS or, for the requantisation error, in dB re the rounding
noise of 256 steps; histograms and sine figures come from its JSON.
"""
import io
import json
import os
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

FULL_SCALE = 32768.0


def read_au(path):
    """Returns (rate, samples[frames, channels]) of a 16-bit AU file."""
    raw = open(path, "rb").read()
    magic, header, _size, encoding, rate, channels = np.frombuffer(raw[:24], ">u4")
    if magic != 0x2E736E64 or encoding != 3:
        raise SystemExit(f"{path}: not a 16-bit AU file")
    data = np.frombuffer(raw[header:], ">i2").astype(np.float64)
    return int(rate), data[: len(data) // channels * channels].reshape(-1, channels)


def save(fig, path):
    """Saves a figure as a small palette PNG without time stamps."""
    fig.savefig(path + ".tmp.png", dpi=80, metadata={"Software": None})
    plt.close(fig)
    image = Image.open(path + ".tmp.png").convert("RGB")
    image.quantize(colors=128, method=Image.Quantize.MEDIANCUT).save(path, optimize=True)
    os.remove(path + ".tmp.png")


AUMETER = "aumeter"


def meter(args):
    """Runs aumeter with args; returns its standard output."""
    return subprocess.run([AUMETER] + args, check=True, capture_output=True, text=True).stdout


def meter_csv(args):
    """Runs aumeter -of csv with args; returns (hz, level of channel 1): the
    CSV's columns file,channel,hz,db[,re_rounding_db], the last one read."""
    out = meter(["-of", "csv"] + args)
    table = np.genfromtxt(io.StringIO(out), delimiter=",", skip_header=1)  # empty fields: -inf
    table = table[table[:, 1] == 1]
    return table[:, 2], np.nan_to_num(table[:, -1], nan=-300.0)


def meter_json(args):
    """Runs aumeter -of json with args on one file; returns the document."""
    return json.loads(meter(["-of", "json"] + args))


def spectrum_db(path, n=8192):
    """Averaged power spectrum of channel 1 in dBFS per bin: the bins of a
    frame add up to its mean square, so a full-scale sine shares -3 dB
    among the few bins of its window."""
    return meter_csv(["-n", str(n), path])


WAVES = [
    ("sine", "sine, 1 kHz", 3 / 1000.0),
    ("saw", "rising saw, 440 Hz", 3 / 440.0),
    ("triangle", "triangle, 440 Hz", 3 / 440.0),
    ("square", "square, 440 Hz", 3 / 440.0),
    ("pulse", "pulse, 100 Hz (each within a sample of its time)", 3 / 100.0),
    ("noise", "white noise", 0.003),
]


def plot_waveforms(work, out):
    for name, title, span in WAVES:
        rate, x = read_au(f"{work}/{name}.au")
        x = x[:, 0]
        fig, (a, b) = plt.subplots(1, 2, figsize=(8, 2.4), gridspec_kw={"width_ratios": [1, 1.3]})
        k = int(round(span * rate))
        t = np.arange(k) / rate * 1000
        a.plot(t, x[:k] / FULL_SCALE, lw=0.9, color="tab:blue",
               drawstyle="steps-post" if name in ("pulse", "noise") else "default")
        a.set_xlabel("ms")
        a.set_ylabel("full scale")
        a.set_ylim(-1.05, 1.05)
        a.set_title(title, fontsize=10)
        a.grid(alpha=0.3)
        f, db = spectrum_db(f"{work}/{name}.au")
        if name in ("saw", "square"):
            # Harmonics falling as 1/k lie on a straight line on a log axis.
            b.plot(f[1:], db[1:], lw=0.6, color="tab:red")
            b.set_xscale("log")
            b.set_xlim(20, rate / 2)
            b.set_xlabel("Hz")
        else:
            b.plot(f / 1000, db, lw=0.6, color="tab:red")
            b.set_xlim(0, rate / 2000)
            b.set_xlabel("kHz")
        b.set_ylim(-160, 0)
        b.set_ylabel("dBFS per bin")
        b.set_title("spectrum", fontsize=10)
        b.grid(alpha=0.3)
        fig.tight_layout()
        save(fig, f"{out}/wave-{name}.png")


def noise_psd(work, name, n=2048):
    """Averaged spectrum of the requantisation error (output - input) in dB
    re plain rounding noise of 256 steps in the same bin."""
    return meter_csv(["-n", str(n), "-q", "256", "-r", f"{work}/low.au", f"{work}/{name}.au"])


def shaped(f, rate, factor):
    """Theoretical TPDF noise through the shaper 1 - f z^-1, dB re rounding noise."""
    z = np.exp(-2j * np.pi * f / rate)
    return 10 * np.log10(3.0) + 20 * np.log10(np.abs(1 - factor * z) + 1e-30)


def plot_ditra(work, out):
    rate = read_au(f"{work}/low.au")[0]

    fig, ax = plt.subplots(figsize=(8, 3))
    f, db = noise_psd(work, "q-plain")
    ax.plot(f / 1000, db, lw=0.7, color="tab:gray", label="no dither: error follows the signal")
    f, db = noise_psd(work, "q-tpdf")
    ax.plot(f / 1000, db, lw=0.9, color="tab:blue", label="TPDF dither (-di 1): flat, +4.77 dB")
    ax.axhline(0, color="black", lw=0.6, ls=":", label="plain rounding noise")
    ax.axhline(10 * np.log10(3), color="tab:blue", lw=0.6, ls="--")
    ax.set_xlim(0, rate / 2000)
    ax.set_ylim(-30, 30)
    ax.set_xlabel("kHz")
    ax.set_ylabel("dB re rounding noise")
    ax.set_title("requantisation error of a 997 Hz sine at 0.02 FS, 256 steps", fontsize=10)
    ax.legend(fontsize=8, loc="upper right")
    ax.grid(alpha=0.3)
    fig.tight_layout()
    save(fig, f"{out}/ditra-dither.png")

    fig, ax = plt.subplots(figsize=(8, 3))
    colours = {"0": "tab:blue", "0.5": "tab:green", "0.9": "tab:orange", "1.0": "tab:red"}
    for factor, name in (("0", "q-tpdf"), ("0.5", "q-ns0.5"), ("0.9", "q-ns0.9"), ("1.0", "q-ns1.0")):
        f, db = noise_psd(work, name, n=8192)
        ax.plot(f[1:], db[1:], lw=1.3, color=colours[factor], label=f"-ns {factor}")
        ax.plot(f[1:], shaped(f[1:], rate, float(factor)), lw=0.6, ls=":", color="black")
        low = db[(f >= 20) & (f <= 200)].mean()
        high = db[f >= 20000].mean()
        print(f"-ns {factor}: 20-200 Hz {low:+.1f} dB, 20-24 kHz {high:+.1f} dB re rounding noise")
    ax.set_xscale("log")
    ax.set_xlim(20, rate / 2)
    ax.set_ylim(-40, 15)
    ax.set_xlabel("Hz")
    ax.set_ylabel("dB re rounding noise")
    ax.set_title("TPDF-dithered requantisation noise with noise shaping "
                 r"(dotted: $3\,|1 - f z^{-1}|^2$)", fontsize=10)
    ax.legend(fontsize=8, loc="lower right")
    ax.grid(alpha=0.3, which="both")
    fig.tight_layout()
    save(fig, f"{out}/ditra-shaping.png")


def plot_histograms(work, out):
    """The requantisation error's distribution, from aumeter -H 1: plain
    rounding (uniform over one step), RPDF dither (a triangle over two
    steps) and TPDF dither, white or high-pass (the uniform density
    convolved with the triangle: piecewise quadratic over three steps; the
    high-pass dither's values have the same triangular distribution)."""
    fig, ax = plt.subplots(figsize=(8, 3.4))
    x = np.linspace(-1.6, 1.6, 641)

    def tri_cdf(y):
        return np.where(y <= -1, 0, np.where(y <= 0, (y + 1) ** 2 / 2,
                                             np.where(y < 1, 1 - (1 - y) ** 2 / 2, 1)))

    for name, label, colour in (("h-plain", "plain rounding", "tab:gray"),
                                ("h-rpdf", "RPDF dither (-dt rpdf)", "tab:green"),
                                ("h-tpdf", "TPDF dither (-di 1)", "tab:blue"),
                                ("h-hp", "high-pass TPDF (-dt hp)", "tab:orange")):
        doc = meter_json(["-H", "1", "-r", f"{work}/h-ref.au", "-q", "256", f"{work}/{name}.au"])
        ch = doc["histograms"]["channels"][0]
        values = np.array([e["value"] for e in ch["error"]])
        counts = np.array([e["count"] for e in ch["error"]], dtype=float)
        # Bins of 1/32 step; density per step.
        edges = np.arange(-1.5, 1.5 + 1e-9, 1 / 32)
        hist, _ = np.histogram(values, bins=edges, weights=counts)
        density = hist / counts.sum() * 32
        sd = ch["error_std_dev"]
        ax.stairs(density, edges, color=colour, lw=1.2,
                  label=f"{label}: std dev {sd:.3f} steps, kurtosis {ch['error_kurtosis']:+.2f}")
    ax.plot(x, np.where(np.abs(x) <= 0.5, 1.0, 0.0), color="black", lw=0.6, ls=":",
            label="theory: uniform, triangle, uniform * triangle")
    ax.plot(x, np.maximum(0, 1 - np.abs(x)), color="black", lw=0.6, ls=":")
    ax.plot(x, tri_cdf(x + 0.5) - tri_cdf(x - 0.5), color="black", lw=0.6, ls=":")
    ax.set_xlim(-1.6, 1.6)
    ax.set_ylim(0, 1.6)
    ax.set_xlabel("error, steps of 256 levels")
    ax.set_ylabel("density per step")
    ax.set_title("requantisation error of noise at 0.9 FS, 256 steps (aumeter -H 1)", fontsize=10)
    ax.legend(fontsize=7, loc="upper right")
    ax.grid(alpha=0.3)
    fig.tight_layout()
    save(fig, f"{out}/aumeter-histograms.png")


def plot_staircase(work, out):
    """A -60 dBFS sine requantised to 256 steps, with and without dither."""
    rate, ref = read_au(f"{work}/s60.au")
    k = int(round(3 / 997 * rate))
    t = np.arange(k) / rate * 1000
    fig, ax = plt.subplots(figsize=(8, 3))
    for name, label, colour in (("s60-tpdf", "TPDF dither (-di 1)", "tab:blue"),
                                ("s60-plain", "no dither", "tab:red")):
        x = read_au(f"{work}/{name}.au")[1][:k, 0]
        ax.plot(t, x, lw=0.8, color=colour, drawstyle="steps-post", label=label)
    ax.plot(t, ref[:k, 0], lw=1.2, color="black", label="input: 997 Hz at -60 dBFS")
    ax.set_yticks([-384, -256, -128, 0, 128, 256, 384])
    ax.set_xlabel("ms")
    ax.set_ylabel("16-bit sample value")
    ax.set_title("a sine of an eighth of a step, requantised to 256 steps (levels at odd "
                 "multiples of 128)", fontsize=10)
    ax.legend(fontsize=8, loc="upper right")
    ax.grid(alpha=0.3)
    fig.tight_layout()
    save(fig, f"{out}/ditra-staircase.png")


def plot_thdn(work, out):
    """The spectrum of a requantised sine with its harmonics marked and the
    figures of aumeter -t 1."""
    name = f"{work}/thd-q.au"
    sine = meter_json(["-t", "1", name])["sine"]["channels"][0]
    f, db = meter_csv(["-n", "16384", name])
    fig, ax = plt.subplots(figsize=(8, 3))
    ax.plot(f / 1000, db, lw=0.6, color="tab:red")
    f0 = sine["hz"]
    rate = read_au(name)[0]
    for h in range(2, 11):
        if h * f0 < rate / 2:
            ax.axvline(h * f0 / 1000, color="tab:blue", lw=0.6, ls=":")
            ax.text(h * f0 / 1000, -12, str(h), fontsize=7, ha="center", color="tab:blue")
    ax.set_xlim(0, rate / 2000)
    ax.set_ylim(-160, 0)
    ax.set_xlabel("kHz")
    ax.set_ylabel("dBFS per bin")
    ax.set_title(f"997 Hz at -1 dBFS, 256 steps, no dither: {f0:.3f} Hz, THD {sine['thd_db']:.1f} dB, "
                 f"THD+N {sine['thdn_db']:.1f} dB, SINAD {sine['sinad_db']:.1f} dB, "
                 f"ENOB {sine['enob']:.2f}", fontsize=9)
    ax.grid(alpha=0.3)
    fig.tight_layout()
    save(fig, f"{out}/aumeter-thdn.png")


def plot_loudness(work, out):
    """Momentary and short-term loudness of a speech-like file every 100 ms,
    from aumeter -l 1 -w 0.1, with its integrated loudness and range."""
    doc = meter_json(["-l", "1", "-w", "0.1", f"{work}/speechlike.au"])
    rows = [r for r in doc["timeline"]["rows"] if r["channel"] == 1]
    t = np.array([r["t_start"] + 0.1 for r in rows])
    nan = float("nan")
    momentary = np.array([r["momentary_lufs"] if r["momentary_lufs"] is not None else nan for r in rows])
    short = np.array([r["short_term_lufs"] if r["short_term_lufs"] is not None else nan for r in rows])
    loud = doc["loudness"]
    fig, ax = plt.subplots(figsize=(8, 3))
    ax.plot(t, momentary, lw=0.8, color="tab:blue", label="momentary (400 ms)")
    ax.plot(t, short, lw=1.4, color="tab:orange", label="short-term (3 s)")
    ax.axhline(loud["integrated_lufs"], color="black", lw=0.8, ls="--",
               label=f"integrated {loud['integrated_lufs']:.1f} LUFS")
    ax.set_xlim(0, t[-1])
    ax.set_ylim(-60, 0)
    ax.set_xlabel("s")
    ax.set_ylabel("LUFS")
    ax.set_title(f"loudness over time of a speech-like file (aumeter -l 1 -w 0.1): "
                 f"LRA {loud['range_lu']:.1f} LU, max momentary {loud['max_momentary_lufs']:.1f} LUFS",
                 fontsize=9)
    ax.legend(fontsize=8, loc="lower right")
    ax.grid(alpha=0.3)
    fig.tight_layout()
    save(fig, f"{out}/aumeter-loudness.png")


# The published filters of ditra -nf (coefficients c1..cN of the feedback,
# NTF 1 - sum c_k z^-k), for 44.1 kHz: Lipshitz, Vanderkooy and Wannamaker,
# "Minimally Audible Noise Shaping", JAES 39(11), 1991 (E-weighted), and
# Wannamaker, "Psychoacoustically Optimal Noise Shaping", JAES 40(7/8), 1992
# (F-weighted).
NAMED = {
    "e5": [2.033, -2.165, 1.959, -1.590, 0.6149],
    "ie9": [2.847, -4.685, 6.214, -7.184, 6.639, -5.032, 3.263, -1.632, 0.4191],
    "me9": [1.6620, -1.2630, 0.4827, -0.2913, 0.1268, -0.1124, 0.03252, -0.01265, -0.03524],
    "f3": [1.623, -0.982, 0.109],
    "f9": [2.412, -3.370, 3.937, -4.174, 3.353, -2.205, 1.281, -0.569, 0.0847],
    "f24": [2.391510, -3.284444, 3.679506, -3.635044, 2.524185, -1.146701, 0.115354, 0.513745,
            -0.749277, 0.512386, -0.188997, -0.043705, 0.149843, -0.151186, 0.076302, -0.012070,
            -0.021127, 0.025232, -0.016121, 0.004453, 0.000876, -0.001799, 0.000774, -0.000128],
}


def band_theory(coeffs, rate, lo, hi):
    """10 log10 of 3 |NTF|^2 averaged over a band (power mean), dB re
    rounding noise."""
    f = np.linspace(lo, min(hi, rate / 2), 400)
    z = np.exp(-2j * np.pi * f / rate)
    h = 1 - sum(c * z ** (k + 1) for k, c in enumerate(coeffs))
    return 10 * np.log10(3 * np.mean(np.abs(h) ** 2))


def plot_shaper_bands(work, out):
    """Third-octave bands of the TPDF-dithered error of every shaper, from
    aumeter -b 1 -q 256, against 10 log10(3 |NTF|^2) over each band."""
    rate = read_au(f"{work}/nf-ref.au")[0]
    fig, (a, b) = plt.subplots(1, 2, figsize=(9, 3.4), sharey=True)
    shapers = [("ns0.5", "-ns 0.5", [0.5]), ("ns0.9", "-ns 0.9", [0.9]), ("ns1.0", "-ns 1.0", [1.0])]
    shapers += [(f"nf-{n}", f"-nf {n}", c) for n, c in NAMED.items()]
    colours = ["tab:blue", "tab:green", "tab:red", "tab:purple", "tab:brown", "tab:pink",
               "tab:olive", "tab:cyan", "tab:orange"]
    for i, (name, label, coeffs) in enumerate(shapers):
        doc = meter_json(["-b", "1", "-q", "256", "-r", f"{work}/nf-ref.au", f"{work}/{name}.au"])
        bands = doc["stats"][0]["bands"]
        hz = np.array([x["hz"] for x in bands])
        db = np.array([x["re_rounding_db"] for x in bands])
        ax = a if i < 3 else b
        ax.semilogx(hz, db, marker="o", ms=2.5, lw=1.0, color=colours[i], label=label)
        edges = [(x * 10 ** -0.05, x * 10 ** 0.05) for x in hz]
        theory = [band_theory(coeffs, rate, lo, hi) for lo, hi in edges]
        ax.semilogx(hz, theory, lw=0.6, ls=":", color="black")
    for ax, title in ((a, "first order, -ns f"), (b, "published filters, -nf (for 44.1 kHz)")):
        ax.set_xlim(20, rate / 2)
        ax.set_xlabel("Hz (third-octave bands)")
        ax.set_title(title, fontsize=9)
        ax.legend(fontsize=7, loc="upper left", ncol=2)
        ax.grid(alpha=0.3, which="both")
    a.set_ylim(-60, 40)
    a.set_ylabel("dB re rounding noise")
    fig.suptitle("TPDF-dithered requantisation error at 256 steps, 44.1 kHz "
                 r"(dotted: $10\log_{10}(3\,|NTF|^2)$ over each band)", fontsize=10)
    fig.tight_layout()
    save(fig, f"{out}/ditra-shaper-bands.png")


def main():
    global AUMETER
    work, out, AUMETER = sys.argv[1], sys.argv[2], sys.argv[3]
    plot_waveforms(work, out)
    plot_ditra(work, out)
    plot_histograms(work, out)
    plot_staircase(work, out)
    plot_thdn(work, out)
    plot_loudness(work, out)
    plot_shaper_bands(work, out)


if __name__ == "__main__":
    main()
