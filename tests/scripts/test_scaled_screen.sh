#!/usr/bin/env bash
# The windows at 200 % scaling (QT_SCALE_FACTOR=2, as a desktop's scaling
# setting gives it), under a real window manager, on a 1920 x 1080 screen and
# on a laptop's 1366 x 768 (683 x 384 at that scale): every window's whole
# frame, title bar first, stays on the screen, so that it can be moved and
# closed. On the laptop the main form scrolls, so that Advanced Settings (at
# its bottom) is reached and opens on the screen, and a run's viewer opens
# with its title bar and its whole frame on the screen. Exit 77 (skipped)
# without the X tools.
#
#   tests/scripts/test_scaled_screen.sh [build dir]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)
APP="$BUILD_DIR/ombrivo"
PDAL="$BUILD_DIR/tests/tools/bin/pdal"
. "$ROOT/tests/scripts/x_session.sh"
x_tools Xvfb openbox xdotool xwininfo xprop python3 gdaldem
[ -x "$APP" ] && [ -x "$PDAL" ] || { echo "no $APP or $PDAL"; exit 1; }

# Each screen in a session of its own.
if [ -z "${SCALED_SCREEN:-}" ]; then
  rc=0
  for screen in 1920x1080 1366x768; do
    echo "--- $screen at 200 %"
    SCALED_SCREEN=$screen bash "$0" "$BUILD_DIR"
    r=$?
    [ "$r" -eq 77 ] && exit 77
    [ "$r" -ne 0 ] && rc=1
  done
  exit $rc
fi
SCREEN_W=${SCALED_SCREEN%x*}
SCREEN_H=${SCALED_SCREEN#*x}
OUTPUT="$ROOT/output"
if [ -e "$OUTPUT" ]; then echo "$OUTPUT exists (another run of the application?): skipped"; exit 77; fi
x_cleanup() { rm -rf "$OUTPUT"; }

x_session_start "$SCALED_SCREEN"
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
x_spawn python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$ROOT/../shared/fixtures/store" >/dev/null 2>&1
export HOME="$WORK/home"
mkdir -p "$HOME/.config/Ombrivo"
cat >"$HOME/.config/Ombrivo/config.json" <<EOF
{"aws_index_url": "http://127.0.0.1:$PORT/index.geojson", "aws_base_url": "http://127.0.0.1:$PORT",
 "binary_overrides": {"pdal": {"enabled": true, "path": "$PDAL"},
                      "gdaldem": {"enabled": true, "path": "$(command -v gdaldem)"}}}
EOF
cd "$WORK"

on_screen() {  # on_screen <window>: its whole frame lies within the screen
  local l t r b
  read -r l t r b <<<"$(frame "$1")"
  [ "$l" -ge 0 ] && [ "$t" -ge 0 ] && [ "$r" -le "$SCREEN_W" ] && [ "$b" -le "$SCREEN_H" ]
}
title_bar_on_screen() {  # title_bar_on_screen <window>: the frame's top edge is on the screen
  local l t r b
  read -r l t r b <<<"$(frame "$1")"
  [ "$t" -ge 0 ] && [ "$l" -ge 0 ] && [ "$l" -lt "$SCREEN_W" ]
}
client_height() { xwininfo -id "$1" | awk '/Height:/ {print $2}'; }
framed_on_screen() {  # framed_on_screen <name> <window>
  poll 25 frame_settled "$2"
  check "$1: the title bar is on the screen" poll 50 title_bar_on_screen "$2"
  check "$1: the whole window is on the screen" poll 50 on_screen "$2"
  echo "$1 frame: $(frame "$2")"
}
start_app() {
  x_spawn env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 "$APP" >>"$WORK/app.log" 2>&1
  app_pid=$x_last_pid
}

# The main window, and Advanced Settings at the bottom of its form: the form
# scrolled down with the wheel, the button (20 pixels from the left and the
# bottom at 100 %, twice that here) clicked.
start_app
main=$(window '^Ombrivo$') || { cat "$WORK/app.log"; echo "FAIL: the main window never showed"; exit 1; }
framed_on_screen "main window" "$main"
xdotool mousemove --window "$main" 200 100 click --repeat 20 --delay 30 5
sleep 0.3  # the scroll is drawn; the click below looks for the dialog with a limit
click "$main" 90 $(($(client_height "$main") - 66))
settings=$(window '^Advanced Settings$' 25)
check "Advanced Settings open from the bottom of the scrolled form" test -n "$settings"
[ -n "$settings" ] && framed_on_screen "Advanced Settings" "$settings"
kill "$app_pid" 2>/dev/null
gone '^Ombrivo$'

# A run's viewer, the fixture's square typed into a fresh main window.
start_app
main=$(window '^Ombrivo$') || { cat "$WORK/app.log"; echo "FAIL: the main window never showed again"; exit 1; }
poll 25 frame_settled "$main"
start_run "$main"
viewer=$(window '^Hillshade Viewer' 600)
check "the viewer opens" test -n "$viewer"
[ -n "$viewer" ] && framed_on_screen "viewer" "$viewer"

if [ "$failures" -gt 0 ]; then
  echo "--- application log"
  cat "$WORK/app.log"
  exit 1
fi
echo "all scaled-screen checks passed"
