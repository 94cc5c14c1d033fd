#!/usr/bin/env bash
# Takes the README's screenshots of kept runs under Xvfb with openbox at
# 1366x768 (the application in build/, the real PDAL of the tool folder, the
# fixture store on 127.0.0.1): viewer_keep.png (the viewer's "Keep this run"
# button), viewer_kept.png (the same button once the run is kept) and
# kept_runs_dialog.png ("Open a Kept Run" listing the kept runs with their
# thumbnails, one of them damaged). The run library is seeded by the command
# line (`ombrivo run --keep`); buttons are clicked at their place in the
# 1366x768 layout, measured from the window's client area.
#
#   tools/kept_runs_screenshots.sh [out folder]     (default docs/)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=${1:-$ROOT/docs}
mkdir -p "$OUT"

. "$ROOT/tools/shot_session.sh"
shot_session_start 1366x768

shot_home
# The run library where a user finds it: Documents/Ombrivo/Runs of the home.
library=$HOME/Documents/Ombrivo/Runs

# The library: the fixture store's two collections of the square, and a run
# a little further east whose DEM was deleted by hand (listed as damaged).
keep() { build/ombrivo run --size 0.25 --keep "$@" >/dev/null 2>>"$WORK/keep.log"; }
keep --lat 44.050727 --lon -123.071215 --collection OR_AutzenThin_2023
keep --lat 44.0512 --lon -123.0705 --collection OR_AutzenStadium_2010
damaged=$(ls -d "$library"/*-123.0705*)
rm -f "$damaged"/*0.25sqmi.tif

build/ombrivo >"$WORK/app.log" 2>&1 &
pids+=($!)

# click_in <window> <x> <y>: a click at a point of the window's client area.
click_in() {
  local x y
  x=$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print $4}')
  y=$(xwininfo -id "$1" | awk '/Absolute upper-left Y/ {print $4}')
  xdotool mousemove $((x + $2)) $((y + $3)) click 1
}

# A run of the square: its collection (OR_AutzenStadium_2010) is not kept yet.
main=$(wait_window "^Ombrivo$")
enter_autzen "$main"
viewer=$(wait_window "Hillshade Viewer")
xdotool windowactivate --sync "$viewer" >/dev/null 2>&1
settle
# The side panel scrolled to its end, where Export and Keep are.
eval "$(xdotool getwindowgeometry --shell "$viewer")"
xdotool mousemove "$((X + 130))" "$((Y + 300))"
for _ in $(seq 1 15); do xdotool click 5; done
xdotool mousemove "$((X + 700))" "$((Y + 300))"
shot viewer_keep.png

# Keep this run, then the box that says where it went.
click_in "$viewer" 54 509
wait_window "^Success$" >/dev/null
settle
xdotool key Return
xdotool mousemove "$((X + 700))" "$((Y + 300))"
shot viewer_kept.png

# Back to the main window (Close, Yes), and its "Open a kept run..." button,
# left of the middle of the bottom row.
click_in "$viewer" 54 664
question=$(wait_window "^Return to Main Menu$")
xdotool windowactivate --sync "$question" >/dev/null 2>&1
xdotool key Return
main=$(wait_window "^Ombrivo$")
xdotool windowactivate --sync "$main" >/dev/null 2>&1
settle
click_in "$main" 206 505
dialog=$(wait_window "^Open a Kept Run$")
xdotool mousemove 5 5
shot kept_runs_dialog.png
xdotool key Escape
