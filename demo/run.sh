#!/usr/bin/env bash
# Demo of the suite: rifcat converts a WAV file made on the spot, sigmak
# generates a test signal, ditra requantises it to 8 bits with TPDF dither,
# aumeter measures the requantisation error.
# Runs from the release build; everything goes to a temporary folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$top/build/release/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

le32() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))\\$(printf %03o $(($1 >> 24 & 255)))"; }
le16() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))"; }

echo "== rifcat: a 4-sample stereo WAV (8000 Hz) to an AU stream"
{
  printf 'RIFF'; le32 44; printf 'WAVEfmt '; le32 16
  le16 1; le16 2; le32 8000; le32 32000; le16 4; le16 16
  printf 'data'; le32 8
  le16 1; le16 65535; le16 256; le16 32767   # samples 1, -1, 256, 32767
} > small.wav
"$bin/rifcat" small.wav > small.au
od -A d -t x1 small.au

echo
echo "== sigmak: 1 s of a 440 Hz sine at half full scale, 48000 Hz, stereo"
"$bin/sigmak" -s 48000 -c 2 -td 1 -o tone.au "s 0 1 440 440 0 0.5 0.5 0.5 0.5"
echo "tone.au: $(stat -c %s tone.au) bytes (28-byte header + 48000 frames x 4 bytes)"

echo
echo "== ditra: requantised to 256 steps with TPDF dither and noise shaping 0.9"
"$bin/ditra" -q 256 -di 1 -ns 0.9 -d 2 tone.au
echo "tone_q.au: $(stat -c %s tone_q.au) bytes"

echo
echo "== aumeter: the requantisation error of tone_q.au against tone.au"
"$bin/aumeter" -r tone.au -q 256 tone_q.au

echo
echo "== the same pipeline through pipes gives the same samples"
"$bin/sigmak" -s 48000 -c 2 -td 1 -o - "s 0 1 440 440 0 0.5 0.5 0.5 0.5" |
  "$bin/ditra" -q 256 -di 1 -ns 0.9 > piped.au
cmp <(tail -c +29 tone_q.au) <(tail -c +29 piped.au) && echo "sample data identical"
if command -v sox >/dev/null; then
  echo
  echo "== SoX's view of the result"
  soxi tone_q.au
  sox tone_q.au -n stat 2>&1 | head -n 8
fi
