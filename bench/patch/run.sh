#!/usr/bin/env bash
# The applier's benchmark, one command:
#   bench/patch/run.sh [--runs N] [--size-mb N] [--no-wine]
# Builds rsctool (Linux, and Win32 unless --no-wine) and the bare 4096-byte
# copy loop, makes a 600 MB resource file and a patch replacing 5 % of its
# entries, and prints the medians and ratios of `rsctool apply` against the
# bare loop, cp and `xdelta3 -d`, with peak memory. Big files go to
# $NETUP_BENCH_DIR (default /tmp/netup-bench-patch), never into the tree.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
native=${NETUP_BENCH_NATIVE_BUILD:-$root/build/h-patch-bench-native}
win32=${NETUP_BENCH_WIN32_BUILD:-$root/build/h-patch-bench-win32}
work=${NETUP_BENCH_DIR:-/tmp/netup-bench-patch}
wine=1
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-wine) wine=0 ;;
    --runs|--size-mb) args+=("$1" "$2"); shift ;;
    *) echo "usage: $0 [--runs N] [--size-mb N] [--no-wine]" >&2; exit 2 ;;
  esac
  shift
done

for tool in xdelta3 /usr/bin/time cmake ninja g++ python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

# Only rsctool is built, which never downloads: no content manifest is needed.
cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNETUP_TESTS=OFF -DNETUP_ALLOW_UNVERIFIED=ON >/dev/null
cmake --build "$native" --target rsctool >/dev/null
g++ -std=c++17 -O2 -o "$native/bin/copy4k" "$root/bench/patch/copy4k.cpp"
args+=(--rsctool "$native/bin/rsctool" --copy4k "$native/bin/copy4k")

if [ $wine = 1 ]; then
  cmake -S "$root" -B "$win32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DNETUP_TESTS=OFF -DNETUP_ALLOW_UNVERIFIED=ON >/dev/null
  cmake --build "$win32" --target rsctool >/dev/null
  i686-w64-mingw32-g++-posix -std=c++17 -O2 -municode -static -o "$win32/bin/copy4k.exe" "$root/bench/patch/copy4k.cpp"
  # A prefix of its own, with a wineserver kept up for the whole run so that
  # each start of a program costs the same.
  export WINEPREFIX=${NETUP_BENCH_WINEPREFIX:-$root/build/h-patch-bench-wineprefix}
  "$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
  wineserver -w  # the server of that first start, gone before the persistent one starts
  wineserver -p
  trap 'wineserver -k || true' EXIT
  args+=(--rsctool-exe "$win32/bin/rsctool.exe" --copy4k-exe "$win32/bin/copy4k.exe" --wine "$root/scripts/wine-run.sh")
fi

python3 "$root/bench/patch/bench.py" --work "$work" "${args[@]}"
