#!/usr/bin/env bash
# Builds nothing: runs every fuzz target of a fuzz build (cmake --preset fuzz
# && cmake --build --preset fuzz) from a small seed corpus made here, all in
# parallel, for the given number of seconds each (or until the given number
# of executions with -runs), and prints one table. Fails on any finding.
#
#   fuzz/run.sh [seconds] [build dir]        default 60 s, build/fuzz
#   FUZZ_RUNS=100000000 fuzz/run.sh 7200     stop at 1e8 executions or 2 h
#   FUZZ_KEEP=dir fuzz/run.sh ...            keep corpora and logs in dir
#   FUZZ_TARGETS="fuzz_quantiser fuzz_rifcat" fuzz/run.sh ...   only these
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$top/build/fuzz}
bin=$build/fuzz
work=${FUZZ_KEEP:-$(mktemp -d)}
mkdir -p "$work"
# The targets' scratch files go to one folder of this run, in memory where
# the system offers it, removed at the end whatever happened.
if [ -w /dev/shm ]; then scratch=$(mktemp -d /dev/shm/pcmfuzz.XXXXXX); else scratch=$(mktemp -d); fi
export FUZZ_SCRATCH=$scratch
if [ -n "${FUZZ_KEEP:-}" ]; then trap 'rm -rf "$scratch"' EXIT; else trap 'rm -rf "$work" "$scratch"' EXIT; fi

targets=()
for t in "$bin"/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
if [ -n "${FUZZ_TARGETS:-}" ]; then
  chosen=()
  for t in $FUZZ_TARGETS; do
    [ -x "$bin/$t" ] || { echo "no fuzz target $t in $bin" >&2; exit 1; }
    chosen+=("$t")
  done
  targets=("${chosen[@]}")
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $bin (build the fuzz preset first)" >&2
  exit 1
fi

# Seeds are small valid inputs of each target's format, written with printf.
be32() { printf "\\$(printf %03o $(($1 >> 24 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 & 255)))"; }
le32() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))\\$(printf %03o $(($1 >> 24 & 255)))"; }
le16() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))"; }
au() {  # rate channels dataSize headerSize, then 12 data bytes
  printf '.snd'; be32 "$4"; be32 "$3"; be32 3; be32 "$1"; be32 "$2"
  [ "$4" -gt 24 ] && head -c $(($4 - 24)) /dev/zero
  printf '\001\002\003\004\377\376\000\200\177\377\000\001'
}
wav() {  # channels rate, then a LIST chunk and 8 data bytes
  printf 'RIFF'; le32 64; printf 'WAVEfmt '; le32 16
  le16 1; le16 "$1"; le32 "$2"; le32 $(($2 * $1 * 2)); le16 $(($1 * 2)); le16 16
  printf 'LIST'; le32 5; printf 'INFOx'
  printf 'data'; le32 8; printf '\001\000\377\377\000\200\377\177'
}
seed() { mkdir -p "$work/corpus/$1"; cat > "$work/corpus/$1/$2"; }

au 8000 1 12 28 | { printf '\000\020\007'; cat; } | seed fuzz_austream hdr
au 44100 2 4294967295 32 | { printf '\003\020\151'; cat; } | seed fuzz_austream nb
au 8000 1 12 24 | { printf '\004\024\052'; cat; } | seed fuzz_austream raw
au 8000 2 12 28 | { printf '\000\001\002\003\004\005\006\007'; cat; } | seed fuzz_audiofile two
au 8000 1 4294967295 28 | { printf '\001\377\376\375\374\373\372\371'; cat; } | seed fuzz_audiofile pipe
printf '\000\001 \001%%s 48000\nc 2\n' | seed fuzz_tokenlist string
printf '\001\002 \t\002%%#s 48000 %% rate\r\n\n# note\nc\t2' | seed fuzz_tokenlist file
printf '\001s 0 0.1 440 880 90 0.5 0.5 0.2\nS 0 0.1 60 72 0 1 0\nn 0.05 0.1 1 1 0.5 0.5\n%% c\nf 44100\nc 2\na 1000\n' |
  seed fuzz_paraset mix
