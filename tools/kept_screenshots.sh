#!/usr/bin/env bash
# Takes the README's screenshots of the run library on a real run (the
# application in build/, the real PDAL of the tool folder, the fixture store
# on 127.0.0.1) under Xvfb with openbox at 1366x768, driven by xdotool:
# viewer_keep.png (the viewer with Keep this run), viewer_kept.png (the box
# that says where it was kept), viewer_close_kept.png (the close question of
# a kept run) and kept_runs_dialog.png (Open a kept run… listing it).
#
#   tools/kept_screenshots.sh [out folder]     (default docs/)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=${1:-$ROOT/docs}
WORK=$(mktemp -d)
mkdir -p "$OUT"
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap finish EXIT

. "$ROOT/tools/shot_session.sh"
shot_session_start 1366x768

export HOME=$WORK/home
mkdir -p "$HOME/.config/Ombrivo" "$HOME/Documents"
cat >"$HOME/.config/Ombrivo/config.json" <<JSON
{"aws_index_url": "http://127.0.0.1:$PORT/index.geojson", "aws_base_url": "http://127.0.0.1:$PORT"}
JSON
build/ombrivo >"$WORK/app.log" 2>&1 &
pids+=($!)

# settle: until two captures of the screen a moment apart are the same.
settle() {
  local a=$WORK/a.png b=$WORK/b.png
  import -window root "$a"
  for _ in $(seq 1 100); do
    sleep 0.4
    import -window root "$b"
    cmp -s "$a" "$b" && return 0
    mv "$b" "$a"
  done
  echo "the screen kept changing" >&2
  return 1
}
shot() { settle; import -window root "$OUT/$1"; echo "wrote $OUT/$1"; }
wait_gone() {  # wait_gone <title regex>
  for _ in $(seq 1 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  echo "window '$1' did not close" >&2
  return 1
}

main=$(wait_window "^Ombrivo$")
xdotool windowactivate --sync "$main" >/dev/null 2>&1
xdotool type --delay 20 -- "44.050727"
xdotool key Tab
xdotool type --delay 20 -- "-123.071215"
xdotool key Return
viewer=$(wait_window "Hillshade Viewer")
xdotool windowactivate --sync "$viewer" >/dev/null 2>&1
# The panel in its Tab order: Zoom +, Zoom -, Fit to Window, Classic, Apply
# Style, Show filled cells, Export GeoTIFF, Export KMZ, Keep this run, Close.
# The first Tab into a new window is not always taken, so Space on the
# button reached tells which it was: Export KMZ opens its dialog (Escape,
# one more Tab), Close asks its question (No, one Tab back).
settle
for _ in $(seq 1 8); do xdotool key Tab; done
kept=""
for _ in 1 2 3; do
  settle
  [ -n "$kept" ] || cp "$WORK/a.png" "$OUT/viewer_keep.png"
  xdotool key space
  for _ in $(seq 1 50); do
    if xdotool search --onlyvisible --name "^Success$" >/dev/null 2>&1; then kept=yes; break; fi
    if xdotool search --onlyvisible --name "Export to KMZ" >/dev/null 2>&1; then
      xdotool key Escape; wait_gone "Export to KMZ"; xdotool key Tab; break
    fi
    if xdotool search --onlyvisible --name "Return to Main Menu" >/dev/null 2>&1; then
      xdotool key n; wait_gone "Return to Main Menu"; xdotool key shift+Tab; break
    fi
    sleep 0.2
  done
  [ -n "$kept" ] && break
done
[ -n "$kept" ] || { echo "Keep this run was not reached" >&2; exit 1; }
echo "wrote $OUT/viewer_keep.png"
shot viewer_kept.png
xdotool key Return
wait_gone "^Success$"
[ -s "$HOME/Documents/Ombrivo/Runs/44.0507_-123.0712_0.25sqmi_OR_AutzenStadium_2010/run.json" ] ||
  { echo "the run was not kept" >&2; exit 1; }
xdotool windowactivate --sync "$viewer" >/dev/null 2>&1
xdotool key alt+F4
wait_window "Return to Main Menu" >/dev/null
shot viewer_close_kept.png
xdotool key y
wait_gone "Hillshade Viewer"
main=$(wait_window "^Ombrivo$")
xdotool windowactivate --sync "$main" >/dev/null 2>&1
# The form kept the focus in the longitude: Paste, the area size, Smart
# selection, Generate, Advanced Settings, then Open a kept run….
for _ in $(seq 1 6); do xdotool key Tab; done
xdotool key space
wait_window "Open a Kept Run" >/dev/null
shot kept_runs_dialog.png
