#!/bin/sh
# Copy throughput of the audio file layer against dd on the same 1 GiB AU
# file, in one run: dd bs=1M, then audiocopy (AudioReadChannels and
# AudioWriteChannels, stereo, 9600-sample blocks). Prints one table.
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
measure() {  # name command...: prints seconds and peak RSS in KiB
  name=$1; shift
  start=$(now)
  /usr/bin/time -v -o "$WORK/$name.time" "$@" 2>"$WORK/$name.err" >/dev/null
  end=$(now)
  secs=$(echo "$end - $start" | bc -l)
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/$name.time")
  echo "$secs $rss"
}

sync
set -- $(measure dd dd if="$IN" of="$WORK/dd.au" bs=1M); DD_S=$1; DD_RSS=$2
rm -f "$WORK/dd.au"
sync  # each copy starts without the other's dirty pages being written back
set -- $(measure audiocopy "$AUDIOCOPY" "$IN" "$WORK/copy.au"); AC_S=$1; AC_RSS=$2
if cmp -s "$IN" "$WORK/copy.au"; then SAME=yes; else SAME=NO; fi

awk -v size="$SIZE" -v dds="$DD_S" -v ddr="$DD_RSS" -v acs="$AC_S" -v acr="$AC_RSS" -v same="$SAME" 'BEGIN {
  ddm = size / dds / 1e6; acm = size / acs / 1e6
  printf "%-22s %10s %10s %12s\n", "copy of " size " bytes", "seconds", "MB/s", "peak RSS KiB"
  printf "%-22s %10.2f %10.1f %12d\n", "dd bs=1M", dds, ddm, ddr
  printf "%-22s %10.2f %10.1f %12d\n", "audiocopy", acs, acm, acr
  printf "%-22s %10.1f%%   (required >= 40%%; output identical: %s)\n", "ratio audiocopy/dd", 100 * acm / ddm, same
}'
