#!/usr/bin/env bash
# server/README.md's recipes, tried: the site that server/site.sh writes,
# included from conf.d/ under a copy of Debian's own /etc/nginx (never the
# system's files: the copy runs with a prefix of its own), passes `nginx -t`
# and serves the update protocol by the updater's host name beside Debian's
# default site on the same port; and a server of start.sh reads a new
# allow-list once server/reload.sh has it reload, not before.
#   nginx_recipe_test.sh WORK
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$1
nginx=${NGINX:-/usr/sbin/nginx}
failures=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; failures=$((failures + 1)); }
expect() { local what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
die() { echo "FAIL $*"; exit 1; }
[ -f /etc/nginx/nginx.conf ] && [ -x "$nginx" ] || die "Debian's nginx is missing (scripts/install-deps.sh)"

pid=""
cleanup() {
  [ -n "$pid" ] && kill -QUIT "$pid" 2>/dev/null
  "$root/server/stop.sh" "$work/run" >/dev/null 2>&1
  true
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work/content/music" "$work/content/whole" "$work/log"
head -c 4096 /dev/urandom > "$work/content/music/music.rsc"
head -c 2048 /dev/urandom > "$work/content/whole/vrn.rsc"
# A release without whole files, then one with them.
grep -v WHOLE "$root/server/allow-list.conf" > "$work/allow-list.conf"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# status URL [HOST]: the status, the body in $work/body
status() {
  curl -s -o "$work/body" -w '%{http_code}' ${2:+-H "Host: $2"} "$1"
}

# ---- conf.d under Debian's nginx.conf ---------------------------------------
etc=$work/etc-nginx
cp -a /etc/nginx "$etc"
port=$(free_port)
# The copy's own paths in place of the system's; its default site on the
# test's port (IPv4 only), as it would share port 80 with the update server.
sed -i -e "s|/etc/nginx/|$etc/|g" -e "s|/run/nginx.pid|$work/nginx.pid|" -e "s|/var/log/nginx/|$work/log/|g" \
  -e '/^user /d' "$etc/nginx.conf"
# And its temporary folders, which nginx keeps in /var/lib/nginx unless told.
temp=""
for t in client_body proxy fastcgi uwsgi scgi; do temp+="\t${t}_temp_path $work/tmp/$t;\n"; done
sed -i "s|^http {|http {\n$temp|" "$etc/nginx.conf"
mkdir -p "$work/tmp"
for site in "$etc"/sites-enabled/*; do
  [ -e "$site" ] || continue
  target=$(readlink -f "$site")
  sed -e "s|^\(\s*listen\s*\)80 |\1127.0.0.1:$port |" -e '/listen \[::\]/d' "$target" > "$site.copy" &&
    rm "$site" && mv "$site.copy" "$site"
done
NETUP_LISTEN=127.0.0.1 "$root/server/site.sh" update.publisher.example "$port" "$work/content" \
  "$work/allow-list.conf" "$work/log/netup-access.log" > "$etc/conf.d/netup.conf" || die "server/site.sh"
# Run as nobody when root, as start.sh does: nothing of the copy needs more.
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$work"
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
"${as[@]}" "$nginx" -t -p "$work" -e "$work/log/error.log" -c "$etc/nginx.conf" > "$work/t.out" 2>&1
expect "the site under Debian's nginx.conf passes nginx -t" eval 'grep -q "test is successful" "$work/t.out" ||
  { cat "$work/t.out"; false; }'
"${as[@]}" "$nginx" -p "$work" -e "$work/log/error.log" -c "$etc/nginx.conf" -g 'daemon off;' \
  </dev/null >"$work/nginx.out" 2>&1 &
pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
base=http://127.0.0.1:$port/vrn/netup.php
expect "the contact request, by the updater's host name: 200 and the server's text" \
  eval '[ "$(status "$base?a=vrn" update.publisher.example)" = 200 ] && grep -qx "Varnholt update server" "$work/body"'
expect "a file, by the updater's host name: 200 and its bytes" \
  eval '[ "$(status "$base?f=MARBLE&v=1" update.publisher.example)" = 200 ] && cmp -s "$work/body" "$work/content/music/music.rsc"'
expect "another query: 404" eval '[ "$(status "$base?f=marble&v=1" update.publisher.example)" = 404 ]'
expect "another host name goes to Debian's default site, not to the update server" \
  eval '[ "$(status "$base?a=vrn" other.example)" != 200 ]'
kill -QUIT "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""

# ---- a new allow-list, for start.sh's server ---------------------------------
port=$(free_port)
"$root/server/start.sh" "$port" "$work/content" "$work/run" "$work/allow-list.conf" >/dev/null || die "start.sh"
base=http://127.0.0.1:$port/vrn/netup.php
expect "a release without whole files: no f=WHOLEPHYSICS" eval '[ "$(status "$base?f=WHOLEPHYSICS&v=1")" = 404 ]'
cp "$root/server/allow-list.conf" "$work/allow-list.conf"
expect "its new allow-list is not read without a reload" eval '[ "$(status "$base?f=WHOLEPHYSICS&v=1")" = 404 ]'
expect "server/reload.sh: the server reloads" "$root/server/reload.sh" "$work/run"
expect "after the reload: f=WHOLEPHYSICS is served" \
  eval '[ "$(status "$base?f=WHOLEPHYSICS&v=1")" = 200 ] && cmp -s "$work/body" "$work/content/whole/vrn.rsc"'
echo '}' >> "$work/allow-list.conf"
expect "an allow-list that fails the check: reload.sh says so, and the server goes on" eval '
  ! "$root/server/reload.sh" "$work/run" 2>/dev/null && [ "$(status "$base?f=WHOLEPHYSICS&v=1")" = 200 ]'

if [ $failures -ne 0 ]; then echo "$failures check(s) FAILED"; exit 1; fi
echo "all checks passed"
