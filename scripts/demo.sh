#!/usr/bin/env bash
# The main job: builds the updater, starts the reference update server with
# demo content on this machine, makes a demo installation of the game (of
# type 0: no music file yet) and runs the updater on it.
#   scripts/demo.sh          the Linux build, in this terminal
#   scripts/demo.sh --wine   the Windows build, in a window under Wine
# Without a terminal the Linux build runs scripted (start, then OK) and
# prints what its dialog shows; without a display the Windows build runs on
# a private X display, pressed by keys, and leaves screenshots.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
mode=native
[ "${1:-}" = "--wine" ] && mode=wine

bash scripts/install-deps.sh
# The Linux build makes the demo content with its netup-publish, and both
# updaters are built with that content's manifest.
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target netupdate
preset=native
if [ "$mode" = wine ]; then
  preset=win32
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j "$(nproc)" --target netupdate
fi
build="$root/build/$preset"

demo="$root/build/demo"
rm -rf "$demo"
cp -r "$root/build/native/demo-content" "$demo"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
server/start.sh "$port" "$demo/content" "$demo/server" >/dev/null
cleanup() { server/stop.sh "$demo/server" >/dev/null 2>&1 || true; }
trap cleanup EXIT
echo "update server with the demo content on 127.0.0.1:$port"

game="$demo/game"
rm -rf "$game"
# The base installation is the files of base/; its R/ and T/ are only
# netup-publish's inputs.
mkdir -p "$game"
find "$demo/base" -maxdepth 1 -type f -exec cp -t "$game" {} +
echo "demo installation in $game"

report() {
  if diff -r "$game" "$demo/expected-R" >/dev/null; then
    echo "the demo installation now holds exactly the files of the new version"
  else
    echo "the demo installation differs from the new version:"
    diff -r "$game" "$demo/expected-R" || true
  fi
}

if [ "$mode" = native ]; then
  status=0
  if [ -t 0 ]; then
    build/native/bin/netupdate "--loc=$game" "--server=127.0.0.1:$port" || status=$?
  else
    printf 'start\nok\n' | build/native/bin/netupdate "--loc=$game" "--server=127.0.0.1:$port" || status=$?
  fi
  report
  # The same folder checked against the new version's digests, unattended.
  echo "checking the game files (netupdate --verify --silent):"
  check=0
  build/native/bin/netupdate --verify --silent "--loc=$game" "--log=$demo/verify.log" >/dev/null || check=$?
  cut -c26- "$demo/verify.log" | grep -E '^[a-z.]+: (new version|old version|differs|missing)$' | sed 's/^/  /'
  echo "  exit code $check"
  exit "$status"
fi

export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
scripts/wine-prefix.sh
args=("--loc=Z:${game//\//\\}" "--server=127.0.0.1:$port")
if [ -n "${DISPLAY:-}" ]; then
  wine explorer /desktop=netupdate,800x500 "$build/bin/netupdate.exe" "${args[@]}"
  report
  exit 0
fi

source scripts/xvfb.sh
trap 'cleanup; WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true; kill $XVFB_PID 2>/dev/null || true' EXIT
echo "no display: running on a private X display $DISPLAY"
wine explorer /desktop=netupdate,640x400 "$build/bin/netupdate.exe" "${args[@]}" 2>"$demo/wine.log" &
app=$!
shot() { import -window root -crop 640x400+0+0 "$demo/$1.png"; echo "screenshot: $demo/$1.png"; }
for _ in $(seq 100); do xdotool search --name "Varnholt Net Updater 1.0" >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1; shot idle
xdotool key Return                                   # Start
for _ in $(seq 300); do xdotool search --name "Updater Message" >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1; shot done
xdotool key Return                                   # OK
wait "$app" || true
report
