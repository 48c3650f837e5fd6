#!/usr/bin/env bash
# Regenerates the gallery pictures (gallery/*.png) from the suite's own
# output: sigmak renders the example waveforms and the test signal, ditra
# requantises it, aumeter measures the spectra and the requantisation-noise
# spectra, gallery/plot.py draws them with Debian's matplotlib, and SoX
# draws the spectrogram of the lab test-tone sequence.
#
#   gallery/make.sh [bin-folder]      (default: build/release/bin)
#
# Needs: apt-get install python3-matplotlib sox
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$top/build/release/bin}
python=/usr/bin/python3

for prog in sigmak ditra aumeter; do
  if [ ! -x "$bin/$prog" ]; then
    echo "make.sh: $bin/$prog not found; build first: cmake --preset release && cmake --build --preset release" >&2
    exit 1
  fi
done
if ! "$python" -c 'import matplotlib, numpy' 2>/dev/null; then
  echo "make.sh: needs Debian's matplotlib: apt-get install python3-matplotlib" >&2
  exit 1
fi

if ! command -v sox >/dev/null; then
  echo "make.sh: needs SoX: apt-get install sox" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One second of each waveform, as the examples make them (48 kHz mono).
for wave in sine saw triangle square pulse; do
  "$bin/sigmak" -g "$top/examples/$wave" -o "$work/$wave.au"
done
"$bin/sigmak" -s 48000 -o "$work/noise.au" "n 0 1 0.5 0.5"

# Requantisation noise: a low-level 997 Hz sine (0.02 of full scale, about
# 2.6 steps of an 8-bit quantiser) requantised to 256 steps.
"$bin/sigmak" -s 48000 -o "$work/low.au" "s 0 8 997 997 0 0.02 0.02"
"$bin/ditra" -q 256 -o "$work/q-plain.au" "$work/low.au"
"$bin/ditra" -q 256 -di 1 -o "$work/q-tpdf.au" "$work/low.au"
for ns in 0.5 0.9 1.0; do
  "$bin/ditra" -q 256 -di 1 -ns "$ns" -o "$work/q-ns$ns.au" "$work/low.au"
done

"$python" "$top/gallery/plot.py" "$work" "$top/gallery" "$bin/aumeter"

# The lab sequence of examples/labtone.gen as a spectrogram.
"$bin/sigmak" -g "$top/examples/labtone" -o "$work/labtone.au"
sox "$work/labtone.au" -n spectrogram -x 560 -y 180 -z 100 \
  -t "labtone: 1 kHz at -20 dBFS, 20 Hz to 20 kHz sweep, silence" \
  -c "sigmak output, SoX spectrogram" -o "$top/gallery/labtone-sonogram.png"
ls -l "$top"/gallery/*.png
