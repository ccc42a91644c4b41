#!/usr/bin/env bash
# Has the reference update server started by start.sh from RUN_DIR read its
# configuration again: a new allow-list (a release that publishes more or
# other files) is read only so. Checks the configuration first; a server whose
# new configuration fails the check goes on with the old one, and this says
# why. Returns once the server answers with the new one.
#   server/reload.sh RUN_DIR
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 RUN_DIR" >&2
  exit 2
fi
run=$(cd "$1" && pwd) || exit 1
nginx=${NGINX:-/usr/sbin/nginx}
pidfile=$run/nginx.pid
pid=$(cat "$pidfile" 2>/dev/null) && kill -0 "$pid" 2>/dev/null ||
  { echo "reload.sh: no server runs from $run" >&2; exit 1; }
# As the server's own user, so that the check opens what it will open.
as=()
if [ "$(id -u)" -eq 0 ] && [ "$(stat -c %U "/proc/$pid")" = nobody ]; then
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
"${as[@]}" "$nginx" -p "$run" -e "$run/error.log" -c "$run/nginx.conf" -t -q ||
  { echo "reload.sh: the configuration fails its check (above); the server goes on with the old one" >&2; exit 1; }
# The master starts new workers with the new configuration, then has the old
# ones take no new request and finish what they serve (their title then says
# "shutting down"): done once a new worker runs and no old one takes requests.
old=$(pgrep -P "$pid" | sort)
kill -HUP "$pid" || exit 1
taking() {  # the old workers still taking requests
  local w
  for w in $old; do
    tr '\0' ' ' < "/proc/$w/cmdline" 2>/dev/null | grep -qv "shutting down" && echo "$w"
  done
}
for _ in $(seq 200); do
  now=$(pgrep -P "$pid" | sort)
  [ -n "$(comm -13 <(echo "$old") <(echo "$now"))" ] && [ -z "$(taking)" ] && exit 0
  sleep 0.05
done
echo "reload.sh: the server started no worker with the new configuration; see $run/error.log" >&2
exit 1
