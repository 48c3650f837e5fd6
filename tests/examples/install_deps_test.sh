#!/usr/bin/env bash
# tools/install-deps against stand-ins for dpkg-query, apt-cache, apt-get,
# sudo and id on a PATH of their own: what it installs, when it refreshes the
# package lists, when it uses sudo, and what it refuses.
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/tools/install-deps
# The stand-ins go into a fresh directory of their own, never elsewhere:
# without it they would replace the system's tools.
work=$(mktemp -d) || exit 1
[ -n "$work" ] && [ -d "$work" ] || exit 1
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir "$bin" || exit 1
for tool in bash env sed cat grep rm mktemp sleep; do ln -s "$(command -v "$tool")" "$bin/$tool"; done

# State of the fake system: installed packages, packages with an install
# candidate, and the candidates an "apt-get update" adds.
stub() { printf '#!%s\n%s\n' "$(command -v bash)" "$2" > "$bin/$1"; chmod +x "$bin/$1"; }
stub dpkg-query 'if grep -qx "${!#}" "$STATE/installed"; then echo installed
  elif grep -qx "${!#}" "$STATE/triggers"; then echo triggers-pending
  else echo not-installed; fi'
stub apt-cache 'if grep -qx "$2" "$STATE/candidates"; then echo "  Candidate: 1.0"
  else echo "  Candidate: (none)"; fi'
# A lock held by another process for the first "locked" calls.
stub apt-get 'echo "apt-get $* [$DEBIAN_FRONTEND]" >> "$STATE/log"
  while [ "$1" = -o ]; do shift 2; done
  n=$(cat "$STATE/locked")
  if [ "$n" -gt 0 ]; then echo $((n - 1)) > "$STATE/locked"
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 99 (apt-get)" >&2
    exit 100; fi
  if [ "$1" = update ]; then cat "$STATE/after-update" >> "$STATE/candidates"; rm -f "$STATE/stale"
  elif [ -e "$STATE/stale" ] || [ -e "$STATE/broken" ]; then exit 100; fi'
stub id 'echo "$FAKE_UID"'
stub dpkg 'if [ "$1" = --print-foreign-architectures ]; then cat "$STATE/archs"
  else echo "dpkg $*" >> "$STATE/log"; echo "$2" >> "$STATE/archs"; fi'

failures=0
# check NAME EXPECTED-STATUS EXPECTED-OUTPUT EXPECTED-LOG -- ARGS...
# with the variables installed, candidates, after_update, uid, sudo, stale
# (installing fails until the lists are refreshed), broken (installing fails).
check() {
  local name=$1 want_status=$2 want_out=$3 want_log=$4
  shift 5
  export STATE=$work/$name FAKE_UID=${uid:-0}
  mkdir -p "$STATE"
  printf '%s\n' $installed > "$STATE/installed"
  printf '%s\n' $candidates > "$STATE/candidates"
  printf '%s\n' $after_update > "$STATE/after-update"
  printf '%s\n' ${triggers:-} > "$STATE/triggers"
  echo "${locked:-0}" > "$STATE/locked"
  printf '%s\n' ${archs-arm64 armhf s390x} > "$STATE/archs"
  : > "$STATE/log"
  rm -f "$STATE/stale"
  [ "${stale:-0}" = 1 ] && : > "$STATE/stale"
  [ "${broken:-0}" = 1 ] && : > "$STATE/broken"
  rm -f "$bin/sudo"
  [ "${sudo:-0}" = 1 ] && stub sudo 'echo -n "sudo " >> "$STATE/log"; exec "$@"'
  local out status
  out=$(PATH=$bin INSTALL_DEPS_LOCK_POLL=0 INSTALL_DEPS_LOCK_WAIT=${lock_wait:-600} "$script" "$@" 2>&1)
  status=$?
  local log
  log=$(cat "$STATE/log")
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ] || [ "$log" != "$want_log" ]; then
    echo "FAIL $name: status $status (want $want_status)"
    echo "  output: $out"
    echo "  want:   $want_out"
    echo "  log:    $log"
    echo "  want:   $want_log"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# The script's own package groups (arrays build, tests, ci) as word lists.
eval "$(grep -E '^(build|tests|ci)=\(' "$script")"
build=${build[*]} tests=${tests[*]} ci=${ci[*]}
all="$build $tests $ci"
# without LIST WORD...: LIST without the given words.
without() {
  local list=" $1 " word
  shift
  for word in "$@"; do list=${list/ $word / }; done
  echo $list
}

