#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix (never ~/.wine),
# making the prefix on first use. Used by ctest as the cross-compiling emulator.
#
# A test of the end-to-end lanes (NETUP_E2E_LANES_DIR names their folder;
# tests/e2e/server_fixture.sh makes them) runs in its lane's prefix, with the
# lane's wineserver and X display: the lane that ctest gave it
# (CTEST_RESOURCE_GROUP_0_E2E_LANE), or NETUP_E2E_LANE, or else the first
# that no other test holds. The lane is held until the program ends, so that
# a test that takes one itself waits for it.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
lanes=${NETUP_E2E_LANES_DIR:-}
if [ -z "$lanes" ]; then
  export WINEPREFIX=${WINEPREFIX:-$(cd "$here/.." && pwd)/build/wineprefix}
  "$here/wine-prefix.sh" || exit 1
  exec wine "$@"
fi

lane=${NETUP_E2E_LANE:-}
given=${CTEST_RESOURCE_GROUP_0_E2E_LANE:-}
if [ -z "$lane" ] && [ -n "$given" ]; then
  lane=${given#id:}
  lane=${lane%%,*}
fi
if [ -z "$lane" ]; then
  count=$(cat "$lanes/lanes") || exit 1
  for k in $(seq 0 $((count - 1))); do
    exec 8>>"$lanes/lane-$k/lock"
    flock -n 8 && { lane=$k; break; }
  done
  [ -n "$lane" ] || lane=$(($$ % count))
fi
dir=$lanes/lane-$lane
[ -d "$dir/wineprefix" ] || { echo "wine-run.sh: no Wine prefix in lane $lane ($dir)" >&2; exit 1; }
exec 8>>"$dir/lock"
flock 8
export NETUP_E2E_LANE=$lane WINEPREFIX=$dir/wineprefix DISPLAY=$(cat "$dir/display")
# The lock stays with this shell, never with a process that the program
# leaves running.
wine "$@" 8>&-
