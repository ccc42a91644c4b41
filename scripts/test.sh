#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the Linux build, the
# sanitized Linux build (with the fuzzers) and the Windows build, then runs
# all their tests, the Windows ones under Wine in a virtual X display.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# Each phase's time, in the log: where the run's minutes go.
phase_start=$SECONDS
took() { echo "== $1: $((SECONDS - phase_start)) s"; phase_start=$SECONDS; }

bash scripts/install-deps.sh
took "install-deps"

jobs=$(nproc)
# native first: it makes the demo content whose manifest the win32 build holds.
for preset in native native-asan win32; do
  echo "== build: $preset"
  # As many end-to-end lanes as ctest runs tests at once.
  cmake --preset "$preset" -DNETUP_TESTS=ON -DNETUP_E2E_LANES="$jobs" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  took "build: $preset"
done

export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
scripts/wine-prefix.sh

# An X server and a wineserver that stay for the whole run: Wine starts a
# process in about 0.02 s with a server running, ten times that without.
# Wine's own background processes start now, away from ctest: started by a
# test, they would inherit its output pipe and hold it open after it ends.
# The desktop's process (explorer.exe /desktop) would also end a second after
# the last program of the desktop, and the next one would start it again: a
# shell that stays keeps it.
start_wine() {
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 </dev/null
  wine start /b explorer.exe >/dev/null 2>&1 </dev/null
}
native_wine=$root/build/native/wineprefix
cleanup() {
  WINEPREFIX="$root/build/wineprefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$native_wine" wineserver -k 2>/dev/null || true
  kill ${shared_xvfb:-} ${native_xvfb:-} 2>/dev/null || true
}
trap cleanup EXIT
source scripts/xvfb.sh
shared_display=$DISPLAY shared_xvfb=$XVFB_PID
start_wine
# The native build's tests that run Windows programs (the release's) get a
# copy of the prefix and an X server of their own: the Windows build's tests
# use these meanwhile.
bash tests/e2e/copy_wine_prefix.sh "$WINEPREFIX" "$native_wine"
source scripts/xvfb.sh
native_display=$DISPLAY native_xvfb=$XVFB_PID
DISPLAY=$shared_display
WINEPREFIX=$native_wine DISPLAY=$native_display start_wine
took "Wine prefixes and X servers"

# The three builds' tests run at once: most of them wait (for a server, for
# Wine, for a window), and one build's tests alone leave the machine half
# idle. Each build's output goes to its folder's test.log, shown when all
# are done. The fuzzers run for a fixed time and get done what the processor
# gives them in it: they come after the rest, alone.
run_tests() {
  local preset=$1 start=$SECONDS code=0
  shift
  # Under Wine a test process now and then dies in Wine itself at exit when
  # the machine is loaded (seen once: a passed test, then SIGSEGV); such a
  # test gets one more run there. A test that fails twice still fails.
  local repeat=()
  [ "$preset" = win32 ] && repeat=(--repeat until-pass:2)
  ctest --preset "$preset" -j "$jobs" --timeout 300 "${repeat[@]}" "$@" >"build/$preset/test.log" 2>&1 || code=1
  echo "$code $((SECONDS - start))" >"build/$preset/test.status"
}
status=0
runs=()
WINEPREFIX=$native_wine DISPLAY=$native_display run_tests native & runs+=($!)
run_tests native-asan -LE fuzz & runs+=($!)
run_tests win32 & runs+=($!)
wait "${runs[@]}"  # not the X server's
for preset in native native-asan win32; do
  echo "== test: $preset"
  cat "build/$preset/test.log"
  read -r code seconds <"build/$preset/test.status"
  [ "$code" -eq 0 ] || status=1
  echo "== test: $preset: $seconds s"
done
took "tests of the three builds, at once"
echo "== test: native-asan, the fuzzers"
ctest --preset native-asan -j "$jobs" --timeout 300 -L fuzz || status=1
took "the fuzzers"
[ "$status" -eq 0 ] && echo "== all tests passed" || echo "== some tests FAILED"
exit "$status"
