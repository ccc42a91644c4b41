#!/usr/bin/env bash
# Makes a Wine prefix for the registry tests and writes the test values into
# it, in the 32-bit view that an x86 program reads:
#   make_reg_prefix.sh PREFIX win32|win64 REGSET_EXE
# Each case is the value InstallDir under HKLM\Software\JudgeTest\CASE; the
# expectations are in reg_cases.h. Values that reg.exe can write are written
# with `wine reg add`; the three string values that it cannot (odd length, no
# NUL, no bytes at all) with regset.exe. The prefix is kept and only written
# again when this script changes. Without wine there is nothing to make, and
# the tests that need the prefix skip.
set -euo pipefail
prefix=$1 arch=$2 regset=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
shared=${WINEPREFIX:-}

if ! command -v wine >/dev/null; then
  echo "make_reg_prefix: wine is not installed; no prefix made"
  exit 0
fi
export WINEPREFIX=$prefix WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9

stamp=$(sha1sum <"${BASH_SOURCE[0]}" | cut -c1-40)
if [ -f "$prefix/judge-stamp" ] && [ "$(cat "$prefix/judge-stamp")" = "$stamp" ]; then
  exit 0
fi
rm -f "$prefix/judge-stamp"
if [ ! -f "$prefix/system.reg" ]; then
  # A 64-bit prefix is the test command's own prefix copied (a fraction of a
  # second); a 32-bit one is made.
  if [ "$arch" = win64 ] && [ -n "$shared" ] && [ -f "$shared/.netup-ready" ] &&
     grep -qx '#arch=win64' "$shared/system.reg"; then
    bash "$here/../e2e/copy_wine_prefix.sh" "$shared" "$prefix"
  else
    wineboot -i >/dev/null 2>&1
  fi
fi

key='HKLM\Software\JudgeTest'
wine reg delete "$key" /f /reg:32 >/dev/null 2>&1 || true
add() {
  local case=$1; shift
  wine reg add "$key\\$case" "$@" /reg:32 /f >/dev/null
}
long=$(printf 'a%.0s' $(seq 256))

add sz         /v InstallDir /t REG_SZ /d 'C:\Games\Varnholt'
add spaces     /v InstallDir /t REG_SZ /d 'C:\Program Files (x86)\Brannoch\Varnholt\'
add escapes    /v InstallDir /t REG_SZ /d 'C:\Games "quoted" [x]\tab\n'
add expand     /v InstallDir /t REG_EXPAND_SZ /d '%ProgramFiles%\Varnholt'
add empty      /v InstallDir /t REG_SZ /d ''
add len259     /v InstallDir /t REG_SZ /d "C:\\$long"
add len260     /v InstallDir /t REG_SZ /d "C:\\${long}b"
add dword      /v InstallDir /t REG_DWORD /d 7
add multi      /v InstallDir /t REG_MULTI_SZ /d 'C:\Games\0D:\Games'
add binary     /v InstallDir /t REG_BINARY /d 433a5c00
add novalue    /v Other /t REG_SZ /d 'C:\Games\Varnholt'
add CaseKey    /v INSTALLDIR /t REG_SZ /d 'C:\Games\Case'

wine "$regset" 'Software\JudgeTest\zero' 1 ''
wine "$regset" 'Software\JudgeTest\odd' 1 '43003a0000'
wine "$regset" 'Software\JudgeTest\unterminated' 1 '43003a00'
wine "$regset" 'Software\JudgeTest\unterminated520' 1 "$(printf '6100%.0s' $(seq 260))"
wine "$regset" 'Software\JudgeTest\embedded' 1 '43003a00000078000000'
# "C:\Väb\Ü" U+9F8D "1": characters that system.reg keeps as \x escapes
wine "$regset" 'Software\JudgeTest\unicode' 1 '43003a005c005600e40062005c00dc008d9f31000000'

if [ "$arch" = win64 ]; then
  # The 64-bit view's value of the same name must not be the one read.
  wine reg add "$key\\view" /v InstallDir /t REG_SZ /d 'C:\Wrong view' /reg:64 /f >/dev/null
  add view /v InstallDir /t REG_SZ /d 'C:\Right view'
fi

wineserver -w  # the server saves system.reg when it ends
echo "$stamp" >"$prefix/judge-stamp"
