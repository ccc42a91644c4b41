#!/usr/bin/env bash
# The check benchmark, one command:
#   bench/verify/run.sh [--runs N] [--work DIR]
# The check of the game files (VerifyPlan) over a real folder of about 600 MB
# (vrn.rsc, voices.rsc and music.rsc of random bytes, the three executables
# at a release's sizes), against `sha256sum` and `openssl dgst -sha256` of the
# same files, each run once to warm the page cache and then alternating,
# median of N (default 7); then the check's peak memory at 60 MB and 600 MB.
# Builds in build/bench-verify-native; the folders go to DIR (default
# /tmp/netup-bench-verify), made once.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=${NETUP_BENCH_DIR:-/tmp/netup-bench-verify}
runs=7
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--work DIR]" >&2; exit 2 ;;
  esac
done
for tool in sha256sum openssl cmake ninja python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done

native=$root/build/bench-verify-native
echo "building the benchmark driver ..."
# The driver makes its own manifest, so the build needs none.
cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNETUP_ALLOW_UNVERIFIED=ON >/dev/null 2>&1
cmake --build "$native" --target verify_bench -j6 >/dev/null

# make FOLDER VRN VOICES MUSIC: an installation with the three resource files
# at those sizes, kept while its sizes stay the same.
make() {
  local dir=$1 name size
  mkdir -p "$dir"
  set -- vrn.rsc "$2" voices.rsc "$3" music.rsc "$4" uninstall.exe 65536 config.exe 1455104 vrnwin.exe 269312
  while [ $# -gt 0 ]; do
    name=$1 size=$2; shift 2
    if [ "$(stat -c %s "$dir/$name" 2>/dev/null)" != "$size" ]; then
      head -c "$size" /dev/urandom > "$dir/$name"
    fi
  done
}
echo "making the installations in $work ..."
# 600,000,000 and 60,000,000 bytes in all, the executables' 1,789,952 included.
make "$work/600" 300000000 200000000 98210048
make "$work/60" 30000000 20000000 8210048

python3 "$root/bench/verify/bench.py" --driver "$native/bin/verify_bench" --work "$work" --runs "$runs"
