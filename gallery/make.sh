#!/usr/bin/env bash
# Regenerates the gallery pictures (gallery/*.png) from the suite's own
# output: sigmak renders the example waveforms and the test signals, ditra
# requantises them, aumeter measures the spectra, the requantisation-noise
# spectra, the error histograms and the sine figures, gallery/plot.py draws
# them with Debian's matplotlib, and SoX draws the spectrogram of the lab
# test-tone sequence. The same tools give the same pictures byte for byte.
#
#   gallery/make.sh [bin-folder [out-folder]]
#                       (defaults: build/release/bin, gallery/)
#
# Needs: apt-get install python3-matplotlib sox
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$top/build/release/bin}
out=${2:-$top/gallery}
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

# Error histograms: noise at 0.9 of full scale rounded to 256 steps, plain
# and with TPDF dither.
"$bin/sigmak" -s 48000 -o "$work/h-ref.au" "n 0 10 0.9 0.9"
"$bin/ditra" -q 256 -o "$work/h-plain.au" "$work/h-ref.au"
"$bin/ditra" -q 256 -di 1 -o "$work/h-tpdf.au" "$work/h-ref.au"
"$bin/ditra" -q 256 -dt rpdf -o "$work/h-rpdf.au" "$work/h-ref.au"
"$bin/ditra" -q 256 -dt hp -o "$work/h-hp.au" "$work/h-ref.au"
# Every shaper with TPDF dither at 44.1 kHz, on noise at a quarter of full
# scale (room for the shaped noise).
"$bin/sigmak" -s 44100 -o "$work/nf-ref.au" "n 0 10 0.25 0.25"
for f in 0.5 0.9 1.0; do
  "$bin/ditra" -q 256 -di 1 -ns "$f" -o "$work/ns$f.au" "$work/nf-ref.au"
done
for name in e5 ie9 me9 f3 f9 f24; do
  "$bin/ditra" -q 256 -di 1 -nf "$name" -o "$work/nf-$name.au" "$work/nf-ref.au"
done
# The staircase: 997 Hz at -60 dBFS (0.001 of full scale) at 256 steps.
"$bin/sigmak" -s 48000 -o "$work/s60.au" "s 0 1 997 997 0 0.001 0.001"
"$bin/ditra" -q 256 -o "$work/s60-plain.au" "$work/s60.au"
"$bin/ditra" -q 256 -di 1 -o "$work/s60-tpdf.au" "$work/s60.au"
# THD+N: 997 Hz at -1 dBFS rounded to 256 steps.
"$bin/sigmak" -s 48000 -o "$work/thd.au" "s 0 4 997 997 0 0.891251 0.891251"
"$bin/ditra" -q 256 -o "$work/thd-q.au" "$work/thd.au"

# Speech-like: 12 s of noise syllables of 0.1 to 0.3 s at varied levels,
# in phrases with pauses between them.
syllables=()
t=0.2
for i in $(seq 0 35); do
  len=$(awk -v i="$i" 'BEGIN { printf "%.2f", 0.1 + (i * 7 % 5) * 0.05 }')
  amp=$(awk -v i="$i" 'BEGIN { printf "%.3f", 0.05 + (i * 11 % 7) * 0.03 + (int(i / 12) == 1) * 0.1 }')
  syllables+=("n $t $len $amp $amp")
  t=$(awk -v t="$t" -v l="$len" -v i="$i" 'BEGIN { printf "%.2f", t + l + 0.05 + (i % 6 == 5) * 0.6 }')
done
"$bin/sigmak" -s 48000 -td 12 -o "$work/speechlike.au" "${syllables[@]}"

"$python" "$top/gallery/plot.py" "$work" "$out" "$bin/aumeter"

# The lab sequence of examples/labtone.gen as a spectrogram.
"$bin/sigmak" -g "$top/examples/labtone" -o "$work/labtone.au"
sox "$work/labtone.au" -n spectrogram -x 560 -y 180 -z 100 \
  -t "labtone: 1 kHz at -20 dBFS, 20 Hz to 20 kHz sweep, silence" \
  -c "sigmak output, SoX spectrogram" -o "$out/labtone-sonogram.png"
ls -l "$out"/*.png