printf '\000u 0 1 1000 1000 0 1 1\nt 0 1 -1000 -1000 0 1 1\nq 0 1 100 200 0 1 1\np 0 1 3000 3000 0 1 1\n' |
  seed fuzz_paraset waves
wav 2 44100 | { printf '\000'; cat; } | seed fuzz_rifcat one
{ printf '\001'; wav 1 8000; printf '\000'; wav 2 22050; } | seed fuzz_rifcat two
fmt16() { printf 'fmt '; le32 16; le16 1; le16 "$1"; le32 "$2"; le32 $(($2 * $1 * 2)); le16 $(($1 * 2)); le16 16; }
ds64() {  # RIFF size, data size, frames (low 32 bits each)
  printf 'ds64'; le32 28; le32 "$1"; le32 0; le32 "$2"; le32 0; le32 "$3"; le32 0; le32 0
}
{ printf '\000RIFF'; le32 80; printf 'WAVEJUNK'; le32 28; head -c 28 /dev/zero
  fmt16 1 8000; printf 'data'; le32 8; printf '\001\000\377\377\000\200\377\177'; } | seed fuzz_rifcat junk
{ printf '\000RF64'; le32 4294967295; printf 'WAVE'; ds64 88 8 4; fmt16 1 8000
  printf 'data'; le32 4294967295; printf '\001\000\377\377\000\200\377\177'; } | seed fuzz_rifcat rf64
{ printf '\000BW64'; le32 4294967295; printf 'WAVE'; ds64 0 0 0; fmt16 2 48000
  printf 'data'; le32 4294967295; printf '\001\000\377\377\000\200\377\177\042'; } | seed fuzz_rifcat bw64pipe
{ printf '\000RF64'; le32 4294967295; printf 'WAVE'; ds64 88 8 4; printf 'ds64'; le32 0; fmt16 1 8000
  printf 'data'; le32 4294967295; printf '\001\000\377\377'; } | seed fuzz_rifcat rf64short
{ printf '\000RIFF'; le32 44; printf 'WAVE'; fmt16 2 48000
  printf 'data'; le32 4294967295; printf '\001\000\377\377\000\200\377\177'; wav 2 48000
  printf 'RF64'; le32 4294967295; printf 'WAVE'; ds64 80 8 2; fmt16 1 8000
  printf 'data'; le32 8; printf '\001\000\377\377\000\200\377\177'; } | seed fuzz_rifcat cat
{ printf '\001RF64'; le32 4294967295; printf 'WAVE'; ds64 88 8 4; fmt16 1 8000
  printf 'data'; le32 4294967295; printf '\001\000\377\377\000\200\377\177'; wav 1 8000; } | seed fuzz_rifcat rf64two
printf '\000-s\00048000\000-c\0002\000-td\0001\000s 0 1 440 440 0 1 1' | seed fuzz_cmdline_sigmak args
printf '\001-q\000256\000-di\0001\000-ns\0000.9\000-o\000out\000in.au' | seed fuzz_cmdline_ditra args
printf '\000-q\000256\000-nf\0001.2, -0.5,0.25\000-dt\000hp\000-ds\0007\000in.au' | seed fuzz_cmdline_ditra filter
printf '\001-nf\000f24\000-dt\000rpdf\000-ds\0002147483647\000-nf\000e5\000ie9\000me9\000f3\000f9' |
  seed fuzz_cmdline_ditra names
printf '\002-nf\0001e39,nan,-inf,0x1p-149,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29\000-dt\000tpdf\000-ds\000-1' |
  seed fuzz_cmdline_ditra taps
