#!/usr/bin/env bash
# Makes the Wine prefix OWN anew from SHARED (made first if need be): its
# folders of system DLLs as hard links (1.2 GB that neither prefix writes
# to), the rest, the registry included, copied. A fraction of a second.
#   copy_wine_prefix.sh SHARED OWN
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
shared=$1 own=$2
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
    # Made entry by entry: drive_c, windows and users, and a user's folder
    # but for its temporary one (the shared prefix's tests write there while
    # it is copied). "wineserver" names the shared prefix's server folder.
    case $name in drive_c|windows|users|wineserver) ;; *) cp -a "$entry" "$to/" ;; esac
  done
}
copy_folder "$shared" "$own"
copy_folder "$shared/drive_c" "$own/drive_c"
copy_folder "$shared/drive_c/windows" "$own/drive_c/windows" system32 syswow64 winsxs
for user in "$shared/drive_c/users"/*; do
  [ -d "$user" ] || continue
  to=$own/drive_c/users/$(basename "$user")
  mkdir -p "$to"
  for entry in "$user"/* "$user"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    if [ "$(basename "$entry")" = Temp ]; then mkdir -p "$to/Temp"; else cp -a "$entry" "$to/"; fi
  done
done
