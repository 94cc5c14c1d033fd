#!/usr/bin/env bash
# Takes the README's screenshots of a real run: the application as built in
# build/, the tools of the development tool folder (the real PDAL), the
# fixture store served on 127.0.0.1, under Xvfb with openbox, driven by
# xdotool as a user would drive it.
#
#   tools/screenshots.sh [WIDTHxHEIGHT] [out folder]     (default 1920x1080, docs/)
#
# Needs xvfb, openbox, xdotool and imagemagick (import). Writes main_window.png,
# progress_dialog.png, viewer_classic.png, viewer_preset.png, geotiff_export.png,
# kmz_export.png, and the viewer window alone with each terrain view:
# viewer_terrain_{svf,openness_pos,openness_neg,local_relief,slope,vat}.png and the
# VAT view with the filled cells tinted, viewer_filled_cells.png, and the classic
# hillshade zoomed out to the square asked for, viewer_information.png.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SIZE=${1:-1920x1080}
OUT=${2:-$ROOT/docs}
PORT=${OMBRIVO_SHOT_PORT:-8765}
WORK=$(mktemp -d)
mkdir -p "$OUT"
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap finish EXIT

. "$ROOT/tests/scripts/x_display.sh"
x_display_start "$SIZE" "$WORK"
pids+=("$x_display_pid")
openbox >/dev/null 2>&1 &
pids+=($!)
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$ROOT/../shared/fixtures/store" >/dev/null 2>&1 &
pids+=($!)
sleep 1

export HOME=$WORK/home
mkdir -p "$HOME/.config/Ombrivo"
cat >"$HOME/.config/Ombrivo/config.json" <<EOF
{"aws_index_url": "http://127.0.0.1:$PORT/index.geojson", "aws_base_url": "http://127.0.0.1:$PORT"}
EOF
build/ombrivo >"$WORK/app.log" 2>&1 &
pids+=($!)

wait_window() {  # wait_window <title part> -> window id
  local id=""
  for _ in $(seq 1 600); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  echo "no window '$1'" >&2
  cat "$WORK/app.log" >&2
  return 1
}
shot() { sleep "${2:-1}"; import -window root "$OUT/$1"; echo "wrote $OUT/$1"; }
# click <window> <x> <y>: a click at a point of the window's client area
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.3
}

main=$(wait_window "^Ombrivo$")
sleep 1
shot main_window.png
# Driven by the keyboard, as the windows' tab order gives it: the latitude
# field has the focus at start, Return in a field presses Generate Hillshade.
xdotool windowactivate --sync "$main" >/dev/null 2>&1
xdotool type --delay 20 -- "44.050727"
xdotool key Tab
xdotool type --delay 20 -- "-123.071215"
xdotool key Return
wait_window "Generating Hillshade" >/dev/null
shot progress_dialog.png 2
viewer=$(wait_window "Hillshade Viewer")
shot viewer_classic.png 3
# The Archaeology Presets radio by mouse (below the run's information); Tab
# to the preset list, Tab to Apply Style, Return.
xdotool windowactivate --sync "$viewer" >/dev/null 2>&1
click "$viewer" 30 432
sleep 0.5
xdotool key Tab Tab Return
shot viewer_preset.png 6
# Apply Style is disabled while it renders, which hands the focus on to
# Show filled cells; Tab, then Return opens Export GeoTIFF, Escape closes it.
xdotool key Tab Return
wait_window "Export to TIF" >/dev/null
shot geotiff_export.png 1
xdotool key Escape
sleep 1
# Export KMZ opens the selection of hillshades.
xdotool key Tab Return
wait_window "Export to KMZ" >/dev/null
shot kmz_export.png 1
xdotool key Escape
sleep 1
# The terrain views, by mouse: the panel's controls keep their place at the
# window's top left whatever its size. The Terrain radio, then Apply Style
# with the first view (below the list, its guidance line and the radius);
# then each next view of the list (the list opens on the current one: Down,
# Return) and Apply Style again. Last, "Show filled cells" over the VAT view.
wshot() { sleep "${2:-1}"; import -window "$viewer" "$OUT/$1"; echo "wrote $OUT/$1"; }
# What the viewer says about the run, the filled cells with their legend,
# and the square asked for, over the classic hillshade again (its radio and
# Apply Style): Show filled cells, then Zoom - six times, until
# the whole square (larger than the fixture's points) shows; then back.
click "$viewer" 30 409
click "$viewer" 53 542
sleep 1
click "$viewer" 16 566
for _ in 1 2 3 4 5 6; do click "$viewer" 53 325; done
wshot viewer_information.png 2
click "$viewer" 16 566
click "$viewer" 53 350
# Then the terrain views: the Terrain radio and Apply Style with the first
# view by mouse (the panel has not scrolled yet). A render hands the focus
# on to Show filled cells (Apply is disabled meanwhile); from there the
# keyboard goes back along the panel: Apply Style, the radius, the view list,
# which opens with Alt+Down; Down and Return take the next view, Tab Tab
# Return applies it. Last, Space ticks "Show filled cells" over the VAT view.
click "$viewer" 30 478
click "$viewer" 53 644
wshot viewer_terrain_svf.png 8
for view in openness_pos openness_neg local_relief slope vat; do
  xdotool key shift+Tab shift+Tab shift+Tab
  sleep 0.3
  xdotool key alt+Down
  sleep 0.5
  xdotool key Down Return
  sleep 0.5
  xdotool key Tab Tab Return
  wshot "viewer_terrain_$view.png" 8
done
xdotool key space
wshot viewer_filled_cells.png 2