printf '\000-q\000256x\000-g\0000,5\000-ds\0007.5\000-dt\000\000-nf\000,\000in.au' | seed fuzz_cmdline_ditra numbers
printf '\000-r\000ref.au\000-q\000256\000-b\0001\000-of\000json\000in.au' | seed fuzz_aumeter args
printf '\001-t\0001\000-tb\0001000\000-l\0001\000-H\0001\000-w\0000.5\000-of\000csv\000in.au' | seed fuzz_aumeter analysisargs
printf '\000-t\0002\000-tb\0001e400\000-w\0000,5\000-l\0001x\000-w\000-1\000-w\000nan\000in.au' | seed fuzz_aumeter analysisnumbers
au 8000 2 12 28 | { printf '\200\161\017\050\000'; au 8000 2 12 28; cat; } | seed fuzz_aumeter two
# A sine of eight samples a period, long enough for the band bank's lower
# levels: rate channels frames.
sine() {
  printf '.snd'; be32 28; be32 $(($3 * $2 * 2)); be32 3; be32 "$1"; be32 "$2"; be32 0
  for _ in $(seq $(($3 * $2 / 8))); do
    printf '\000\000\055\101\100\000\055\101\000\000\322\277\300\000\322\277'
  done
}
{ printf '\200\024\000\034\040'; sine 48000 1 4096; } | seed fuzz_aumeter bands
{ printf '\200\162\000\034\020'; sine 8000 2 1024; sine 8000 2 1024; } | seed fuzz_aumeter bandsref
{ printf '\200\000\037\034\040'; sine 48000 1 4096; } | seed fuzz_aumeter analyses
{ printf '\200\141\077\034\020'; sine 8000 2 1024; sine 8000 2 1024; } | seed fuzz_aumeter analysesref
# fuzz_quantiser: flags, steps, gain, [scaling], [factor], channels - 1,
# then dither type, seed and filter selection, [seed], [filter], [state],
# samples.
samples() { for _ in $(seq "$1"); do printf '\000\000\000\106\000\340\377\106\000\000\200\300\000\001\000\307'; done; }
{ printf '\002\000\001\000\000\000\000\200\077\000\000'; samples 2; } | seed fuzz_quantiser flat
printf '\000\001\000\000\001\001\146\146\146\077\000\000\000\000\100\000\000\000\000\000\000\000\000\000\020\000\306\000\340\377\106' |
  seed fuzz_quantiser shaped
{ printf '\002\000\001\000\000\000\000\200\077\001\020\002\146\046\000\360'; samples 4; } |
  seed fuzz_quantiser fir
{ printf '\002\000\001\000\000\000\000\200\077\003\035\007\000\000\000\005'; samples 8; } |
  seed fuzz_quantiser named
{ printf '\002\000\001\000\000\000\000\200\077\005\052\003\000\000\200\077\000\000\200\177\000\000\300\177\001\002\003\004'
  samples 12; } | seed fuzz_quantiser nonfinite
{ printf '\006\000\001\000\000\000\000\200\077\146\146\146\077\011\022\040'
  for _ in $(seq 32); do printf '\122\000'; done; samples 20; } | seed fuzz_quantiser taps32

runs=${FUZZ_RUNS:+-runs=$FUZZ_RUNS}
# Leak detection is off (a program's run keeps what the process releases by
# ending); -detect_leaks=0 also stops libFuzzer running an input a second
# time to look for leaks when its allocations and frees do not pair up.
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
mkdir -p "$work/logs" "$work/artifacts"
for t in "${targets[@]}"; do
  mkdir -p "$work/corpus/$t"
  "$bin/$t" -max_total_time="$seconds" $runs -timeout=10 -rss_limit_mb=2048 -detect_leaks=0 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$t-" "$work/corpus/$t" > "$work/logs/$t.log" 2>&1 &
done
wait

status=0
printf '%-18s %14s %8s %8s %10s  %s\n' target executions cov features exec/s result
for t in "${targets[@]}"; do
  log=$work/logs/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  found=$(ls "$work/artifacts" | grep -c "^$t-" || true)
  result=ok
  if [ "$found" -ne 0 ] || grep -q -E '^==[0-9]+==ERROR|runtime error|deadly signal|ERROR: libFuzzer' "$log"; then
    result="FINDING (see log)"
    status=1
    grep -E -m 5 'ERROR|runtime error|SUMMARY' "$log" | sed 's/^/    /' >&2
  fi
  printf '%-18s %14s %8s %8s %10s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${rate:-?}" "$result"
done
exit $status
