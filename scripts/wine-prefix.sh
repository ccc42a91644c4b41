#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX if it is not there yet. Safe to call often
# and from several processes at once.
set -u
: "${WINEPREFIX:?}"
[ -f "$WINEPREFIX/.netup-ready" ] && exit 0
mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX.lock"
flock 9
[ -f "$WINEPREFIX/.netup-ready" ] && exit 0
# No Mono or Gecko prompts: the program needs neither.
WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all wineboot -i >/dev/null 2>&1
wineserver -w
# This Wine does not find the fonts of its own package; without Marlett the
# caption buttons show letters. The prefix's font folder is always searched.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
cp -n /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true
touch "$WINEPREFIX/.netup-ready"
