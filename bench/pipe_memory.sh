#!/bin/sh
# Peak resident memory of ditra and rifcat fed through a pipe: a 1 GiB input
# against a 1 MiB input. Nothing depends on the input's length, so the two
# figures of each program must agree within 1 MiB. Prints one table.
# Usage: bench/pipe_memory.sh [bin folder]   (default build/release/bin)
set -eu
BIN=${1:-build/release/bin}
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

oct() { printf '\\%03o' $(($1 & 255)); }
be32() { printf "$(oct $(($1 >> 24)))$(oct $(($1 >> 16)))$(oct $(($1 >> 8)))$(oct $1)"; }
le32() { printf "$(oct $1)$(oct $(($1 >> 8)))$(oct $(($1 >> 16)))$(oct $(($1 >> 24)))"; }
# An AU stream (stereo, 48000 Hz, unknown size) of N data bytes.
au() { printf ".snd$(be32 28)$(be32 4294967295)$(be32 3)$(be32 48000)$(be32 2)$(be32 0)"; head -c "$1" /dev/zero; }
# A WAV stream (stereo, 48000 Hz) of N data bytes.
wav() {
  printf "RIFF$(le32 $(($1 + 36)))WAVEfmt $(le32 16)\\001\\000\\002\\000$(le32 48000)$(le32 192000)\\004\\000\\020\\000data$(le32 "$1")"
  head -c "$1" /dev/zero
}
# rss GENERATOR BYTES PROGRAM: peak RSS in KiB of PROGRAM reading the stream.
rss() {
  "$1" "$2" | /usr/bin/time -f %M "$3" 2>&1 >/dev/null | tail -n 1
}

printf '%-8s %14s %14s %10s\n' program "1 MiB (KiB)" "1 GiB (KiB)" "difference"
for p in ditra rifcat; do
  gen=au
  [ "$p" = rifcat ] && gen=wav
  small=$(rss $gen 1048576 "$BIN/$p")
  big=$(rss $gen 1073741824 "$BIN/$p")
  printf '%-8s %14s %14s %10s\n' "$p" "$small" "$big" $((big - small))
done
