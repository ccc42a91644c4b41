#!/usr/bin/env bash
# Writes the update server's site for a system nginx, to standard output:
# the part of nginx.conf.in marked "the site", filled in, for
# /etc/nginx/conf.d/ (Debian's nginx.conf includes it within its http block).
#
#   server/site.sh HOST PORT CONTENT_DIR ALLOW_LIST [ACCESS_LOG] > /etc/nginx/conf.d/netup.conf
#
# HOST is the name the updater asks for (its NETUP_SERVER_HOST, netup-release.sh
# --server); it listens on PORT on every address (NETUP_LISTEN names one).
# ACCESS_LOG: by default /var/log/nginx/netup-access.log.
set -euo pipefail
if [ $# -ne 4 ] && [ $# -ne 5 ]; then
  echo "usage: $0 HOST PORT CONTENT_DIR ALLOW_LIST [ACCESS_LOG]" >&2
  exit 2
fi
host=$1 port=$2
content=$(cd "$3" && pwd)
allow=$(cd "$(dirname "$4")" && pwd)/$(basename "$4")
log=${5:-/var/log/nginx/netup-access.log}
listen=${NETUP_LISTEN:-0.0.0.0}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
case $port in
  ''|*[!0-9]*) echo "site.sh: PORT must be a number" >&2; exit 2 ;;
esac
for v in "$host" "$content" "$allow" "$log" "$listen"; do
  case $v in *[\;\{\}\"\'\ \|\\]*|'') echo "site.sh: unusable name: $v" >&2; exit 2 ;; esac
done
[ -f "$allow" ] || { echo "site.sh: $allow: no such file (netup-publish writes allow-list.conf)" >&2; exit 1; }
echo "# The Varnholt update server, written by server/site.sh from nginx.conf.in."
sed -n '/^  # ---- the site$/,/^  # ---- the site ends$/p' "$here/nginx.conf.in" | sed -e '1d' -e '$d' -e 's/^  //' \
  -e "s|@PORT@|$port|g" -e "s|@LISTEN@|$listen|g" -e "s|@SERVER_NAME@|$host|g" -e "s|@CONTENT_DIR@|$content|g" \
  -e "s|@ALLOW_LIST@|$allow|g" -e "s|@ACCESS_LOG@|$log|g"
