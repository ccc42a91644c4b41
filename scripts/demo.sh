#!/usr/bin/env bash
# The main job: builds the updater and runs it on a demo game folder.
#   scripts/demo.sh          the Linux build, in this terminal
#   scripts/demo.sh --wine   the Windows build, in a window under Wine
# Without a terminal on standard input the Linux build runs scripted (start,
# then OK to every message) and prints what its dialog shows.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
mode=native
[ "${1:-}" = "--wine" ] && mode=wine

bash scripts/install-deps.sh
jobs=$(nproc)
preset=native
[ "$mode" = wine ] && preset=win32
cmake --preset "$preset" -DNETUP_TESTS=OFF >/dev/null
cmake --build --preset "$preset" -j "$jobs" --target netupdate

demo="$root/build/demo"
game="$demo/game"
rm -rf "$game"
mkdir -p "$game"

if [ "$mode" = native ]; then
  if [ -t 0 ]; then
    exec build/native/bin/netupdate "--loc=$game"
  fi
  printf 'start\nok\n' | build/native/bin/netupdate "--loc=$game"
  exit $?
fi

export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
scripts/wine-prefix.sh
if [ -z "${DISPLAY:-}" ]; then
  source scripts/xvfb.sh
  trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
  echo "no display: running on a private X display $DISPLAY; a screenshot goes to $demo/screenshot.png"
  (sleep 4; import -window root "$demo/screenshot.png" 2>/dev/null) &
fi
wine explorer /desktop=netupdate,800x500 "$root/build/win32/bin/netupdate.exe" "--loc=Z:${game//\//\\}"
