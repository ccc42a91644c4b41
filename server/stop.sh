#!/usr/bin/env bash
# Stops the reference update server started by start.sh from RUN_DIR.
#   server/stop.sh RUN_DIR
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 RUN_DIR" >&2
  exit 2
fi
pidfile=$1/nginx.pid
[ -f "$pidfile" ] || exit 0
pid=$(cat "$pidfile")
kill -QUIT "$pid" 2>/dev/null || { rm -f "$pidfile"; exit 0; }
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || { rm -f "$pidfile"; exit 0; }
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null
sleep 0.5
kill -KILL "$pid" 2>/dev/null
rm -f "$pidfile"
exit 0
