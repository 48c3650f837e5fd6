#!/bin/sh
# Generation speed of sigmak against the equivalent SoX synth command (-D: no
# dither), 600 s at 48000 Hz on two channels written as 16-bit AU files, and
# sigmak's peak resident memory for 1 s and 600 s. Each timing is the best of
# three runs. Prints one table.
# Usage: bench/sigmak.sh [path/to/sigmak] [work dir]
set -eu
SIGMAK=${1:-build/release/bin/sigmak}
WORK=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/sigmak_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }
command -v sox >/dev/null || { echo "needs sox" >&2; exit 1; }

RATE=48000
SECS=600

now() { date +%s.%N; }
# best name command...: prints the best wall time of three runs and the peak
# RSS in KiB of the last one, or FAILED when a run fails.
best() {
  name=$1; shift
  b=""
  for i in 1 2 3; do
    start=$(now)
    if ! /usr/bin/time -v -o "$WORK/$name.time" "$@" 2>"$WORK/$name.err" >/dev/null; then
      # A failed run is no timing: the caller stops on this word.
      echo "$name failed: $*" >&2
      cat "$WORK/$name.err" >&2
      echo FAILED
      return
    fi
    end=$(now)
    s=$(echo "$end - $start" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$s < $b" | bc -l)" = 1 ]; then b=$s; fi
    rm -f "$WORK/out.au"
  done
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/$name.time")
  echo "$b $rss"
}

SIG="$SIGMAK -s $RATE -c 2 -o $WORK/out.au"
SOX="sox -D -n -r $RATE -c 2 -b 16 -e signed-integer $WORK/out.au synth $SECS"

ROWS=""
# row label required lines...: sigmak with the lines against SoX synth $SOXARGS.
row() {
  label=$1; need=$2; shift 2
  # shellcheck disable=SC2086
  set -- $(best sigmak $SIG "$@")
  [ "$1" != FAILED ] || exit 1
  ss=$1; srss=$2
  # shellcheck disable=SC2086
  set -- $(best sox $SOX $SOXARGS)
  [ "$1" != FAILED ] || exit 1
  ROWS="$ROWS$label|$ss|$1|$need|$srss
"
}

SOXARGS="sine 1000 sine 1500"
row "two sines (1 per channel)" 1.5 "s 0 $SECS 1000 1000 0 1 1 0 0" "s 0 $SECS 1500 1500 0 0 0 1 1"
SOXARGS="sine 100:8000"
row "sweep 100 Hz to 8 kHz" 1.5 "s 0 $SECS 100 8000 0 1 1 1 1"
SOXARGS="sawtooth 440"
row "rising saw 440 Hz" 1.5 "u 0 $SECS 440 440 0 1 1 1 1"
SOXARGS="whitenoise"
row "white noise (1 per channel)" 1.5 "n 0 $SECS 1 1 0 0" "n 0 $SECS 0 0 1 1"

set -- $(best short "$SIGMAK" -s $RATE -c 2 -o "$WORK/out.au" "s 0 1 1000 1000 0 1 1 0 0" "s 0 1 1500 1500 0 0 0 1 1")
[ "$1" != FAILED ] || exit 1
RSS1=$2

printf '%s' "$ROWS" | awk -F'|' -v secs=$SECS -v rate=$RATE -v rss1="$RSS1" '
BEGIN {
  printf "%d s at %d Hz, 2 channels, 16-bit AU (best of 3)\n", secs, rate
  printf "%-28s %9s %9s %7s %9s %13s\n", "signal", "sigmak s", "sox s", "ratio", "required", "peak RSS KiB"
}
{
  ratio = $3 / $2
  ok = ratio >= $4 ? "ok" : "SLOW"
  printf "%-28s %9.3f %9.3f %6.2fx %8.1fx %13d  %s\n", $1, $2, $3, ratio, $4, $5, ok
  if ($5 > maxrss) maxrss = $5
  if (NR == 1) rss600 = $5
}
END {
  d = rss600 - rss1
  printf "%-28s %9s %9s %7s %9s %13d  %s\n", "two sines, 1 s", "", "", "", "", rss1,
         (rss1 < 6144 && maxrss < 6144) ? "ok (< 6 MiB)" : "OVER 6 MiB"
  printf "peak RSS 600 s minus 1 s: %d KiB\n", d
}'
