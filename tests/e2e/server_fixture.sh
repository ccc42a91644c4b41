#!/usr/bin/env bash
# The end-to-end tests' lanes. One demo, never written once copied: the demo
# content whose manifest this build's updater holds (DEMO_DIR, made by
# scripts/make-demo.sh with netup-publish), or, for a build without a
# manifest, demo content made from this build's tools. Then LANES lanes,
# each with an update server of its own for it (the reference server on a
# free loopback port, its own access log) and a proxy in front of it that
# lets the connection down or damages a file on request
# (tests/net/fault_proxy.py); under Wine (--wine) also a Wine prefix with a
# wineserver of its own and an X display of its own. A test runs in one lane,
# alone there (ctest's resource groups: tests/README.md).
#   server_fixture.sh start BUILD_DIR LANES [--wine] [DEMO_DIR]
#     -> BUILD_DIR/e2e/demo, BUILD_DIR/e2e/lanes (their count), and in
#        BUILD_DIR/e2e/lane-K: server/, server.port, proxy.port, lock (and
#        wineprefix/, display)
#   server_fixture.sh stop BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$2" && pwd)
e2e="$build/e2e"

stop_lane() {
  local lane=$1
  "$root/server/stop.sh" "$lane/server" >/dev/null 2>&1 || true
  [ -f "$lane/proxy.pid" ] && kill "$(cat "$lane/proxy.pid")" 2>/dev/null || true
  if [ -d "$lane/wineprefix" ]; then
    WINEPREFIX="$lane/wineprefix" wineserver -k 2>/dev/null || true
  fi
  [ -f "$lane/xvfb.pid" ] && kill "$(cat "$lane/xvfb.pid")" 2>/dev/null || true
  rm -f "$lane/proxy.pid" "$lane/xvfb.pid"
}

# All at once: each server takes a moment to let its last connections go.
stop_lanes() {
  local lane
  for lane in "$e2e"/lane-*; do
    [ -d "$lane" ] && stop_lane "$lane" </dev/null >/dev/null 2>&1 &
  done
  wait
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Nothing of ctest's may stay open in what a lane starts, or ctest waits for it.
start_lane() {
  local lane=$1 wine=$2 port
  mkdir -p "$lane"
  : >"$lane/lock"
  port=$(free_port)
  "$root/server/start.sh" "$port" "$e2e/demo/content" "$lane/server" >/dev/null </dev/null
  echo "$port" >"$lane/server.port"
  setsid python3 "$root/tests/net/fault_proxy.py" "$port" "$lane/proxy.port" </dev/null >/dev/null 2>&1 &
  echo $! >"$lane/proxy.pid"
  if [ "$wine" = 1 ]; then
    bash "$root/tests/e2e/copy_wine_prefix.sh" "${WINEPREFIX:-$root/build/wineprefix}" "$lane/wineprefix"
    (
      source "$root/scripts/xvfb.sh" </dev/null
      echo "$XVFB_PID" >"$lane/xvfb.pid"
      echo "$DISPLAY" >"$lane/display"
      # The lane's server and Wine's background processes, started now with
      # the lane's display, away from any test's output pipe.
      export WINEPREFIX="$lane/wineprefix" WINEDEBUG=-all
      # A shell that stays keeps the desktop's process, which would end a
      # second after each test and start again with the next one's pipe.
      wineserver -p </dev/null >/dev/null 2>&1
      wine cmd /c exit </dev/null >/dev/null 2>&1
      wine start /b explorer.exe </dev/null >/dev/null 2>&1
    )
  fi
}

case $1 in
  start)
    lanes=$3
    wine=0
    [ "${4:-}" = --wine ] && { wine=1; shift; }
    demo=${4:-}
    stop_lanes
    rm -rf "$e2e"
    mkdir -p "$e2e"
    if [ -n "$demo" ]; then
      cp -r "$demo" "$e2e/demo"
    else
      "$root/scripts/make-demo.sh" "$build" "$e2e/demo" >/dev/null
    fi
    echo "$lanes" >"$e2e/lanes"
    for k in $(seq 0 $((lanes - 1))); do start_lane "$e2e/lane-$k" "$wine"; done
    for k in $(seq 0 $((lanes - 1))); do
      for _ in $(seq 100); do [ -s "$e2e/lane-$k/proxy.port" ] && break; sleep 0.05; done
      [ -s "$e2e/lane-$k/proxy.port" ] || { echo "server_fixture.sh: the proxy of lane $k did not start" >&2; exit 1; }
      echo "lane $k: update server on 127.0.0.1:$(cat "$e2e/lane-$k/server.port"), its faulty proxy on" \
           "127.0.0.1:$(cat "$e2e/lane-$k/proxy.port")$([ "$wine" = 1 ] && echo ", X display $(cat "$e2e/lane-$k/display")")"
    done
    ;;
  stop)
    stop_lanes
    ;;
esac
