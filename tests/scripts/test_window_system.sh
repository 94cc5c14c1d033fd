#!/usr/bin/env bash
# The application under a real window manager (Xvfb + openbox, driven by
# xdotool and wmctrl), for what only a window system shows: the window
# manager's close request on the main window while a run is going on must
# reach it and ask "Processing in Progress"; No keeps the run, Yes quits and
# ends the running tool. The run's pdal is a stand-in that waits, so the run
# lasts as long as the test needs. Exit 77 (skipped) without the X tools.
#
#   tests/scripts/test_window_system.sh [build dir]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)
APP="$BUILD_DIR/ombrivo"
. "$ROOT/tests/scripts/x_session.sh"
x_tools Xvfb openbox xdotool wmctrl xprop python3
[ -x "$APP" ] || { echo "no $APP"; exit 1; }
# A development run keeps its output folder in the project folder.
OUTPUT="$ROOT/output"
if [ -e "$OUTPUT" ]; then echo "$OUTPUT exists (another run of the application?): skipped"; exit 77; fi
x_cleanup() { pkill -f "$WORK/slow-pdal" 2>/dev/null; }

# A display of its own, a window manager, and the fixture store on loopback.
x_session_start 1366x768
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
x_spawn python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$ROOT/../shared/fixtures/store" >/dev/null 2>&1

# A pdal that notes it started and then waits for ever.
cat >"$WORK/slow-pdal" <<EOF
#!/bin/sh
if [ "\$1" = "--version" ]; then echo "pdal 2.8.4 (stand-in)"; exit 0; fi
echo \$\$ > "$WORK/pdal.pid"
exec sleep 600
EOF
chmod +x "$WORK/slow-pdal"
export HOME="$WORK/home"
mkdir -p "$HOME/.config/Ombrivo"
cat >"$HOME/.config/Ombrivo/config.json" <<EOF
{"aws_index_url": "http://127.0.0.1:$PORT/index.geojson", "aws_base_url": "http://127.0.0.1:$PORT",
 "binary_overrides": {"pdal": {"enabled": true, "path": "$WORK/slow-pdal"}}}
EOF

cd "$WORK"
# The test command runs everything else offscreen; this one is for real.
x_spawn env QT_QPA_PLATFORM=xcb "$APP" >"$WORK/app.log" 2>&1
app=$x_last_pid

main=$(window '^Ombrivo$') || { cat "$WORK/app.log"; echo "FAIL: the main window never showed"; exit 1; }
# The latitude field has the focus at start: type both, Return starts the run.
xdotool windowactivate --sync "$main" >/dev/null 2>&1
poll 50 bash -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $main ]"
xdotool type --delay 15 "44.050727"
xdotool key Tab
xdotool type --delay 15 -- "-123.071215"
xdotool key Return
check "the run starts" window "^Generating Hillshade$" >/dev/null
poll 100 test -s "$WORK/pdal.pid"
pdal_pid=$(cat "$WORK/pdal.pid" 2>/dev/null)
check "the run's pdal is running" alive "${pdal_pid:-0}"

# The window manager's close request on the main window, while the
# progress dialog is up, asks the question; No keeps the run.
wmctrl -i -c "$main"
question=$(window '^Processing in Progress$' 50)
check "close request during a run asks 'Processing in Progress'" test -n "$question"
if [ -n "$question" ]; then
  xdotool windowactivate --sync "$question" >/dev/null 2>&1
  xdotool key Escape  # No
  check "No closes the question" gone '^Processing in Progress$'
fi
check "No keeps the application" alive "$app"
check "No keeps the run's pdal" alive "${pdal_pid:-0}"
check "No keeps the progress dialog" window '^Generating Hillshade$' 5 >/dev/null

# Asked again, Yes quits: the tool is ended and the output folder goes.
wmctrl -i -c "$main"
question=$(window '^Processing in Progress$' 50)
check "the question comes again" test -n "$question"
if [ -n "$question" ]; then
  xdotool windowactivate --sync "$question" >/dev/null 2>&1
  xdotool key Return  # Yes, the default
fi
poll 100 bash -c "! kill -0 $app 2>/dev/null"
check "Yes quits the application" bash -c "! kill -0 $app 2>/dev/null"
check "Yes ends the run's pdal" bash -c "! kill -0 ${pdal_pid:-0} 2>/dev/null"
check "Yes removes the output folder" test ! -e "$OUTPUT"

if [ "$failures" -gt 0 ]; then
  echo "--- application log"
  cat "$WORK/app.log"
  exit 1
fi
echo "all window-system checks passed"
