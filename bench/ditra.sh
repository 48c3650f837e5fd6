#!/bin/sh
# Throughput and memory of ditra on a 600 s stereo 48000 Hz AU file, in one
# run, against dd bs=1M copying the same file and against SoX's TPDF and
# noise-shaped dither to 8 bits; on a 600 s stereo 44100 Hz file its
# published F-weighted shapers against SoX's fixed shapers (its 9-tap
# F-weighted one, and the fastest of all of them); then peak resident memory
# on a 6 s file and through a pipe, to show it does not grow with the input. Each timing is the
# best of RUNS runs. When the audio layer's copy benchmark (audiocopy) sits
# next to ditra, its plain copy of the file is shown too: the bound that the
# audio file layer sets. Prints one table.
# Usage: bench/ditra.sh [path/to/ditra] [work dir]   (RUNS=3 by default)
set -eu
DITRA=${1:-build/release/bin/ditra}
RUNS=${RUNS:-3}
[ -x "$DITRA" ] || { echo "no ditra binary at $DITRA" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
command -v sox >/dev/null || { echo "needs sox (apt-get install sox)" >&2; exit 1; }
WORK=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/ditra_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM

BIG=$WORK/big.au
CD=$WORK/cd.au
SMALL=$WORK/small.au
sox -n -r 48000 -c 2 -b 16 "$BIG" synth 600 sine 440 sine 1000 gain -1
sox -n -r 44100 -c 2 -b 16 "$CD" synth 600 sine 440 sine 1000 gain -1
sox -n -r 48000 -c 2 -b 16 "$SMALL" synth 6 sine 440 sine 1000 gain -1
SIZE=$(stat -c %s "$BIG")
CDSIZE=$(stat -c %s "$CD")
SMALLSIZE=$(stat -c %s "$SMALL")

. "$(dirname "$0")/measure.sh"

: >"$WORK/results"
measure dd dd if="$BIG" of="$WORK/dd.au" bs=1M
measure ditra_default "$DITRA" "$BIG" -o "$WORK/q.au"
AUDIOCOPY=$(dirname "$DITRA")/audiocopy
if [ -x "$AUDIOCOPY" ]; then
  measure audiocopy "$AUDIOCOPY" "$BIG" "$WORK/c.au"
fi
measure ditra_tpdf "$DITRA" -q 256 -di 1 "$BIG" -o "$WORK/q.au"
measure sox_tpdf sox "$BIG" -b 16 "$WORK/s.au" dither -p 8
measure ditra_shaped "$DITRA" -q 256 -di 1 -ns 0.9 "$BIG" -o "$WORK/q.au"
measure sox_shaped sox "$BIG" -b 16 "$WORK/s.au" dither -s -p 8
measure ditra_f9 "$DITRA" -q 256 -dt tpdf -nf f9 "$CD" -o "$WORK/q.au"
measure ditra_f24 "$DITRA" -q 256 -dt tpdf -nf f24 "$CD" -o "$WORK/q.au"
SOXFILTERS="lipshitz f-weighted modified-e-weighted improved-e-weighted gesemann shibata low-shibata high-shibata"
for f in $SOXFILTERS; do
  measure "sox_f_$f" sox "$CD" -b 16 "$WORK/s.au" dither -f "$f" -p 8
done
measure ditra_small "$DITRA" -q 256 -di 1 -ns 0.9 "$SMALL" -o "$WORK/q.au"
measure ditra_pipe sh -c "cat '$BIG' | '$DITRA' -q 256 -di 1 -ns 0.9"

awk -v size="$SIZE" -v cdsize="$CDSIZE" -v smallsize="$SMALLSIZE" -v soxfilters="$SOXFILTERS" '
  { secs[$1] = $2; rss[$1] = $3 }
  END {
    printf "ditra on a 600 s stereo 48000 Hz AU file (%d bytes)\n", size
    printf "%-44s %9s %9s %12s  %s\n", "run", "seconds", "MB/s", "peak RSS KiB", "requirement"
    row("dd bs=1M (copy)", "dd", "")
    row("ditra (defaults)", "ditra_default",
        sprintf(">= 40%% of dd: %.0f%% %s", 100 * secs["dd"] / secs["ditra_default"],
                ok(secs["ditra_default"] <= secs["dd"] / 0.4)))
    if ("audiocopy" in secs) row("audio file layer copy (audiocopy)", "audiocopy", "")
    row("ditra -q 256 -di 1", "ditra_tpdf",
        sprintf(">= SoX dither -p 8: x%.2f %s", secs["sox_tpdf"] / secs["ditra_tpdf"],
                ok(secs["ditra_tpdf"] <= secs["sox_tpdf"])))
    row("sox -b 16 dither -p 8", "sox_tpdf", "")
    row("ditra -q 256 -di 1 -ns 0.9", "ditra_shaped",
        sprintf(">= 2x SoX dither -s -p 8: x%.2f %s", secs["sox_shaped"] / secs["ditra_shaped"],
                ok(2 * secs["ditra_shaped"] <= secs["sox_shaped"])))
    row("sox -b 16 dither -s -p 8", "sox_shaped", "")
    printf "600 s stereo 44100 Hz AU file (%d bytes)\n", cdsize
    row("ditra -q 256 -dt tpdf -nf f9", "ditra_f9",
        sprintf(">= 2x SoX dither -f f-weighted: x%.2f %s", secs["sox_f_f-weighted"] / secs["ditra_f9"],
                ok(2 * secs["ditra_f9"] <= secs["sox_f_f-weighted"])))
    n = split(soxfilters, filters, " ")
    fastest = "sox_f_" filters[1]
    for (i = 1; i <= n; i++) if (secs["sox_f_" filters[i]] < secs[fastest]) fastest = "sox_f_" filters[i]
    row("ditra -q 256 -dt tpdf -nf f24", "ditra_f24",
        sprintf(">= 1x the fastest SoX shaper (%s): x%.2f %s", substr(fastest, 7),
                secs[fastest] / secs["ditra_f24"], ok(secs["ditra_f24"] <= secs[fastest])))
    for (i = 1; i <= n; i++) row("sox -b 16 dither -f " filters[i] " -p 8", "sox_f_" filters[i], "")
    row("ditra -ns 0.9 ..., 6 s file", "ditra_small", "")
    row("ditra -ns 0.9 ..., 600 s via pipe", "ditra_pipe", "")
    m = rss["ditra_default"]
    for (k in rss) if (k ~ /^ditra/ && rss[k] > m) m = rss[k]
    printf "peak RSS of ditra: at most %d KiB %s (< 8 MiB); 6 s file %d KiB, 600 s %d KiB\n",
           m, ok(m < 8192), rss["ditra_small"], rss["ditra_shaped"]
  }
  function ok(c) { return c ? "ok" : "MISSED" }
  function row(label, key, req) {
    bytes = key == "ditra_small" ? smallsize : key ~ /^(ditra_f|sox_f_)/ ? cdsize : size
    printf "%-44s %9.3f %9.1f %12d  %s\n", label, secs[key], bytes / secs[key] / 1e6, rss[key], req
  }' "$WORK/results"
