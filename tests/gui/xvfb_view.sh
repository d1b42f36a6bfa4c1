#!/usr/bin/env bash
# Starts queldo on a virtual X server, opens a recording through the file
# dialog with real key presses, and checks that the main window shows its
# sweeps and that Page Down and Page Up redraw them: the picture after Page
# Down differs from the first, the one after Page Up is the first again.
# Saves the last picture as sweep-view-x.png in QUELDO_SCREENSHOT_DIR when set.
# QUELDO_XVFB_DISPLAY picks the display number (default: a free one). Exit 77
# (with the reason) when the virtual X server or a tool is missing.
#   xvfb_view.sh <queldo> <recording> <work folder>
set -u
program=$1
recording=$2
work=$3

for tool in Xvfb xdotool xwd python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$work" && mkdir -p "$work/cfg" "$work/run" "$work/data" && chmod 700 "$work/run"
cp "$recording" "$work/data/a.abf"
printf '[General]\r\nMainWindow=O\r\nData Directory=%s\r\n' "$work/data" > "$work/cfg/QUELDO.ini"

if [ -n "${QUELDO_XVFB_DISPLAY:-}" ]; then
  Xvfb ":$QUELDO_XVFB_DISPLAY" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  echo "$QUELDO_XVFB_DISPLAY" > "$work/display"
else
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
fi
xvfb=$!
queldo=""
cleanup() {
  [ -n "$queldo" ] && kill "$queldo" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
display=""
for _ in $(seq 1 100); do
  display=$(tr -dc '0-9' < "$work/display" 2>/dev/null)
  [ -n "$display" ] && xdpyinfo -display ":$display" >/dev/null 2>&1 && break
  display=""
  sleep 0.1
done
[ -n "$display" ] || fail "the virtual X server did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$display"

env HOME="$work" XDG_CONFIG_HOME="$work/cfg" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb \
  "$program" >"$work/out" 2>"$work/err" &
queldo=$!

window() { timeout 30 xdotool search --sync --onlyvisible --name "$1" | head -1; }

main=$(window '^QUELDO - \(untitled\)$') || fail "no main window"
[ -n "$main" ] || fail "no main window"
xdotool windowfocus --sync "$main"
xdotool key ctrl+o
sleep 1
xdotool type --delay 20 "a.abf"
xdotool key Return
main=$(window '^QUELDO - a\.abf$') || fail "the file dialog did not choose a.abf"
[ -n "$main" ] || fail "the file dialog did not choose a.abf"
sleep 1
xdotool getwindowgeometry "$main" | grep -q 'Geometry: 1100x720' ||
  fail "the window did not grow to show the sweeps: $(xdotool getwindowgeometry "$main")"

# The main window's picture, as the screen shows it.
crop="$(dirname "$0")/xwd_crop.py"
shot() {
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xwd -root -silent > "$work/screen.xwd"
  python3 "$crop" "$work/screen.xwd" "$X" "$Y" "$WIDTH" "$HEIGHT" "$1" || fail "cannot cut the window out of the screen"
}
same() { cmp -s "$1" "$2"; }

xdotool windowfocus --sync "$main"
shot "$work/first.png"
xdotool key Next
shot "$work/second.png"
same "$work/first.png" "$work/second.png" && fail "Page Down did not redraw the view"
xdotool key Prior
shot "$work/back.png"
same "$work/first.png" "$work/back.png" || fail "Page Up did not bring the first sweep back"
for _ in $(seq 1 9); do xdotool key Next; done
shot "$work/last.png"
if [ -n "${QUELDO_SCREENSHOT_DIR:-}" ]; then
  cp "$work/last.png" "$QUELDO_SCREENSHOT_DIR/sweep-view-x.png"
fi
echo "passed"
