#!/usr/bin/env bash
# Takes the README's screenshots of the viewer's field tools on a real run
# (the application in build/, the real PDAL of the tool folder, the fixture
# store on 127.0.0.1) under Xvfb with openbox at 1366x768, driven by xdotool:
# viewer_readout.png (the ground under the pointer, scale bar and north
# arrow), viewer_pins.png (two marked spots), viewer_cross_section.png (a
# line and its cross-section window), viewer_save_picture.png (the picture
# size dialog) and viewer_saved_picture.png (the PNG it writes). The store
# holds the stadium's second flight (build/tests/changed_store): the run
# takes the newest collection, and first, the viewer compares it with the
# other one, viewer_height_change.png (the change and its legend) and
# viewer_side_by_side.png (both flights in an archaeology preset).
#
#   tools/field_screenshots.sh [out folder]     (default docs/)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=${1:-$ROOT/docs}
mkdir -p "$OUT"

. "$ROOT/tools/shot_session.sh"
STORE=$WORK/store
build/tests/changed_store "$STORE"
shot_session_start 1366x768

shot_home
build/ombrivo >"$WORK/app.log" 2>&1 &
pids+=($!)


main=$(wait_window "^Ombrivo$")
enter_autzen "$main"
viewer=$(wait_window "Hillshade Viewer")
xdotool windowactivate --sync "$viewer" >/dev/null 2>&1
settle
eval "$(xdotool getwindowgeometry --shell "$viewer")"

# wait_log <pattern> <count>: until the log has that many lines matching.
wait_log() {
  for _ in $(seq 1 600); do
    [ "$(grep -cE -- "$1" "$WORK/app.log")" -ge "$2" ] && return 0
    sleep 0.2
  done
  echo "the log did not say '$1' $2 times" >&2
  tail -n 20 "$WORK/app.log" >&2
  return 1
}
# Compare with...: a fresh viewer's first Tab gives the focus to Zoom +; then
# Zoom -, Fit to Window, Classic, Apply Style, Show filled cells, the two
# exports, Keep this run and Compare with...; the 2010 flight is the third
# of the others.
settle
xdotool key Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
wait_window "^Compare with Another Flight$" >/dev/null
settle
xdotool key Down Down Return
wait_log '^Height change \(' 1
shot viewer_height_change.png
# The focus left the disabled Compare with... for Close: back by Shift+Tab
# past Side by side, the slider, Compare with..., Keep this run, the
# exports, Show filled cells and Apply to the style's radio, Archaeology
# Presets by the arrow keys, Apply by its preset, and both flights rendered.
xdotool key shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab
made=$(grep -c '^Hillshade created:' "$WORK/app.log")
xdotool key Up Up Up space Down Tab Tab Return
wait_log '^Hillshade created:' $((made + 2))
# Apply handed the focus to Show filled cells: on to Side by side.
xdotool key Tab Tab Tab Tab Tab Tab space
shot viewer_side_by_side.png
# Back to one picture in Classic for the field tools: Side by side off,
# Shift+Tab past the slider, Compare with..., Keep this run, the exports,
# Show filled cells, Apply and the preset to the radio; both flights' classic
# hillshades are shown again from their files.
xdotool key space shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab
xdotool key Up Up Up space Tab Return
wait_log '^Loading existing Classic hillshade' 1
settle

# The canvas lies between the two panels; its middle is the window's.
cx=$((X + WIDTH / 2)); cy=$((Y + HEIGHT / 2))

xdotool mousemove "$((cx + 25))" "$((cy - 20))"
shot viewer_readout.png

# Two spots with Shift+click.
xdotool keydown shift mousemove "$((cx - 60))" "$((cy + 40))" click 1 keyup shift
xdotool keydown shift mousemove "$((cx + 70))" "$((cy - 50))" click 1 keyup shift
grep -q . "$WORK/app.log"
xdotool mousemove "$((cx + 70))" "$((cy - 50))"
shot viewer_pins.png

# Draw Line, by its place in the field tools' strip under the picture (from
# the window's corner, as the 1366x768 layout has it).
echo "viewer at $X,$Y, $WIDTH x $HEIGHT"
wx=$X; wy=$Y
xdotool mousemove "$((wx + 943))" "$((wy + 568))" click 1
xdotool mousemove "$((cx - 150))" "$((cy + 60))" click 1
xdotool mousemove "$((cx + 150))" "$((cy - 40))" click 1
profile=$(wait_window "^Cross-Section$")
eval "$(xdotool getwindowgeometry --shell "$profile")"
xdotool windowmove "$profile" 60 60
xdotool mousemove 420 200
shot viewer_cross_section.png
xdotool windowactivate --sync "$viewer" >/dev/null 2>&1
xdotool mousemove "$((wx + 943))" "$((wy + 614))" click 1
dialog=$(wait_window "^Save Picture$")
shot viewer_save_picture.png
xdotool key Return
wait_window "^Save Picture$" >/dev/null
settle
xdotool key ctrl+a
xdotool type --delay 10 -- "$WORK/picture.png"
xdotool key Return
wait_window "^Success$" >/dev/null
xdotool key Return
[ -s "$WORK/picture.png" ] || { echo "no picture written" >&2; exit 1; }
cp "$WORK/picture.png" "$OUT/viewer_saved_picture.png"
echo "wrote $OUT/viewer_saved_picture.png"
