#!/usr/bin/env bash
# Source this: starts a private Xvfb on a free display number, exports
# DISPLAY and XVFB_PID. Stop it with `kill $XVFB_PID`.
for n in $(seq 90 140); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.05
  done
  if kill -0 "$XVFB_PID" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
    export DISPLAY=":$n" XVFB_PID
    return 0 2>/dev/null || exit 0
  fi
done
echo "xvfb.sh: no X display could be started" >&2
return 1 2>/dev/null || exit 1
