#!/bin/sh
# Runs inside an X server (xvfb-run): a system tray host (trayer) and the
# launcher, started in the order given, then a right click on the launcher's
# icon in the tray. Prints what an X client sees: whether the host ran, whether
# the icon was embedded in it and where, and the pop-up windows the launcher
# showed before and after the click (its menu), with the place of the first.
# Usage: tray_menu_x11.sh <Launchdeck> <private folder> host-first|launcher-first
launcher=$1
runtime=$2
order=$3
export XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=xcb
# Without a session bus the icon is an embedded X window (XEmbed), the way
# trayer hosts icons, rather than a D-Bus status item.
unset DBUS_SESSION_BUS_ADDRESS

tray=
first=
start_host() {
  trayer --edge top --align left --widthtype request --height 32 >/dev/null 2>&1 &
  tray=$!
  # trayer's panel window (instance "panel", class "trayer") is up once it
  # owns the tray selection.
  i=0
  while [ $i -lt 600 ] && [ -z "$(xdotool search --classname '^panel$' 2>/dev/null)" ]; do
    sleep 0.1; i=$((i + 1))
  done
}
# start_launcher
. "$(dirname "$0")/x11_launcher.sh"
finish() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null
  [ -n "$tray" ] && kill "$tray" 2>/dev/null && wait "$tray" 2>/dev/null
  exit 0
}

if [ "$order" = launcher-first ]; then
  start_launcher
  start_host
else
  start_host
  start_launcher
fi
panel=$(xdotool search --classname '^panel$' 2>/dev/null | head -n 1)
if [ -z "$panel" ]; then
  echo "host=0"
  finish
fi
echo "host=1"

# The icon: the launcher's window inside the panel (trayer puts each icon in a
# socket window of its own). Its line of `xwininfo -tree` ends with its size
# and its place on the screen: "22x30+0+0  +1+1".
icon=
i=0
while [ $i -lt 100 ] && [ -z "$icon" ]; do
  icon=$(xwininfo -id "$panel" -tree 2>/dev/null | grep '("Launchdeck"' | head -n 1)
  [ -z "$icon" ] && sleep 0.1
  i=$((i + 1))
done
if [ -z "$icon" ]; then
  echo "embedded=0"
  finish
fi
echo "embedded=1"
size=$(echo "$icon" | sed -n 's/.* \([0-9]*\)x\([0-9]*\)+-\{0,1\}[0-9]*+-\{0,1\}[0-9]* *+\(-\{0,1\}[0-9]*\)+\(-\{0,1\}[0-9]*\) *$/\1 \2 \3 \4/p')
set -- $size
if [ $# -ne 4 ]; then
  echo "geometry=0"
  finish
fi
x=$(($3 + $1 / 2))
y=$(($4 + $2 / 2))
echo "CLICKX=$x"
echo "CLICKY=$y"

# The launcher's pop-up windows (menus) on the screen: windows of its process
# that bypass the window manager (override-redirect), but for the icon itself.
iconid=$(($(echo "$icon" | awk '{print $1}')))
popups() {
  for w in $(xdotool search --onlyvisible --pid "$first" '' 2>/dev/null); do
    [ "$w" -eq "$iconid" ] && continue
    xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -q "= $first\$" || continue
    xwininfo -id "$w" -all 2>/dev/null | grep -q 'Override Redirect State: yes' && echo "$w"
  done
}
echo "before=$(popups | grep -c .)"
sleep 0.5
xdotool mousemove --sync "$x" "$y"
xdotool click 3
shown=
i=0
while [ $i -lt 100 ] && [ -z "$shown" ]; do
  sleep 0.1
  shown=$(popups)
  i=$((i + 1))
done
echo "menus=$(printf '%s' "$shown" | grep -c .)"
menu=$(printf '%s\n' "$shown" | head -n 1)
[ -n "$menu" ] && xdotool getwindowgeometry --shell "$menu" | sed -n 's/^\([XY]\)=/MENU\1=/p'
finish
