#!/usr/bin/env bash
# The update benchmark's baseline: the transfers of a type 0 update with
# curl, its file writes with cp (a patched resource file is rewritten whole,
# as the applier does), a sync of each file put in place, then mv. Each step
# says when it begins on standard error ("step SECONDS WHAT", the last one
# "end"), so that the benchmark can say where the time goes.
#   bench/update/baseline.sh GAME_DIR PORT
set -euo pipefail
game=$1
url="http://127.0.0.1:$2/vrn/netup.php"
tmp="$game/tempfile.dat"

LC_NUMERIC=C  # the seconds with a point
step() { echo "step $EPOCHREALTIME $*" >&2; }
get() { step "curl $1"; curl -sf -o "$tmp" "$url?f=$1&v=1"; }
install() { step "sync, mv $1"; sync "$tmp"; mv "$tmp" "$game/$1"; }
rewrite() {  # rewrite NAME.rsc NAME.tmp: the patch sits in tempfile.dat
  step "cp, sync, mv $1"
  cp "$game/$1" "$game/$2"
  sync "$game/$2"
  rm "$tmp"
  mv "$game/$2" "$game/$1"
}

step "contact"
reply=$(curl -sf "$url?a=vrn")
[ ${#reply} -ge 8 ]
get MARBLE;    install music.rsc
get PHYSICS;   rewrite vrn.rsc vrn.tmp
get BLAHNESS;  rewrite voices.rsc voices.tmp
get BAILED;    install uninstall.exe
get CHOOSYR;   install config.exe
get SUNDRIEDR; install vrnwin.exe
step end
