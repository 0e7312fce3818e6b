#!/bin/sh
# The program on a virtual X display: the demo window opens at its size and ctrl+w quits it with status 0;
# a start on an empty data folder quits when its window is closed; the demo window's screen is kept as
# OUT_DIR/demo-window.png. Usage: xvfb_window.sh BIN OUT_DIR SCREENSHOT_BIN
set -eu
bin=$1
out=$2
shot=$3
mkdir -p "$out"
work=$(mktemp -d)
fifo="$work/display"
mkfifo "$fifo"
# Xvfb writes its display number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
read -r number <"$fifo"
export DISPLAY=":$number"
export CORVENZO_NO_ACTIVATE=1
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" HOME="$work/home"
mkdir -p "$HOME"

close_with_ctrl_w() {
  title=$1
  shift
  "$bin" "$@" >"$work/stdout" 2>"$work/stderr" &
  app=$!
  win=$(timeout 30 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1)
  [ -n "$win" ] || { echo "no window \"$title\""; cat "$work/stderr"; exit 1; }
  echo "$title: $(xdotool getwindowgeometry "$win" | grep Geometry)"
  if [ "$title" = "Corvenzo · Demo" ]; then
    xdotool getwindowgeometry "$win" | grep -q "Geometry: 1440x900" || { echo "wrong size"; exit 1; }
    QT_QPA_PLATFORM=xcb "$shot" "$out/demo-window.png" || { echo "no screenshot"; exit 1; }
  fi
  xdotool windowfocus --sync "$win"
  xdotool key --clearmodifiers ctrl+w
  status=0
  timeout 30 tail --pid="$app" -s 0.05 -f /dev/null || { echo "$title: still running after ctrl+w"; exit 1; }
  wait "$app" || status=$?
  app=""
  [ "$status" -eq 0 ] || { echo "$title: status $status"; cat "$work/stderr"; exit 1; }
}

close_with_ctrl_w "Corvenzo · Demo" --demo
close_with_ctrl_w "Corvenzo"
echo "both windows quit on close"
