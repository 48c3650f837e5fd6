"""Draws the gallery pictures from the AU files that make.sh produced.

plot.py WORK OUT AUMETER: reads WORK/<wave>.au (sine saw triangle square
pulse noise) and the requantised files WORK/q-*.au with their input
WORK/low.au, and writes small palette PNGs into OUT. Every spectrum is the
CSV output of the suite's own meter (AUMETER -of csv): a Welch average of
Hann-windowed FFTs, per bin in dBFS or, for the requantisation error, in dB
re the rounding noise of 256 steps.
"""
import io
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


def meter_csv(args):
    """Runs aumeter -of csv with args; returns (hz, values of channel 1)."""
    out = subprocess.run([AUMETER, "-of", "csv"] + args, check=True, capture_output=True, text=True).stdout
    table = np.genfromtxt(io.StringIO(out), delimiter=",", skip_header=1)  # empty fields: -inf
    return table[:, 0], np.nan_to_num(table[:, 1], nan=-300.0)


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
    ("pulse", "pulse, 100 Hz", 3 / 100.0),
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
        b.plot(f / 1000, db, lw=0.6, color="tab:red")
        b.set_xlim(0, rate / 2000)
        b.set_ylim(-160, 0)
        b.set_xlabel("kHz")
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


def main():
    global AUMETER
    work, out, AUMETER = sys.argv[1], sys.argv[2], sys.argv[3]
    plot_waveforms(work, out)
    plot_ditra(work, out)


if __name__ == "__main__":
    main()
