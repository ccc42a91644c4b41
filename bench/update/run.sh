#!/usr/bin/env bash
# The whole-update benchmark, one command:
#   bench/update/run.sh [--runs N] [--scale N[,N...]] [--no-wine]
# A complete type 0 update (music.rsc of 52,894,196 bytes, the patches of
# vrn.rsc and voices.rsc, the three executables) from the reference server on
# loopback, by the Linux build, by a curl/cp/sync script (the baseline) and by
# the Win32 build under Wine in its real dialog, alternating, median of N
# (default 7); prints the ratios to the script, where each one's time goes
# and the updater's memory. --scale makes the three resource files N times
# as large (default 1; 16 is about 2 GB of content), each scale in turn, and
# ends with the figures of every scale side by side.
# Builds in build/h-bench6-native and build/h-bench6-win32 (a folder for
# each scale past 1, whose manifest the updater holds); the content (about
# 200 MB a scale) goes to $NETUP_BENCH_DIR (default /tmp/netup-bench-update),
# made once, in x2, x4, ... for the other scales.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
native=${NETUP_BENCH_NATIVE_BUILD:-$root/build/h-bench6-native}
win32=${NETUP_BENCH_WIN32_BUILD:-$root/build/h-bench6-win32}
work=${NETUP_BENCH_DIR:-/tmp/netup-bench-update}
runs=7
wine=1
scales=1
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --scale) scales=$2; shift 2 ;;
    --no-wine) wine=0; shift ;;
    *) echo "usage: $0 [--runs N] [--scale N[,N...]] [--no-wine]" >&2; exit 2 ;;
  esac
done
IFS=, read -r -a scales <<<"$scales"
for n in "${scales[@]}"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --scale takes whole numbers from 1" >&2; exit 2; }
done
for tool in /usr/bin/time curl nginx cmake ninja python3; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "run.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

build() {  # build DIR TARGETS [cmake options...]
  local dir=$1 targets=$2; shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNETUP_TESTS=OFF "$@" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$dir" --target $targets -j6 >/dev/null
}
# The tools that make the content need no manifest; the updaters measured are
# built with the manifest of that content, so they verify what they download.
echo "building ..."
tools=${NETUP_BENCH_TOOLS_BUILD:-$root/build/h-bench6-tools}
build "$tools" "rsctool demo_programs" -DNETUP_ALLOW_UNVERIFIED=ON
# Scale 1 keeps the folders it always had.
suffix() { [ "$1" -eq 1 ] || echo "-x$1"; }
workof() { if [ "$1" -eq 1 ]; then echo "$work"; else echo "$work/x$1"; fi; }
for n in "${scales[@]}"; do
  w=$(workof "$n")
  mkdir -p "$w"
  python3 "$root/bench/update/bench.py" make --work "$w" --scale "$n" --rsctool "$tools/bin/rsctool" \
    --demo-programs "$tools/demo-programs"
  manifest=(-DNETUP_CONTENT_MANIFEST="$w/content-manifest.txt" -DNETUP_DEMO_CONTENT=OFF -DNETUP_ALLOW_UNVERIFIED=OFF)
  build "$native$(suffix "$n")" netupdate "${manifest[@]}"
  if [ $wine -eq 1 ]; then
    build "$win32$(suffix "$n")" netupdate -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
      "${manifest[@]}"
  fi
done
gcc -O2 -o "$native/bin/curl_floor" "$root/bench/update/curl_floor.c" -lcurl
if [ $wine -eq 1 ]; then
  i686-w64-mingw32-g++-posix -std=c++17 -O2 -municode -static -I"$root/tests/e2e" \
    -o "$win32/bin/update_bench_driver.exe" "$root/bench/update/wine_driver.cpp" "$root/tests/e2e/ui_driver.cpp" \
    -lcomctl32 -lpsapi
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cleanup() {
  "$root/server/stop.sh" "$work/server" >/dev/null 2>&1 || true
  if [ $wine -eq 1 ]; then
    wineserver -k 2>/dev/null || true
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  fi
}
trap cleanup EXIT
echo "reference server on 127.0.0.1:$port, serving each scale's content in turn"

if [ $wine -eq 1 ]; then
  # A prefix of its own, on a private X display, with one wineserver kept up
  # for the whole run so that every start of the program costs the same.
  export WINEPREFIX=${NETUP_BENCH_WINEPREFIX:-$root/build/h-bench6-wineprefix}
  source "$root/scripts/xvfb.sh"
  "$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
  # Every window in a Wine desktop: with no window manager on the display,
  # winex11 waits 2 s for each hidden top-level window (the final box, the
  # dialog) to be withdrawn, which would add 4 s to every run.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 800x600 /f >/dev/null 2>&1
  wineserver -w
  wineserver -p
fi
results=()
for n in "${scales[@]}"; do
  w=$(workof "$n")
  "$root/server/stop.sh" "$work/server" >/dev/null 2>&1 || true
  "$root/server/start.sh" "$port" "$w/content" "$work/server" >/dev/null
  args=(--work "$w" --scale "$n" --runs "$runs" --netupdate "$native$(suffix "$n")/bin/netupdate"
        --baseline "$root/bench/update/baseline.sh" --curl-floor "$native/bin/curl_floor" --result "$w/result.json")
  if [ $wine -eq 1 ]; then
    args+=(--wine wine --driver "$win32/bin/update_bench_driver.exe"
           --netupdate-exe "$win32$(suffix "$n")/bin/netupdate.exe")
  fi
  echo; echo "== scale $n"
  python3 "$root/bench/update/bench.py" measure --port "$port" "${args[@]}"
  results+=("$w/result.json")
done
python3 "$root/bench/update/bench.py" summary "${results[@]}"
