# Sourced by the X tests of this folder: starts the launcher ($launcher) in the
# background, its process id in $first, and waits until its window is shown
# (Qt also makes an unmapped window of that title at once).
start_launcher() {
  "$launcher" &
  first=$!
  # A slow first start (a loaded machine) gets a minute to show its window.
  i=0
  while [ $i -lt 600 ] && ! xdotool search --onlyvisible --name '^Vandrel Manager \(\+DVD\)$' >/dev/null 2>&1; do
    sleep 0.1; i=$((i + 1))
  done
}
