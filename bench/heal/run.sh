#!/usr/bin/env bash
# The heal benchmark, one command:
#   bench/heal/run.sh [--rounds N] [--work DIR] [--build DIR]
# 1. The bytes that a repair of one flipped byte in a 60,817,505-byte vrn.rsc
#    receives from nginx on loopback (the reference server's configuration)
#    with its blocks stated, against the repair of the same file whole
#    (goal: at most 1/40 of it).
# 2. The check of the game files over a 600 MB folder with the resource
#    files' blocks stated, against the same check without them, alternating,
#    median of N rounds (default 7; goal: within 1.2 x).
# Builds in build/bench-heal-native (or --build, a build folder configured
# already: its heal_bench target); the files, about 800 MB, go to DIR
# (default /tmp/netup-bench-heal), made once.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=${NETUP_BENCH_DIR:-/tmp/netup-bench-heal}
rounds=7
native=
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) native=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: $0 [--rounds N] [--work DIR] [--build DIR]" >&2; exit 2 ;;
  esac
done
for tool in cmake ninja python3 nginx; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "run.sh: $tool is missing" >&2; exit 1; }
done

echo "building the benchmark driver ..."
if [ -z "$native" ]; then
  native=$root/build/bench-heal-native
  # The driver makes its own manifests, so the build needs none.
  cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNETUP_ALLOW_UNVERIFIED=ON >/dev/null 2>&1
fi
cmake --build "$native" --target heal_bench -j6 >/dev/null

# keep FILE SIZE: random bytes, kept while the size stays the same.
keep() {
  if [ "$(stat -c %s "$1" 2>/dev/null)" != "$2" ]; then head -c "$2" /dev/urandom > "$1"; fi
}
mkdir -p "$work/content/whole" "$work/check"
keep "$work/content/whole/vrn.rsc" 60817505
printf 'Varnholt update server\nrelease 1 0123456789abcdef\n' > "$work/content/contact.txt"
keep "$work/check/vrn.rsc" 300000000
keep "$work/check/voices.rsc" 200000000
keep "$work/check/music.rsc" 98210048

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$root/server/start.sh" "$port" "$work/content" "$work/run" >/dev/null
trap '"$root/server/stop.sh" "$work/run" >/dev/null 2>&1 || true' EXIT

declare -A got
for mode in whole blocks; do
  game=$work/game-$mode
  rm -rf "$game"
  mkdir -p "$game"
  cp "$work/content/whole/vrn.rsc" "$game/vrn.rsc"
  : > "$game/music.rsc"  # a type 1 folder, whose repair is of vrn.rsc alone
  line=$("$native/bin/heal_bench" repair "$game" "$work/content/whole/vrn.rsc" "$port" "$mode" "$work/$mode.log")
  cmp -s "$game/vrn.rsc" "$work/content/whole/vrn.rsc" || { echo "run.sh: the $mode repair left another file" >&2; exit 1; }
  read -r _ bytes requests seconds <<<"$line"
  got[$mode]=$bytes
  echo "repair of one flipped byte, $mode: $bytes bytes received in $requests request(s), $seconds s"
done
python3 - "${got[blocks]}" "${got[whole]}" <<'PY'
import sys
blocks, whole = int(sys.argv[1]), int(sys.argv[2])
print("blocks / whole: %.4f (1/%.0f); goal at most 1/40: %s" % (blocks / whole, whole / blocks, "met" if blocks * 40 <= whole else "NOT met"))
PY

echo "the check over $work/check (600 MB), $rounds rounds ..."
read -r _ plain blocks ratio low high <<<"$("$native/bin/heal_bench" check "$work/check" "$rounds")"
python3 - "$plain" "$blocks" "$ratio" "$low" "$high" <<'PY'
import sys
plain, blocks, ratio, low, high = map(float, sys.argv[1:])
print("check: plain %.3f s, with block digests %.3f s; ratio %.3f (rounds %.3f to %.3f); goal within 1.2 x: %s"
      % (plain, blocks, ratio, low, high, "met" if ratio <= 1.2 else "NOT met"))
PY
