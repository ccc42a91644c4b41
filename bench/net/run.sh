#!/usr/bin/env bash
# Download benchmark: DownloadFile of the 52,894,196-byte music resource from
# the reference server (nginx) on loopback, against `curl -s -o` of the same
# URL, alternating, median of several runs; then peak memory of a 5 MB and a
# 50 MB download; then the download verified against its size and SHA-256,
# against the longer of the unverified download and the file hashed alone,
# each sample about two seconds of downloads in one process, median and spread
# of --verify-runs rounds. The same for the Win32 build under Wine (its
# ratios are reported, not judged: Wine's own cost dominates them).
#
#   bench/net/run.sh [--runs N] [--verify-runs N] [--no-wine]
#
# Builds what it needs in build/bench-net-native and build/bench-net-win32.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=7
verify_runs=11
wine=1
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --verify-runs) verify_runs=$2; shift 2 ;;
    --no-wine) wine=0; shift ;;
    *) echo "usage: $0 [--runs N] [--verify-runs N] [--no-wine]" >&2; exit 2 ;;
  esac
done

native=$root/build/bench-net-native
win32=$root/build/bench-net-win32
work=$root/build/bench-net
build() {  # build DIR [cmake options...]
  local dir=$1; shift
  # The driver sets its own checks (bench.py), so the build needs no manifest.
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNETUP_ALLOW_UNVERIFIED=ON "$@" >/dev/null 2>&1
  cmake --build "$dir" --target net_download_bench -j6 >/dev/null
}
echo "building the benchmark driver ..."
build "$native"
[ $wine -eq 1 ] && build "$win32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake"

# The content: the two bodies, under the names the reference server maps.
mkdir -p "$work/content/music" "$work/content/patches" "$work/out"
if [ "$(stat -c %s "$work/content/music/music.rsc" 2>/dev/null)" != 52894196 ]; then
  head -c 52894196 /dev/urandom > "$work/content/music/music.rsc"
fi
if [ "$(stat -c %s "$work/content/patches/voices.rsc.patch" 2>/dev/null)" != 5242880 ]; then
  head -c 5242880 /dev/urandom > "$work/content/patches/voices.rsc.patch"
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$root/server/stop.sh" "$work/server" >/dev/null 2>&1 || true
"$root/server/start.sh" "$port" "$work/content" "$work/server" >/dev/null
cleanup() {
  "$root/server/stop.sh" "$work/server" >/dev/null 2>&1 || true
  if [ $wine -eq 1 ]; then WINEPREFIX=$work/wineprefix wineserver -k 2>/dev/null || true; fi
}
trap cleanup EXIT

args=(--port "$port" --runs "$runs" --verify-runs "$verify_runs" --out "$work/out" --content "$work/content" --native "$native/bin/net_download_bench")
if [ $wine -eq 1 ]; then
  export WINEPREFIX=$work/wineprefix
  "$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true  # makes the prefix on first use
  wineserver -w
  wineserver -p  # one wineserver for every run
  args+=(--wine "$root/scripts/wine-run.sh" --exe "$win32/bin/net_download_bench.exe")
fi
python3 "$root/bench/net/bench.py" "${args[@]}"
