#!/bin/sh
# Speed and memory of aumeter on a 600 s stereo 48000 Hz AU file (two sines
# and noise from sigmak, requantised to 8 bits with TPDF dither by ditra):
# the statistics against SoX's stats effect, the error against the
# reference with third-octave bands against SoX's stats alone, and peak
# resident memory for 1 s and 600 s inputs and through a pipe, to show it
# does not grow with the input; the analyses -l (loudness, true peak)
# against FFmpeg's ebur128 with its true peak, -t (sine analysis) against
# FFmpeg's astats, -H and -w, each with its memory for 1 s and 600 s. Each
# timing is the best of RUNS runs.
# Prints one table.
# Usage: bench/aumeter.sh [bin folder] [work dir]   (RUNS=5 by default)
set -eu
BIN=${1:-build/release/bin}
RUNS=${RUNS:-5}
for prog in aumeter sigmak ditra; do
  [ -x "$BIN/$prog" ] || { echo "no $prog binary in $BIN" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
command -v sox >/dev/null || { echo "needs sox (apt-get install sox)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "needs ffmpeg (apt-get install ffmpeg)" >&2; exit 1; }
WORK=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/aumeter_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM

signal() {  # seconds file
  "$BIN/sigmak" -s 48000 -c 2 -td "$1" -o "$2" \
    "s 0 $1 440 440 0 0.4 0.4 0.2 0.2" "s 0 $1 1000 1000 0 0.2 0.2 0.4 0.4" "n 0 $1 0.1 0.1 0.1 0.1"
}
signal 600 "$WORK/big.au"
signal 1 "$WORK/small.au"
"$BIN/ditra" -q 256 -di 1 -o "$WORK/bigq.au" "$WORK/big.au"
"$BIN/ditra" -q 256 -di 1 -o "$WORK/smallq.au" "$WORK/small.au"
SIZE=$(stat -c %s "$WORK/big.au")

. "$(dirname "$0")/measure.sh"

A=$BIN/aumeter
: >"$WORK/results"
measure sox_stats sox "$WORK/big.au" -n stats
measure stats "$A" "$WORK/big.au"
measure stats_small "$A" "$WORK/small.au"
measure error "$A" -r "$WORK/big.au" -q 256 "$WORK/bigq.au"
measure bands "$A" -r "$WORK/big.au" -q 256 -b 1 "$WORK/bigq.au"
measure bands_small "$A" -r "$WORK/small.au" -q 256 -b 1 "$WORK/smallq.au"
measure bands_n65536 "$A" -r "$WORK/big.au" -q 256 -b 1 -n 65536 "$WORK/bigq.au"
measure ffmpeg_ebur128 ffmpeg -nostats -i "$WORK/big.au" -af ebur128=peak=true -f null -
measure ffmpeg_ebur128_plain ffmpeg -nostats -i "$WORK/big.au" -af ebur128 -f null -
measure ffmpeg_astats ffmpeg -nostats -i "$WORK/big.au" -af astats -f null -
measure loudness "$A" -l 1 "$WORK/big.au"
measure loudness_small "$A" -l 1 "$WORK/small.au"
measure sine "$A" -t 1 "$WORK/big.au"
measure sine_small "$A" -t 1 "$WORK/small.au"
measure histograms "$A" -H 1 -r "$WORK/big.au" -q 256 "$WORK/bigq.au"
measure histograms_small "$A" -H 1 -r "$WORK/small.au" -q 256 "$WORK/smallq.au"
measure timeline "$A" -w 1 -r "$WORK/big.au" -of json "$WORK/bigq.au"
measure timeline_small "$A" -w 1 -r "$WORK/small.au" -of json "$WORK/smallq.au"
measure bands_pipe sh -c "cat '$WORK/bigq.au' | '$A' -r '$WORK/big.au' -q 256 -b 1 -of json -"

awk -v size="$SIZE" '
  { secs[$1] = $2; rss[$1] = $3 }
  END {
    printf "aumeter on a 600 s stereo 48000 Hz AU file (%d bytes)\n", size
    printf "%-44s %9s %12s  %s\n", "run", "seconds", "peak RSS KiB", "requirement"
    row("sox file -n stats", "sox_stats", "")
    row("aumeter file (statistics)", "stats",
        sprintf(">= 5x SoX stats: x%.2f %s", secs["sox_stats"] / secs["stats"],
                ok(5 * secs["stats"] <= secs["sox_stats"])))
    row("aumeter -r ref -q 256 file", "error",
        sprintf("x%.2f SoX stats", secs["sox_stats"] / secs["error"]))
    row("aumeter -r ref -q 256 -b 1 file", "bands",
        sprintf(">= 1.5x SoX stats: x%.2f %s", secs["sox_stats"] / secs["bands"],
                ok(1.5 * secs["bands"] <= secs["sox_stats"])))
    row("aumeter -r ref -q 256 -b 1 -n 65536 file", "bands_n65536",
        sprintf("x%.2f SoX stats", secs["sox_stats"] / secs["bands_n65536"]))
    row("aumeter -r ref -q 256 -b 1 -of json - (pipe)", "bands_pipe",
        sprintf("x%.2f SoX stats", secs["sox_stats"] / secs["bands_pipe"]))
    row("ffmpeg -af ebur128=peak=true", "ffmpeg_ebur128", "")
    row("ffmpeg -af ebur128 (no true peak)", "ffmpeg_ebur128_plain", "")
    row("aumeter -l 1 file", "loudness",
        sprintf("faster than ebur128: x%.2f, x%.2f without its true peak %s",
                secs["ffmpeg_ebur128"] / secs["loudness"],
                secs["ffmpeg_ebur128_plain"] / secs["loudness"],
                ok(secs["loudness"] < secs["ffmpeg_ebur128_plain"])))
    row("ffmpeg -af astats", "ffmpeg_astats", "")
    row("aumeter -t 1 file", "sine",
        sprintf("faster than astats: x%.2f %s", secs["ffmpeg_astats"] / secs["sine"],
                ok(secs["sine"] < secs["ffmpeg_astats"])))
    row("aumeter -H 1 -r ref -q 256 file", "histograms", "")
    row("aumeter -w 1 -r ref -of json file", "timeline", "")
    row("aumeter file, 1 s", "stats_small", "")
    row("aumeter -r ref -q 256 -b 1 file, 1 s", "bands_small", "")
    m = 0
    for (k in rss) if (k !~ /^(sox|ffmpeg)_/ && rss[k] > m) m = rss[k]
    d1 = rss["stats"] - rss["stats_small"]; if (d1 < 0) d1 = -d1
    d2 = rss["bands"] - rss["bands_small"]; if (d2 < 0) d2 = -d2
    printf "peak RSS of aumeter: at most %d KiB %s (< 16 MiB); 600 s against 1 s: %d and %d KiB apart %s (within 1 MiB)\n",
           m, ok(m < 16384), d1, d2, ok(d1 <= 1024 && d2 <= 1024)
    n = split("loudness sine histograms timeline", names, " ")
    for (i = 1; i <= n; i++) {
      d = rss[names[i]] - rss[names[i] "_small"]; if (d < 0) d = -d
      printf "peak RSS of aumeter, %s: 600 s %d KiB, 1 s %d KiB: %d KiB apart %s (within 1 MiB)\n",
             names[i], rss[names[i]], rss[names[i] "_small"], d, ok(d <= 1024)
    }
  }
  function ok(c) { return c ? "ok" : "MISSED" }
  function row(label, key, req) {
    printf "%-44s %9.3f %12d  %s\n", label, secs[key], rss[key], req
  }' "$WORK/results"
