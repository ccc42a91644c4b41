#!/usr/bin/env bash
# Starts the reference update server in the background, as a foreground
# nginx process of its own (no system service, no files outside RUN_DIR).
#
#   server/start.sh PORT CONTENT_DIR RUN_DIR [ALLOW_LIST]
#
# ALLOW_LIST is the map of requests to files that netup-publish wrote; by
# default the allow-list.conf beside CONTENT_DIR if there is one, else
# server/allow-list.conf.
# Listens on 127.0.0.1 unless NETUP_LISTEN says otherwise (e.g. 0.0.0.0).
# Prints the nginx pid once the port answers; stop it with server/stop.sh.
set -euo pipefail

if [ $# -ne 3 ] && [ $# -ne 4 ]; then
  echo "usage: $0 PORT CONTENT_DIR RUN_DIR [ALLOW_LIST]" >&2
  exit 2
fi
port=$1
content=$(cd "$2" && pwd)
mkdir -p "$3"
run=$(cd "$3" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
allow=${4:-}
if [ -z "$allow" ]; then
  allow=$(dirname "$content")/allow-list.conf
  [ -f "$allow" ] || allow=$here/allow-list.conf
fi
allow=$(cd "$(dirname "$allow")" && pwd)/$(basename "$allow")
listen=${NETUP_LISTEN:-127.0.0.1}
nginx=${NGINX:-/usr/sbin/nginx}

case $port in
  ''|*[!0-9]*) echo "start.sh: PORT must be a number" >&2; exit 2 ;;
esac
for d in "$content" "$run" "$allow"; do
  case $d in *[\;\{\}\"\'\ ]*) echo "start.sh: unusable folder name: $d" >&2; exit 2 ;; esac
done

if [ -f "$run/nginx.pid" ] && kill -0 "$(cat "$run/nginx.pid")" 2>/dev/null; then
  echo "start.sh: a server is already running from $run" >&2
  exit 1
fi

mkdir -p "$run/tmp"
# Run as root, nginx would keep a root master process: drop to nobody, which
# then owns nothing but the run folder. Where nobody cannot reach the folders
# (a checkout under a private home, say), stay root, workers included, and
# say so.
drop=()
user_line=""
if [ "$(id -u)" -eq 0 ]; then
  as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  chown -R nobody:nogroup "$run"
  if "${as_nobody[@]}" test -r "$run" -a -x "$run" -a -r "$content" -a -x "$content" -a -r "$allow"; then
    drop=("${as_nobody[@]}")
  else
    echo "start.sh: nobody cannot reach $content or $run; running as root" >&2
    user_line="user root root;"
  fi
fi
sed -e "s|@PORT@|$port|g" -e "s|@LISTEN@|$listen|g" -e "s|@USER@|$user_line|g" -e "s|@SERVER_NAME@|_|g" \
    -e "s|@CONTENT_DIR@|$content|g" -e "s|@RUN_DIR@|$run|g" -e "s|@ALLOW_LIST@|$allow|g" \
    -e "s|@ACCESS_LOG@|$run/access.log|g" "$here/nginx.conf.in" > "$run/nginx.conf"
rm -f "$run/nginx.pid"

"${drop[@]}" "$nginx" -p "$run" -e "$run/error.log" -c "$run/nginx.conf" -t -q
nohup "${drop[@]}" "$nginx" -p "$run" -e "$run/error.log" -c "$run/nginx.conf" \
  </dev/null >>"$run/nginx.out" 2>&1 &
pid=$!

# Ready when the contact request answers; give up after 10 seconds.
for _ in $(seq 100); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "start.sh: nginx ended at start; see $run/error.log" >&2
    cat "$run/error.log" >&2 || true
    exit 1
  fi
  if (exec 3<>"/dev/tcp/$listen/$port") 2>/dev/null; then
    echo "$pid"
    exit 0
  fi
  sleep 0.1
done
kill "$pid" 2>/dev/null || true
echo "start.sh: nginx did not answer on port $port" >&2
exit 1
