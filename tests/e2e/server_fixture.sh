#!/usr/bin/env bash
# The end-to-end tests' update server: the demo content whose manifest this
# build's updater holds (DEMO_DIR, made by scripts/make-demo.sh with
# netup-publish), or, for a build without a manifest, demo content made from
# this build's tools; served by the reference server on a free loopback port.
#   server_fixture.sh start BUILD_DIR [DEMO_DIR] -> BUILD_DIR/e2e/{demo,server,server.port,proxy.port}
# proxy.port is a proxy in front of it that lets the connection down on
# request (tests/net/fault_proxy.py).
#   server_fixture.sh stop BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$2" && pwd)
e2e="$build/e2e"
case $1 in
  start)
    "$root/server/stop.sh" "$e2e/server" >/dev/null 2>&1 || true
    [ -f "$e2e/proxy.pid" ] && kill "$(cat "$e2e/proxy.pid")" 2>/dev/null || true
    rm -rf "$e2e"
    mkdir -p "$e2e"
    if [ -n "${3:-}" ]; then
      cp -r "$3" "$e2e/demo"
    else
      "$root/scripts/make-demo.sh" "$build" "$e2e/demo" >/dev/null
    fi
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    "$root/server/start.sh" "$port" "$e2e/demo/content" "$e2e/server" >/dev/null
    echo "$port" > "$e2e/server.port"
    # Nothing of ctest's may stay open in the proxy, or ctest waits for it.
    setsid python3 "$root/tests/net/fault_proxy.py" "$port" "$e2e/proxy.port" </dev/null >/dev/null 2>&1 &
    echo $! > "$e2e/proxy.pid"
    for _ in $(seq 100); do [ -s "$e2e/proxy.port" ] && break; sleep 0.05; done
    [ -s "$e2e/proxy.port" ] || { echo "server_fixture.sh: the proxy did not start" >&2; exit 1; }
    echo "update server on 127.0.0.1:$port, its faulty proxy on 127.0.0.1:$(cat "$e2e/proxy.port")"
    ;;
  stop)
    "$root/server/stop.sh" "$e2e/server" >/dev/null 2>&1 || true
    [ -f "$e2e/proxy.pid" ] && kill "$(cat "$e2e/proxy.pid")" 2>/dev/null || true
    rm -f "$e2e/proxy.pid"
    ;;
esac
