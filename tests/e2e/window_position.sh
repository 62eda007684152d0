#!/usr/bin/env bash
# The window's first position: centred on the screen, and given as the
# frame's position (north-west gravity), so that a window manager keeps the
# title bar on the screen, at scale 1 and 2 on a 1280x1024 screen (at 2 the
# window is nearly as high as the screen).
#   window_position.sh VELLUMO CONVERT_CLI X11_PROBE
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vellumo=$1

E2E_SCREEN=1280x1024
e2e_start_xvfb
for scale in 1 2; do
  export QT_SCALE_FACTOR=$scale
  e2e_start_vellumo "$vellumo"
  geometry=$(xwininfo -id "$VELLUMO_WIN")
  x=$(awk '/Absolute upper-left X/ { print $NF }' <<<"$geometry")
  y=$(awk '/Absolute upper-left Y/ { print $NF }' <<<"$geometry")
  w=$(awk '/Width:/ { print $NF }' <<<"$geometry")
  h=$(awk '/Height:/ { print $NF }' <<<"$geometry")
  e2e_log "scale $scale: ${w}x${h} at $x,$y"
  ((x >= 0 && y >= 0 && x + w <= 1280 && y + h <= 1024)) || e2e_fail "scale $scale: the window leaves the screen"
  ((${x} * 2 + w - 1280 <= 2 && 1280 - ${x} * 2 - w <= 2)) || e2e_fail "scale $scale: not centred across"
  ((${y} * 2 + h - 1024 <= 2 && 1024 - ${y} * 2 - h <= 2)) || e2e_fail "scale $scale: not centred down"
  xprop -id "$VELLUMO_WIN" WM_NORMAL_HINTS | grep -q 'window gravity: NorthWest' ||
    e2e_fail "scale $scale: the position is not given as the frame's"
  e2e_focus
  e2e_key Escape
  e2e_expect_exit 0
done
echo "PASS"
