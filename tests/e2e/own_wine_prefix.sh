#!/usr/bin/env bash
# Runs a Windows test program in a Wine prefix of its own, for tests that
# change what the user's registry says (the shared prefix stays as the other
# tests need it), with a wineserver of its own that is ended afterwards.
#   own_wine_prefix.sh PREFIX PROGRAM [ARGS...]
# The prefix is made anew from the shared one ($WINEPREFIX, else
# build/wineprefix) by copy_wine_prefix.sh. NETUP_PREFIX_DPI=N gives it the
# system DPI N (the user's LogPixels), which a program reads as it starts.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
own=$1
shift
bash "$here/copy_wine_prefix.sh" "${WINEPREFIX:-$root/build/wineprefix}" "$own"

export WINEPREFIX=$own WINEDEBUG=${WINEDEBUG:--all}
# Wine's default proxy falls back to http_proxy: only the prefix's settings count.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's background processes start away from the test's output pipe.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
if [ -n "${NETUP_PREFIX_DPI:-}" ]; then
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$NETUP_PREFIX_DPI" /f </dev/null >/dev/null 2>&1
fi
wine "$@"
