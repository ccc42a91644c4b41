#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX if it is not there yet, or brings one made
# by an older copy of this script up to its settings. Safe to call often and
# from several processes at once.
set -u
: "${WINEPREFIX:?}"
# What the prefix's stamp says: the settings below, in this version.
version=2
ready() { [ "$(cat "$WINEPREFIX/.netup-ready" 2>/dev/null)" = "$version" ]; }
ready && exit 0
mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX.lock"
flock 9
ready && exit 0
fresh=0
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # No Mono or Gecko prompts: the program needs neither.
  WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all wineboot -i >/dev/null 2>&1
  fresh=1
fi
# The tests' X server has no window manager: Wine would wait two seconds for
# one each time it hides a window (a dialog closed, a message box dismissed).
# Unmanaged, a window is shown and hidden at once; a virtual desktop's own
# window (the demo's) is managed all the same.
WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
# A new prefix is whole on disk once its server has ended; an older one's
# server may be another's that keeps running.
[ "$fresh" = 1 ] && wineserver -w
# This Wine does not find the fonts of its own package; without Marlett the
# caption buttons show letters. The prefix's font folder is always searched.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
cp -n /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true
echo "$version" >"$WINEPREFIX/.netup-ready"
