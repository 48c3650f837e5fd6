#!/bin/sh
# Copy throughput of the audio file layer against dd on the same 1 GiB AU
# file, in one run: dd bs=1M, then audiocopy (AudioReadChannels and
# AudioWriteChannels, stereo, 9600-sample blocks); then the AU stream layer's
# pooled file buffers against one allocation per file. Prints one table.
# Usage: bench/audio_copy.sh [path/to/audiocopy] [work dir]
set -eu
AUDIOCOPY=${1:-build/release/bin/audiocopy}
WORK=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/audio_copy.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }

BYTES=1073741824
IN=$WORK/in.au
# 28-byte AU header: stereo, 44100 Hz, 16-bit linear, data size 1 GiB.
printf '.snd\000\000\000\034\100\000\000\000\000\000\000\003\000\000\254\104\000\000\000\002\000\000\000\000' >"$IN"
head -c $BYTES /dev/urandom >>"$IN"
SIZE=$(stat -c %s "$IN")

now() { date +%s.%N; }
measure() {  # name command...: prints seconds and peak RSS in KiB, or FAILED
  name=$1; shift
  start=$(now)
  if ! /usr/bin/time -v -o "$WORK/$name.time" "$@" 2>"$WORK/$name.err" >/dev/null; then
    # A failed run is no timing: the caller stops on this word.
    echo "$name failed: $*" >&2
    cat "$WORK/$name.err" >&2
    echo FAILED
    return
  fi
  end=$(now)
  secs=$(echo "$end - $start" | bc -l)
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/$name.time")
  echo "$secs $rss"
}

sync
set -- $(measure dd dd if="$IN" of="$WORK/dd.au" bs=1M); [ "$1" != FAILED ] || exit 1; DD_S=$1; DD_RSS=$2
rm -f "$WORK/dd.au"
sync  # each copy starts without the other's dirty pages being written back
set -- $(measure audiocopy "$AUDIOCOPY" "$IN" "$WORK/copy.au"); [ "$1" != FAILED ] || exit 1; AC_S=$1; AC_RSS=$2
if cmp -s "$IN" "$WORK/copy.au"; then SAME=yes; else SAME=NO; fi

# The AU stream layer gives the named files a program keeps open two fixed
# 256 KiB stdio buffers: stdio_patterns (built beside audiocopy) opens,
# copies and closes a 6 s stereo file 2000 times with such buffers and with
# one allocation per file, to show what the pool is worth.
PATTERNS=$(dirname "$AUDIOCOPY")/stdio_patterns
FILES=2000
SMALL=$WORK/small.au
printf '.snd\000\000\000\034\377\377\377\377\000\000\000\003\000\000\273\200\000\000\000\002\000\000\000\000' >"$SMALL"
head -c 1152000 /dev/urandom >>"$SMALL"
POOL_S= ALLOC_S=
if [ -x "$PATTERNS" ]; then
  best() {  # best wall seconds of three runs of a command, or FAILED
    b=
    for run in 1 2 3; do
      start=$(now)
      if ! "$@" >/dev/null 2>&1; then
        echo "failed: $*" >&2
        echo FAILED
        return
      fi
      end=$(now)
      s=$(echo "$end - $start" | bc -l)
      if [ -z "$b" ] || [ "$(echo "$s < $b" | bc -l)" = 1 ]; then b=$s; fi
    done
    echo "$b"
  }
  POOL_S=$(best "$PATTERNS" files pooled $FILES "$SMALL" "$WORK/small_out.au")
  ALLOC_S=$(best "$PATTERNS" files alloc $FILES "$SMALL" "$WORK/small_out.au")
  [ "$POOL_S" != FAILED ] && [ "$ALLOC_S" != FAILED ] || exit 1
fi

awk -v size="$SIZE" -v dds="$DD_S" -v ddr="$DD_RSS" -v acs="$AC_S" -v acr="$AC_RSS" -v same="$SAME" 'BEGIN {
  ddm = size / dds / 1e6; acm = size / acs / 1e6
  printf "%-22s %10s %10s %12s\n", "copy of " size " bytes", "seconds", "MB/s", "peak RSS KiB"
  printf "%-22s %10.2f %10.1f %12d\n", "dd bs=1M", dds, ddm, ddr
  printf "%-22s %10.2f %10.1f %12d\n", "audiocopy", acs, acm, acr
  printf "%-22s %10.1f%%   (required >= 40%%; output identical: %s)\n", "ratio audiocopy/dd", 100 * acm / ddm, same
}'
if [ -n "$POOL_S" ]; then
  awk -v n="$FILES" -v p="$POOL_S" -v a="$ALLOC_S" 'BEGIN {
    printf "%-22s %10.2f   (%d files of 6 s stereo opened, copied, closed)\n", "pooled file buffers", p, n
    printf "%-22s %10.2f\n", "a buffer per file", a
    printf "%-22s %10.2fx  (the layer keeps the pool while this is above 1)\n", "per file / pooled", a / p
  }'
fi
