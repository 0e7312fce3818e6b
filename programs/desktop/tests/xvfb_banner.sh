#!/bin/sh
# The demo's sign-in banner on a virtual X display: it opens where the card's placement puts it on the
# 1920 by 1080 screen (the card centred, 60 % of the free height down), grows from its icon into the
# 368 by 118 card, and leaves the keyboard focus where it was; with CORVENZO_NO_ACTIVATE it is there at
# once. The card's screen is kept as OUT_DIR/banner-access-code.png.
# Usage: xvfb_banner.sh BIN OUT_DIR SCREENSHOT_BIN
set -eu
bin=$1
out=$2
shot=$3
mkdir -p "$out"
work=$(mktemp -d)
fifo="$work/display"
mkfifo "$fifo"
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
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" HOME="$work/home"
mkdir -p "$HOME"

banner() {
  "$bin" --demo --demo-view access-code >"$work/stdout" 2>"$work/stderr" &
  app=$!
  win=$(timeout 30 xdotool search --sync --onlyvisible --name '^Corvenzo$' | head -n 1)
  [ -n "$win" ] || { echo "no banner window"; cat "$work/stderr"; exit 1; }
  # The growth ends about two seconds after the window opens.
  geometry=""
  for _ in $(seq 1 100); do
    geometry=$(xwininfo -id "$win" | awk '/-geometry/ {print $2}')
    [ "$geometry" = "368x118+776+577" ] && break
    sleep 0.1
  done
  echo "banner: $geometry"
  [ "$geometry" = "368x118+776+577" ] || { echo "banner not where the placement puts it"; exit 1; }
  [ "$(xdotool getwindowfocus 2>/dev/null || echo none)" != "$win" ] || { echo "the banner took the focus"; exit 1; }
}

xdotool mousemove 300 200
banner
# The card's parts come in over 760 ms once it has its size; the screenshot is for a person to look at.
sleep 1
QT_QPA_PLATFORM=xcb "$shot" "$out/banner-access-code.png" || { echo "no screenshot"; exit 1; }
kill "$app"
wait "$app" 2>/dev/null || true
app=""

CORVENZO_NO_ACTIVATE=1 banner
echo "the banner opens in place without the focus"
