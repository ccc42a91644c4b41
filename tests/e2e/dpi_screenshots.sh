#!/usr/bin/env bash
# Screenshots of the dialog and the About box at 96, 120 and 144 DPI, under
# Wine in a virtual desktop (caption and frame as Windows draws them), each
# DPI in a prefix of its own with that LogPixels: to look at, not a test.
#   tests/e2e/dpi_screenshots.sh OUTDIR [BUILD]   (BUILD: build/win32)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
build=$(cd "${2:-$root/build/win32}" && pwd)
export WINEDEBUG=-all
source "$root/scripts/xvfb.sh"
trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
for dpi in 96 120 144; do
  prefix=$build/dpi-shots-$dpi-wineprefix
  bash "$root/tests/e2e/copy_wine_prefix.sh" "${WINEPREFIX:-$root/build/wineprefix}" "$prefix"
  (
    export WINEPREFIX=$prefix
    wineserver -p </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1
    size=$((640 * dpi / 96))x$((300 * dpi / 96))
    wine explorer /desktop=shots,$size "$build/bin/netupdate.exe" --loc='C:\nowhere' </dev/null >/dev/null 2>&1 &
    for _ in $(seq 100); do xdotool search --name '^shots' >/dev/null 2>&1 && break; sleep 0.1; done
    sleep 2
    desktop=$(xdotool search --name '^shots' | head -n 1)
    import -window "$desktop" "$out/dialog-$dpi.png"
    # The About button: where the dialog, centred, has it at 96 DPI, scaled.
    xdotool mousemove --window "$desktop" $((475 * dpi / 96)) $((197 * dpi / 96)) click 1
    sleep 1
    import -window "$desktop" "$out/about-$dpi.png"
    wineserver -k || true
  )
  rm -rf "$prefix"
done
ls "$out"
