#!/bin/sh
# Throughput and memory of rifcat on a 1 GiB stereo 16-bit WAV file, in one
# run, against dd with the same byte swap (dd bs=1M conv=swab) and against
# SoX's own WAV-to-AU conversion, and rifcat on the same file with the data
# size 0xFFFFFFFF (length unknown, copied to the end of the input); then peak
# resident memory of rifcat on a 1 MiB input for comparison, and rifcat's
# copy pattern in 2 KiB stdio calls against one 8 KiB call per piece. Prints
# one table.
# Usage: bench/rifcat.sh [path/to/rifcat] [work dir]
# The work dir (default /dev/shm when writable, else $TMPDIR or /tmp) needs
# 3 GiB; on tmpfs the figures show the programs' cost more than the disk's.
set -eu
RIFCAT=${1:-build/release/bin/rifcat}
[ -x "$RIFCAT" ] || { echo "no rifcat binary at $RIFCAT" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
command -v sox >/dev/null || { echo "needs sox (apt-get install sox)" >&2; exit 1; }
BASE=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && BASE=/dev/shm
WORK=$(mktemp -d "${2:-$BASE}/rifcat_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM

# le32 N: four little-endian bytes of N as printf escapes.
le32() {
  printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) \
    $(($1 >> 16 & 255)) $(($1 >> 24 & 255))
}
# makewav FILE DATABYTES: stereo 44100 Hz 16-bit PCM, random sample data.
makewav() {
  printf "RIFF$(le32 $(($2 + 36)))WAVEfmt $(le32 16)\\001\\000\\002\\000$(le32 44100)$(le32 176400)\\004\\000\\020\\000data$(le32 "$2")" >"$1"
  head -c "$2" /dev/urandom >>"$1"
}

BIG=$WORK/big.wav
SMALL=$WORK/small.wav
makewav "$BIG" 1073741824
makewav "$SMALL" 1048576
SIZE=$(stat -c %s "$BIG")

now() { date +%s.%N; }
# measure NAME OUTPUT COMMAND...: runs COMMAND three times with standard
# output to OUTPUT and prints the best wall seconds and the largest peak RSS
# in KiB (FAILED when a run fails). The output of the last run is kept.
measure() {
  name=$1 out=$2; shift 2
  best= rssmax=0
  for run in 1 2 3; do
    rm -f "$out"
    sync
    start=$(now)
    if ! /usr/bin/time -v -o "$WORK/$name.time" "$@" >"$out" 2>"$WORK/$name.err"; then
      # A failed run is no timing: the caller stops on this word.
      echo "$name failed: $*" >&2
      cat "$WORK/$name.err" >&2
      echo FAILED
      return
    fi
    end=$(now)
    secs=$(echo "$end - $start" | bc -l)
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/$name.time")
    if [ -z "$best" ] || [ "$(echo "$secs < $best" | bc -l)" = 1 ]; then best=$secs; fi
    [ "$rss" -gt "$rssmax" ] && rssmax=$rss
  done
  echo "$best $rssmax"
}
# auheader FILE: the header size word of an AU file.
auheader() { od -An -tu1 -j4 -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }'; }

set -- $(measure rifcat "$WORK/rifcat.au" "$RIFCAT" "$BIG"); [ "$1" != FAILED ] || exit 1; RC_S=$1; RC_RSS=$2
set -- $(measure dd "$WORK/dd.log" dd if="$BIG" of="$WORK/dd.out" bs=1M conv=swab); [ "$1" != FAILED ] || exit 1; DD_S=$1; DD_RSS=$2
# dd swapped the WAV header too; the sample data start at byte 44 of both.
if cmp -s "$WORK/dd.out" "$WORK/rifcat.au" 44 28; then RC_SAME=yes; else RC_SAME=NO; fi
# setsize HEX: the data size field of the big file (bytes 40 to 43).
setsize() { printf "$1" | dd of="$BIG" bs=1 seek=40 count=4 conv=notrunc 2>/dev/null; }
setsize '\377\377\377\377'
set -- $(measure unknown "$WORK/unknown.au" "$RIFCAT" "$BIG"); [ "$1" != FAILED ] || exit 1; UK_S=$1
if cmp -s "$WORK/dd.out" "$WORK/unknown.au" 44 28 &&
   [ "$(stat -c %s "$WORK/unknown.au")" = $((SIZE - 16)) ]; then UK_SAME=yes; else UK_SAME=NO; fi
setsize "$(le32 1073741824)"
rm -f "$WORK/dd.out" "$WORK/unknown.au"
set -- $(measure sox "$WORK/sox.log" sox "$BIG" "$WORK/sox.au"); [ "$1" != FAILED ] || exit 1; SX_S=$1; SX_RSS=$2
if cmp -s "$WORK/sox.au" "$WORK/rifcat.au" "$(auheader "$WORK/sox.au")" 28; then SX_SAME=yes; else SX_SAME=NO; fi
rm -f "$WORK/sox.au" "$WORK/rifcat.au"
set -- $(measure small "$WORK/small.au" "$RIFCAT" "$SMALL"); [ "$1" != FAILED ] || exit 1; SM_RSS=$2
# rifcat moves each 8192-byte piece through stdio in 2 KiB calls: the same
# copy in one call per piece, by stdio_patterns (built beside rifcat), shows
# what that is worth.
PATTERNS=$(dirname "$RIFCAT")/stdio_patterns
CALL2K_S= CALL8K_S=
if [ -x "$PATTERNS" ]; then
  set -- $(measure call2k "$WORK/call.log" "$PATTERNS" pieces 2048 "$BIG" "$WORK/call.au"); [ "$1" != FAILED ] || exit 1; CALL2K_S=$1
  set -- $(measure call8k "$WORK/call.log" "$PATTERNS" pieces 8192 "$BIG" "$WORK/call.au"); [ "$1" != FAILED ] || exit 1; CALL8K_S=$1
  rm -f "$WORK/call.au"
fi

awk -v size="$SIZE" -v rcs="$RC_S" -v rcr="$RC_RSS" -v dds="$DD_S" -v ddr="$DD_RSS" \
    -v uks="$UK_S" -v uksame="$UK_SAME" \
    -v sxs="$SX_S" -v sxr="$SX_RSS" -v smr="$SM_RSS" -v rcsame="$RC_SAME" -v sxsame="$SX_SAME" 'BEGIN {
  rcm = size / rcs / 1e6; ddm = size / dds / 1e6; sxm = size / sxs / 1e6; ukm = size / uks / 1e6
  printf "%-34s %11s %9s %13s\n", "WAV to AU, " size " bytes", "best of 3 s", "MB/s", "peak RSS KiB"
  printf "%-34s %11.2f %9.1f %13d\n", "rifcat file > out.au", rcs, rcm, rcr
  printf "%-34s %11.2f %9.1f %13d\n", "dd bs=1M conv=swab", dds, ddm, ddr
  printf "%-34s %11.2f %9.1f\n", "rifcat, data size 0xFFFFFFFF", uks, ukm
  printf "%-34s %11.2f %9.1f %13d\n", "sox file out.au", sxs, sxm, sxr
  printf "%-34s %11s %9s %13d\n", "rifcat on a 1 MiB input", "", "", smr
  printf "%-34s %10.1f%%  (target >= 90%%; same data as dd: %s)\n", "rifcat / dd", 100 * rcm / ddm, rcsame
  printf "%-34s %10.1f%%  (target >= 90%%; same data as dd: %s)\n", "rifcat size unknown / dd", \
    100 * ukm / ddm, uksame
  printf "%-34s %10.2fx  (target >= 2x; same data as sox: %s)\n", "rifcat / sox", rcm / sxm, sxsame
  # Peak RSS of one program varies by a few hundred KiB from run to run.
  diff = rcr > smr ? rcr - smr : smr - rcr
  printf "%-34s %+7d KiB  (target: both < 4096 KiB and the same: %s)\n", "rifcat RSS 1 GiB - 1 MiB", \
    rcr - smr, (rcr < 4096 && smr < 4096 && diff <= 512) ? "yes" : "NO"
}'
if [ -n "$CALL2K_S" ]; then
  awk -v size="$SIZE" -v a="$CALL2K_S" -v b="$CALL8K_S" 'BEGIN {
    printf "%-34s %11.2f %9.1f\n", "pieces in 2 KiB stdio calls", a, size / a / 1e6
    printf "%-34s %11.2f %9.1f\n", "pieces in one 8 KiB call", b, size / b / 1e6
    printf "%-34s %10.2fx  (rifcat keeps the 2 KiB calls while this is above 1)\n", \
      "8 KiB calls / 2 KiB calls, time", b / a
  }'
fi
