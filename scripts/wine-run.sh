#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix (never ~/.wine),
# making the prefix on first use. Used by ctest as the cross-compiling emulator.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX=${WINEPREFIX:-$(cd "$here/.." && pwd)/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
"$here/wine-prefix.sh" || exit 1
exec wine "$@"
