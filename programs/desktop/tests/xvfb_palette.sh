#!/bin/sh
# The command palette in the demo window on a virtual X display: ctrl+k, a query typed by xdotool and Enter
# on the message it finds show that message's folder with the message selected, the same screen as a start
# that opens the message directly (--demo-message). Both screens are kept in OUT_DIR.
# Usage: xvfb_palette.sh BIN OUT_DIR SCREENSHOT_BIN
set -eu
bin=$1
out=$2
shot=$3
mkdir -p "$out"
work=$(mktemp -d)
fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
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
export CORVENZO_NO_ACTIVATE=1 QT_QPA_PLATFORM=xcb
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" HOME="$work/home"
mkdir -p "$HOME"

subject="Preventivo nuovo sito e logo"

# Starts the demo with these arguments and waits for its window: its id.
start() {
  "$bin" --demo "$@" >"$work/stdout" 2>"$work/stderr" &
  app=$!
  win=$(timeout 30 xdotool search --sync --onlyvisible --name "^Corvenzo · Demo\$" | head -n 1)
  [ -n "$win" ] || { echo "no demo window"; cat "$work/stderr"; exit 1; }
}
stop() {
  kill "$app"
  wait "$app" || true
  app=""
}

start --demo-message "$subject"
"$shot" "$out/palette-reference.png" --settled || { echo "the reference never settled"; exit 1; }
stop

start
xdotool windowfocus --sync "$win"
xdotool key --clearmodifiers ctrl+k
xdotool type --delay 30 "preventivo nuovo sito logo"
"$shot" "$out/palette-query.png" --settled || true
xdotool key --clearmodifiers Return
"$shot" "$out/palette-found.png" --like "$out/palette-reference.png" ||
  { echo "Enter did not show the message in its folder: see $out/palette-found.png"; exit 1; }
stop
echo "the found message is shown selected in its folder"
