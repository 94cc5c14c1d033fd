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
# kmz_export.png, kmz_done.png, and the viewer window alone with each terrain view:
# viewer_terrain_{svf,openness_pos,openness_neg,local_relief,slope,vat}.png and the
# VAT view with the filled cells tinted, viewer_filled_cells.png, the sky-view
# factor and VAT (flat terrain) at 1:1, viewer_terrain_{svf,vat_flat}_1to1.png,
# and the classic hillshade zoomed out to the square asked for,
# viewer_information.png. Each step is checked: the window or the log line it
# waits for (the view named in it), then a capture that no longer changes.
# Needs gdalinfo (the DEM's width) and curl.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SIZE=${1:-1920x1080}
OUT=${2:-$ROOT/docs}
PORT=${OMBRIVO_SHOT_PORT:-8765}
mkdir -p "$OUT"

. "$ROOT/tools/shot_session.sh"
shot_session_start "$SIZE"
shot_home
build/ombrivo >"$WORK/app.log" 2>&1 &
pids+=($!)

wait_gone() {  # wait_gone <title part>: until no visible window has it
  for _ in $(seq 1 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  echo "window '$1' did not close" >&2
  return 1
}
# settle <window>: until two captures of the window a moment apart are the
# same, so a render, a redraw or a dialog's painting has finished.
wshot() { settle "$viewer"; import -window "$viewer" "$OUT/$1"; echo "wrote $OUT/$1"; }

# The application says in its log when a picture is made or shown again
# from its file.
log_length() { wc -l <"$WORK/app.log"; }
DONE_LINE='^(Hillshade created: |Terrain view created: |Loading existing )'
# wait_render <log length before> <what the log must name>: until the log
# tells of one more picture, then checks it is the one asked for.
wait_render() {
  local new=""
  for _ in $(seq 1 1200); do
    new=$(tail -n +$(($1 + 1)) "$WORK/app.log")
    grep -qE "$DONE_LINE" <<<"$new" && break
    sleep 0.1
  done
  if ! grep -qE "$DONE_LINE" <<<"$new" || ! grep -qF -- "$2" <<<"$new"; then
    echo "the viewer did not show '$2':" >&2
    tail -n 20 "$WORK/app.log" >&2
    return 1
  fi
}

# The viewer's panel, in its Tab order: Zoom +, Zoom -, Fit to Window, the
# chosen style's radio (Tab visits only the checked one of the group), the
# style's own controls, Apply Style, Show filled cells, Export GeoTIFF,
# Export KMZ. `focus` keeps where the focus is; `go <name>` moves it with
# Tab or Shift+Tab.
controls=0   # the style's own controls taking the focus
focus=""
chain() {
  local c
  printf '%s\n' zoom_in zoom_out fit radio
  for ((c = 1; c <= controls; c++)); do echo "control$c"; done
  printf '%s\n' apply filled tif kmz
}
place() { chain | grep -nx -- "$1" | cut -d: -f1; }
go() {
  local from to
  from=$(place "$focus")
  to=$(place "$1")
  while [ "$from" -lt "$to" ]; do xdotool key Tab; from=$((from + 1)); done
  while [ "$from" -gt "$to" ]; do xdotool key shift+Tab; from=$((from - 1)); done
  focus=$1
}
# style <n> <controls>: the n-th radio (0 Classic, 1 Archaeology Presets,
# 2 Custom, 3 Terrain) with the arrow keys: Up to the top of the group, Space
# chooses Classic, each Down chooses the next one.
style() {
  go radio
  xdotool key Up Up Up space
  for ((i = 0; i < $1; i++)); do xdotool key Down; done
  controls=$2
}
# apply <what the log must name>: Return on Apply Style and the render
# waited for. A picture being made disables Apply, which hands the focus on
# to Show filled cells; one shown again from its file leaves it on Apply.
apply() {
  local before
  before=$(log_length)
  go apply
  xdotool key Return
  wait_render "$before" "$1"
  if tail -n 1 "$WORK/app.log" | grep -q '^Loading existing'; then focus=apply; else focus=filled; fi
  # The picture, its legend and the status line drawn.
  settle "$viewer"
}

main=$(wait_window "^Ombrivo$")
shot main_window.png
# The latitude field has the focus at start; Return in a field presses
# Generate Hillshade.
enter_autzen "$main"
progress=$(wait_window "Generating Hillshade")
# The fixture run takes seconds: the dialog is taken as soon as it has drawn
# its first progress (its log gets a line), and must still be there after.
for _ in $(seq 1 50); do
  grep -q 'Generating Hillshade\|Downloading\|Querying\|Searching' "$WORK/app.log" && break
  sleep 0.1
done
import -window root "$OUT/progress_dialog.png"
xdotool search --onlyvisible --name "Generating Hillshade" >/dev/null || { echo "progress dialog gone before its shot" >&2; exit 1; }
echo "wrote $OUT/progress_dialog.png"
viewer=$(wait_window "Hillshade Viewer")
xdotool windowactivate --sync "$viewer" >/dev/null 2>&1
shot viewer_classic.png
# A fresh viewer has no focus in its panel: the first Tab gives it to Zoom +.
xdotool key Tab
focus=zoom_in
style 1 1
apply "Archaeology"
shot viewer_preset.png
go tif
xdotool key Return
wait_window "Export to TIF" >/dev/null
shot geotiff_export.png
xdotool key Escape
wait_gone "Export to TIF"
go kmz
xdotool key Return
wait_window "Export to KMZ" >/dev/null
shot kmz_export.png
# OK exports the layer ticked, the one shown: the dialog opens on its first
# layer, and two Shift+Tab go back round to OK, Space presses it. The file name is
# typed over the one offered in the save dialog; the box that says it is
# done is taken and closed.
xdotool key shift+Tab shift+Tab
xdotool key space
wait_gone "Export to KMZ"
wait_window "Save KMZ File" >/dev/null
settle root
xdotool key ctrl+a
xdotool type --delay 10 -- "$WORK/autzen.kmz"
xdotool key Return
wait_window "^Success$" >/dev/null
shot kmz_done.png
xdotool key Return
wait_gone "^Success$"
[ -s "$WORK/autzen.kmz" ] || { echo "no KMZ written" >&2; exit 1; }

# The terrain views, each from the list of views: Down on the list takes the
# next one (the list's own controls are the list and the radius; Slope hides
# the radius, so Tab passes it).
style 3 2
apply "Terrain View: Sky-view factor"
wshot viewer_terrain_svf.png
for view in "openness_pos:Openness (positive):2" "openness_neg:Openness (negative):2" \
            "local_relief:Local relief:2" "slope:Slope:1" "vat:VAT (general):2" \
            "vat_flat:VAT (flat terrain):2"; do
  name=${view%%:*}; rest=${view#*:}; label=${rest%:*}
  go control1
  xdotool key Down
  controls=${rest##*:}
  apply "Terrain View: $label"
  [ "$name" = vat_flat ] || wshot "viewer_terrain_$name.png"
done
# Back to the general VAT (Up on the list), tinted with the filled cells.
go control1
xdotool key Up
apply "Loading existing Terrain view"
tail -n 1 "$WORK/app.log" | grep -q '_vat\.tif' || { echo "not the VAT view" >&2; exit 1; }
go filled
xdotool key space
wshot viewer_filled_cells.png
xdotool key space
settle "$viewer"

# VAT (flat terrain) and the sky-view factor at 1:1, one DEM cell to a
# screen pixel, over the smooth ground of the filled cells. Fitting makes the
# picture 0.95 of the canvas; with the canvas 1.2^3/0.95 times the picture's
# width, three steps of Zoom - (1/1.2 each) leave it at 1:1. The canvas
# starts 5 pixels left of the status line (its first #333333 pixel) and ends
# 5 pixels right of its last.
dem=$(sed -n 's/^DEM created: \(\/.*\.tif\)$/\1/p' "$WORK/app.log" | tail -n 1)
dem_w=$(gdalinfo "$dem" | sed -n 's/^Size is \([0-9]*\), \([0-9]*\)$/\1/p')
import -window "$viewer" "$WORK/panel.png"
convert "$WORK/panel.png" -crop "x1+0+12" +repage txt:"$WORK/row.txt"
status_x=$(grep -i '#333333' "$WORK/row.txt" | head -n 1 | sed 's/^\([0-9]*\),.*/\1/')
status_end=$(grep -i '#333333' "$WORK/row.txt" | tail -n 1 | sed 's/^\([0-9]*\),.*/\1/')
[ -n "$status_x" ] || { echo "no status line found" >&2; exit 1; }
canvas_w=$(python3 -c "print(round($dem_w * 1.2 ** 3 / 0.95))")
eval "$(xdotool getwindowgeometry --shell "$viewer")"
# The field tools' panel right of the canvas keeps its width.
right_panel=$((WIDTH - (status_end + 1 + 5)))
xdotool windowsize --sync "$viewer" $((status_x - 5 + canvas_w + right_panel)) "$HEIGHT"
settle "$viewer"
go control1
xdotool key Down
apply "Loading existing Terrain view"
tail -n 1 "$WORK/app.log" | grep -q '_vat_flat\.tif' || { echo "not the VAT (flat terrain) view" >&2; exit 1; }
xdotool key ctrl+0 ctrl+minus ctrl+minus ctrl+minus
wshot viewer_terrain_vat_flat_1to1.png
go control1
xdotool key Up Up Up Up Up Up
apply "Loading existing Terrain view"
tail -n 1 "$WORK/app.log" | grep -q '_svf\.tif' || { echo "not the sky-view factor" >&2; exit 1; }
xdotool key ctrl+0 ctrl+minus ctrl+minus ctrl+minus
wshot viewer_terrain_svf_1to1.png

# What the viewer says about the run, the filled cells with their legend and
# the square asked for, over the classic hillshade: Show filled cells, then
# Ctrl+- until the view no longer changes (zooming out stops once the whole
# picture fits a quarter of the canvas). The fixture's points cover about a
# tenth of the square, which is then still larger than the canvas: a click
# into the canvas (its middle, right of the panel) gives it the focus, and
# its arrow keys pan two tenths of it right and down, to the square's corner.
# Last, as the focus has left the panel.
style 0 0
apply "Loading existing Classic hillshade"
go filled
xdotool key space
settle "$viewer"
for _ in $(seq 1 30); do
  import -window "$viewer" "$WORK/zoom_a.png"
  xdotool key ctrl+minus
  settle "$viewer"
  import -window "$viewer" "$WORK/zoom_b.png"
  cmp -s "$WORK/zoom_a.png" "$WORK/zoom_b.png" && break
done
eval "$(xdotool getwindowgeometry --shell "$viewer")"
xdotool mousemove --window "$viewer" $(((status_x + WIDTH) / 2)) $((HEIGHT / 2)) click 1
xdotool key Right Right Down Down
wshot viewer_information.png

