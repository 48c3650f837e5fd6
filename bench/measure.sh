# Shared by the benchmark scripts (sourced): RUNS, WORK and $WORK/results
# are set by the caller.
now() { date +%s.%N; }
# measure NAME COMMAND...: the best wall time of RUNS runs and the peak RSS
# in KiB of that run; the command's standard output goes to /dev/null.
measure() {
  name=$1; shift
  best=; bestrss=
  i=0
  while [ $i -lt "$RUNS" ]; do
    sync
    start=$(now)
    /usr/bin/time -v -o "$WORK/$name.time" "$@" >/dev/null 2>"$WORK/$name.err"
    end=$(now)
    secs=$(echo "$end - $start" | bc -l)
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/$name.time")
    if [ -z "$best" ] || [ "$(echo "$secs < $best" | bc -l)" = 1 ]; then
      best=$secs; bestrss=$rss
    fi
    i=$((i + 1))
  done
  echo "$name $best $bestrss" >>"$WORK/results"
}
