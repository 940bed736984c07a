#!/bin/sh
# Runs inside an X server (xvfb-run): starts the launcher, starts it a second
# time, and prints what an X client sees: the second start's exit code, the
# number of launcher windows and the first window's geometry.
# Usage: two_starts_x11.sh <Launchdeck> <private folder>
launcher=$1
runtime=$2
export XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=xcb
. "$(dirname "$0")/x11_launcher.sh"
start_launcher
# A second start that becomes the first (no window came) would never end: it
# is stopped after half a minute and reports 124.
timeout 30 "$launcher" /dvd
echo "second=$?"
sleep 0.5
echo "windows=$(xdotool search --onlyvisible --name '^Vandrel Manager \(\+DVD\)$' | wc -l)"
window=$(xdotool search --onlyvisible --name '^Vandrel Manager \(\+DVD\)$' | head -n 1)
[ -n "$window" ] && xdotool getwindowgeometry --shell "$window"
echo "screen=$(xdotool getdisplaygeometry)"
kill "$first"
wait "$first" 2>/dev/null
exit 0
