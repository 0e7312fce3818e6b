#!/bin/sh
# The demo's sign-in banner on a virtual X server split by xrandr into two displays side by side: "left",
# 1920 by 1200 and primary, and "right", 1024 by 768 at x 1920. With the pointer on a display the banner
# opens there, where the card's placement puts it (the card centred, 60 % of the free height down), grows
# from its icon into the 368 by 118 card and leaves the keyboard focus where it was; with
# CORVENZO_NO_ACTIVATE it opens on the primary display wherever the pointer is. The screen with the card
# on the second display is kept as OUT_DIR/banner-access-code.png.
# Usage: xvfb_banner.sh BIN OUT_DIR SCREENSHOT_BIN
set -eu
bin=$1
out=$2
shot=$3
mkdir -p "$out"
command -v xrandr >/dev/null || { echo "xrandr is needed; skipped"; exit 0; }
work=$(mktemp -d)
fifo="$work/display"
mkfifo "$fifo"
# -noreset: the server would forget its monitors when xrandr, its last client, leaves.
Xvfb -displayfd 3 -noreset -screen 0 2944x1200x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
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
# The first monitor takes the server's one output, so that the whole screen is no display of its own.
xrandr --setmonitor left 1920/508x1200/318+0+0 screen >/dev/null
xrandr --setmonitor right 1024/271x768/203+1920+0 none
xrandr --listmonitors | grep -q ' right ' || { echo "the server did not take the second monitor"; exit 1; }

# banner EXPECTED_GEOMETRY: starts the demo and waits for its banner to grow into EXPECTED_GEOMETRY.
banner() {
  "$bin" --demo --demo-view access-code >"$work/stdout" 2>"$work/stderr" &
  app=$!
  win=$(timeout 30 xdotool search --sync --onlyvisible --name '^Corvenzo$' | head -n 1)
  [ -n "$win" ] || { echo "no banner window"; cat "$work/stderr"; exit 1; }
  # The growth ends about two seconds after the window opens.
  geometry=""
  for _ in $(seq 1 100); do
    geometry=$(xwininfo -id "$win" | awk '/-geometry/ {print $2}')
    [ "$geometry" = "$1" ] && break
    sleep 0.1
  done
  echo "banner: $geometry"
  [ "$geometry" = "$1" ] || { echo "banner not at $1, where the placement puts it"; exit 1; }
  [ "$(xdotool getwindowfocus 2>/dev/null || echo none)" != "$win" ] || { echo "the banner took the focus"; exit 1; }
}

stop() {
  kill "$app"
  wait "$app" 2>/dev/null || true
  app=""
}

# Primary display: 776 = (1920 - 368) / 2, 649 = 0.6 (1200 - 118).
xdotool mousemove 300 200
banner 368x118+776+649
stop
# Second display: 2248 = 1920 + (1024 - 368) / 2, 390 = 0.6 (768 - 118).
xdotool mousemove 2400 300
banner 368x118+2248+390
# The card's parts come in over 760 ms once it has its size; the screenshot is for a person to look at.
sleep 1
QT_QPA_PLATFORM=xcb "$shot" "$out/banner-access-code.png" || { echo "no screenshot"; exit 1; }
stop
echo "the banner opens on the display under the pointer"

CORVENZO_NO_ACTIVATE=1 banner 368x118+776+649
echo "with CORVENZO_NO_ACTIVATE on the primary display, in place and without the focus"
