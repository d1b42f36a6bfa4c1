#!/usr/bin/env bash
# Starts queldo on a virtual X server and works it with real key presses and
# mouse clicks: F1 shows the help warning, Return closes it, a click on the
# File menu and its mnemonic x choose Exit, and the goodbye box closes the
# program, which saves its settings. Exit 77 (with the reason) when the
# virtual X server or the input tool is missing.
#   xvfb_smoke.sh <queldo> <work folder>
set -u
program=$1
work=$2

command -v Xvfb >/dev/null || { echo "skipped: Xvfb is not installed"; exit 77; }
command -v xdotool >/dev/null || { echo "skipped: xdotool is not installed"; exit 77; }

fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$work" && mkdir -p "$work/cfg" "$work/run" && chmod 700 "$work/run"
printf '[General]\r\nMainWindow=O\r\n' > "$work/cfg/QUELDO.ini"

# The server picks a free display number itself and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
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
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || fail "the virtual X server did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$display"

env HOME="$work" XDG_CONFIG_HOME="$work/cfg" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb \
  "$program" >"$work/out" 2>"$work/err" &
queldo=$!

# Waits for a visible window whose name matches, prints its id.
window() { timeout 30 xdotool search --sync --onlyvisible --name "$1" | head -1; }

main=$(window '^QUELDO - \(untitled\)$') || fail "no main window titled 'QUELDO - (untitled)'"
[ -n "$main" ] || fail "no main window"
geometry=$(xdotool getwindowgeometry "$main")
echo "$geometry" | grep -q 'Geometry: 500x250' || fail "main window is not 500 x 250: $geometry"

xdotool windowfocus --sync "$main"
xdotool key F1
box=$(window '^QUELDO$') || fail "F1 showed no warning box"
[ -n "$box" ] || fail "F1 showed no warning box"
xdotool windowfocus --sync "$box"
xdotool key Return
for _ in $(seq 1 100); do xdotool search --onlyvisible --name '^QUELDO$' >/dev/null || break; sleep 0.1; done
xdotool search --onlyvisible --name '^QUELDO$' >/dev/null && fail "Return did not close the warning box"

# A click on "File" opens the menu (a new visible window of the program).
before=$(xdotool search --onlyvisible --classname queldo | wc -l)
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" 20 10 click 1
opened=""
for _ in $(seq 1 100); do
  [ "$(xdotool search --onlyvisible --classname queldo | wc -l)" -gt "$before" ] && { opened=1; break; }
  sleep 0.1
done
[ -n "$opened" ] || fail "the click on File opened no menu"
xdotool key x

bye=$(window '^endingnow$') || fail "Exit showed no closing box"
[ -n "$bye" ] || fail "Exit showed no closing box"
xdotool windowfocus --sync "$bye"
xdotool key Return

for _ in $(seq 1 300); do kill -0 "$queldo" 2>/dev/null || break; sleep 0.1; done
kill -0 "$queldo" 2>/dev/null && fail "the program did not end after the closing box"
wait "$queldo"
status=$?
queldo=""
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
grep -q '^Data Directory=' "$work/cfg/QUELDO.ini" || fail "the settings were not saved on closing"
echo "passed"
