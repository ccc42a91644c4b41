#!/usr/bin/env bash
# The servers of a re-release: release 2 of the demo content, made by
# netup-publish over release 1 (the demo the update server's fixture made,
# whose manifest this build's updater holds), served once with release 1
# kept ("kept") and once without it ("dropped", --drop-release=1), each by
# the reference server on a free loopback port.
#   rerelease_fixture.sh start BUILD_DIR -> BUILD_DIR/e2e-rerelease/{kept,dropped}.port
#   rerelease_fixture.sh stop BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$2" && pwd)
work=$build/e2e-rerelease
stop() {  # both at once: each waits for its workers to finish
  for s in kept dropped; do "$root/server/stop.sh" "$work/run-$s" >/dev/null 2>&1 & done
  wait
}
case $1 in
  start)
    stop
    rm -rf "$work"
    mkdir -p "$work"
    demo=$build/e2e/demo
    tool() {  # the build's netup-publish, or its .exe through Wine
      if [ -x "$build/bin/netup-publish" ]; then "$build/bin/netup-publish" "$@"; else "$root/scripts/wine-run.sh" "$build/bin/netup-publish.exe" "$@"; fi
    }
    # Release 1 as netup-publish left it, and release 2's new files: the
    # uninstaller changed (a byte more; still the same program).
    mkdir -p "$work/release-1"
    cp -r "$demo/content" "$demo/allow-list.conf" "$demo/content-manifest.txt" "$work/release-1/"
    cp -r "$demo/new" "$work/new-2"
    printf 'x' >> "$work/new-2/uninstall.exe"
    for s in kept dropped; do
      drop=()
      [ $s = kept ] || drop=(--drop-release=1)
      tool "$demo/base" "$work/new-2" "$work/$s" "--runtime=$demo/dxredist.zip" --full \
        "--previous=$work/release-1" ${drop[@]+"${drop[@]}"} >"$work/publish-$s.log"
      port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
      "$root/server/start.sh" "$port" "$work/$s/content" "$work/run-$s" "$work/$s/allow-list.conf" >/dev/null
      echo "$port" > "$work/$s.port"
    done
    echo "release 2 with release 1 on 127.0.0.1:$(cat "$work/kept.port"), without it on 127.0.0.1:$(cat "$work/dropped.port")"
    ;;
  stop) stop ;;
esac
