#!/usr/bin/env bash
# Runs a Windows test program in a Wine prefix of its own, for tests that
# change what the user's registry says (the shared prefix stays as the other
# tests need it), with a wineserver of its own that is ended afterwards.
#   own_wine_prefix.sh PREFIX PROGRAM [ARGS...]
# The prefix is made anew from the shared one ($WINEPREFIX, else
# build/wineprefix): its folders of system DLLs as hard links (1.2 GB that
# neither prefix writes to), the rest, the registry included, copied.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
own=$1
shift
shared=${WINEPREFIX:-$root/build/wineprefix}
WINEPREFIX=$shared "$root/scripts/wine-prefix.sh"

rm -rf "$own"
# Every entry of a folder copied into another, the ones named after it linked.
copy_folder() {
  local from=$1 to=$2 entry name
  shift 2
  mkdir -p "$to"
  for entry in "$from"/* "$from"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=$(basename "$entry")
    case " $* " in *" $name "*) cp -al "$entry" "$to/"; continue ;; esac
    # drive_c and windows are made entry by entry; "wineserver" names the
    # shared prefix's server folder.
    case $name in drive_c|windows|wineserver) ;; *) cp -a "$entry" "$to/" ;; esac
  done
}
copy_folder "$shared" "$own"
copy_folder "$shared/drive_c" "$own/drive_c"
copy_folder "$shared/drive_c/windows" "$own/drive_c/windows" system32 syswow64 winsxs

export WINEPREFIX=$own WINEDEBUG=${WINEDEBUG:--all}
# Wine's default proxy falls back to http_proxy: only the prefix's settings count.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's background processes start away from the test's output pipe.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
wine "$@"
