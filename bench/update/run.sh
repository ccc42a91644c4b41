#!/usr/bin/env bash
# The whole-update benchmark, one command:
#   bench/update/run.sh [--runs N] [--no-wine]
# A complete type 0 update (music.rsc of 52,894,196 bytes, the patches of
# vrn.rsc and voices.rsc, the three executables) from the reference server on
# loopback, by the Linux build, by a curl/cp/sync script (the baseline) and by
# the Win32 build under Wine in its real dialog, alternating, median of N
# (default 7); prints the ratios to the script and the updater's peak memory.
# Builds in build/h-bench6-native and build/h-bench6-win32; the
# content (about 200 MB) goes to $NETUP_BENCH_DIR (default
# /tmp/netup-bench-update), made once.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
native=${NETUP_BENCH_NATIVE_BUILD:-$root/build/h-bench6-native}
win32=${NETUP_BENCH_WIN32_BUILD:-$root/build/h-bench6-win32}
work=${NETUP_BENCH_DIR:-/tmp/netup-bench-update}
runs=7
wine=1
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --no-wine) wine=0; shift ;;
    *) echo "usage: $0 [--runs N] [--no-wine]" >&2; exit 2 ;;
  esac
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
mkdir -p "$work"
python3 "$root/bench/update/bench.py" make --work "$work" --rsctool "$tools/bin/rsctool" \
  --demo-programs "$tools/demo-programs"
manifest=(-DNETUP_CONTENT_MANIFEST="$work/content-manifest.txt" -DNETUP_DEMO_CONTENT=OFF -DNETUP_ALLOW_UNVERIFIED=OFF)
build "$native" netupdate "${manifest[@]}"
gcc -O2 -o "$native/bin/curl_floor" "$root/bench/update/curl_floor.c" -lcurl
args=(--work "$work" --runs "$runs" --netupdate "$native/bin/netupdate" --baseline "$root/bench/update/baseline.sh"
      --curl-floor "$native/bin/curl_floor")
if [ $wine -eq 1 ]; then
  build "$win32" netupdate -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" "${manifest[@]}"
  i686-w64-mingw32-g++-posix -std=c++17 -O2 -municode -static -I"$root/tests/e2e" \
    -o "$win32/bin/update_bench_driver.exe" "$root/bench/update/wine_driver.cpp" "$root/tests/e2e/ui_driver.cpp" \
    -lcomctl32 -lpsapi
  args+=(--wine wine --driver "$win32/bin/update_bench_driver.exe" --netupdate-exe "$win32/bin/netupdate.exe")
fi


port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$root/server/stop.sh" "$work/server" >/dev/null 2>&1 || true
"$root/server/start.sh" "$port" "$work/content" "$work/server" >/dev/null
cleanup() {
  "$root/server/stop.sh" "$work/server" >/dev/null 2>&1 || true
  if [ $wine -eq 1 ]; then
    wineserver -k 2>/dev/null || true
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  fi
}
trap cleanup EXIT
echo "reference server on 127.0.0.1:$port"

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
python3 "$root/bench/update/bench.py" measure --port "$port" "${args[@]}"