installed=$all candidates=$all after_update="" uid=0 sudo=0
check all-there 0 "install-deps: all packages for 'ci' are installed" "" -- ci

installed=$(without "$build $tests" sox ffmpeg)
check two-missing 0 "install-deps: installing sox ffmpeg" \
  "apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends sox ffmpeg [noninteractive]" -- tests
check build-only 0 "install-deps: all packages for 'build' are installed" "" --
check dry-run 0 "install-deps: would install: sox ffmpeg
install-deps: would run: env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y \
--no-install-recommends sox ffmpeg" "" -- -n tests

installed=$(without "$build" ninja-build libfftw3-dev)
candidates="$installed ninja-build" after_update=libfftw3-dev
check update-when-unknown 0 "install-deps: installing ninja-build libfftw3-dev" \
  "apt-get -o DPkg::Lock::Timeout=600 update [noninteractive]
apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends ninja-build libfftw3-dev [noninteractive]" -- build
after_update=""
check not-found 1 "install-deps: package libfftw3-dev not found in the apt sources" \
  "apt-get -o DPkg::Lock::Timeout=600 update [noninteractive]" -- build

installed=$(without "$build" ninja-build libfftw3-dev) candidates=$all stale=1
check stale-lists 0 "install-deps: installing ninja-build libfftw3-dev
install-deps: refreshing the package lists and trying again" \
  "apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends ninja-build libfftw3-dev [noninteractive]
apt-get -o DPkg::Lock::Timeout=600 update [noninteractive]
apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends ninja-build libfftw3-dev [noninteractive]" -- build
stale=0 broken=1 candidates=$(without "$all" libfftw3-dev) after_update=libfftw3-dev
check one-refresh 1 "install-deps: installing ninja-build libfftw3-dev" \
  "apt-get -o DPkg::Lock::Timeout=600 update [noninteractive]
apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends ninja-build libfftw3-dev [noninteractive]" -- build
broken=0 installed=$(without "$all" sox clang)
check ci-includes-tests 0 "install-deps: installing sox clang" \
  "apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends sox clang [noninteractive]" -- ci

installed="$build $tests" candidates=$all after_update="" uid=1000 sudo=1
check with-sudo 0 "install-deps: installing $ci" \
  "sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends $ci [noninteractive]" -- ci
sudo=0 installed=$(without "$build $tests" sox)
check no-sudo 1 "install-deps: missing sox; run as root (sudo is not installed)" "" -- tests
# A package whose triggers are still pending counts as installed.
installed=$(without "$all" sox) candidates=$all triggers=sox uid=0
check triggers-pending 0 "install-deps: all packages for 'ci' are installed" "" -- ci
# Another apt-get holds the lock: a message, and the same install again.
triggers="" installed=$(without "$build $tests" sox) locked=2 uid=0
lock_msg="E: Could not get lock /var/lib/apt/lists/lock. It is held by process 99 (apt-get)
install-deps: waiting for the package manager's lock (another apt-get or dpkg is running)"
install_log="apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends sox [noninteractive]"
check lock-wait 0 "install-deps: installing sox
$lock_msg
$lock_msg" "$install_log
$install_log
$install_log" -- tests
# A lock that stays held: it gives up after the waiting time.
locked=99 lock_wait=2
check lock-give-up 100 "install-deps: installing sox
$lock_msg
$lock_msg
E: Could not get lock /var/lib/apt/lists/lock. It is held by process 99 (apt-get)
install-deps: the package manager's lock is still held after 2 s; giving up" \
  "${install_log//600/2}
${install_log//600/2}
${install_log//600/2}" -- tests
locked=0 lock_wait=600
# The cross builds' architectures are added once, with one refresh of the lists.
sudo=0 uid=0 installed=$all archs="armhf"
check adds-architectures 0 "install-deps: added the architectures arm64 s390x; refreshing \
the package lists
install-deps: all packages for 'ci' are installed" "dpkg --add-architecture arm64
dpkg --add-architecture s390x
apt-get update [noninteractive]" -- ci
check architectures-dry-run 0 "install-deps: would add the architectures arm64 s390x and \
refresh the package lists
install-deps: all packages for 'ci' are installed" "" -- -n ci
check architectures-not-for-tests 0 "install-deps: all packages for 'tests' are installed" "" -- tests
unset archs
check bad-group 2 "usage: tools/install-deps [-n] [build|tests|ci]" "" -- everything

[ "$failures" -eq 0 ]
