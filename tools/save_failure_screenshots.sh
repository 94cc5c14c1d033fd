#!/usr/bin/env bash
# Takes the README's screenshots of two failures a user meets without any
# fault of the application: a settings file that cannot be read (cut short),
# and a GeoTIFF export to a full disk (a 80 KB tmpfs mounted over the export
# folder, in a mount namespace of its own; needs root or unprivileged user
# namespaces). The application as built in build/, the development tool
# folder, the fixture store on 127.0.0.1, under Xvfb with openbox.
#
#   tools/save_failure_screenshots.sh [out folder]     (default docs/)
#
# Writes settings_unreadable.png and export_disk_full.png.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=${1:-$ROOT/docs}
mkdir -p "$OUT"

. "$ROOT/tools/shot_session.sh"
PORT=""
shot_session_start 1366x768

shot() { sleep "${2:-1}"; import -window root "$OUT/$1"; echo "wrote $OUT/$1"; }

export HOME=$WORK/home
CONFIG=$HOME/.config/Ombrivo/config.json
mkdir -p "$HOME/.config/Ombrivo" "$WORK/exports/full"
SETTINGS=$(printf '{"aws_index_url": "http://127.0.0.1:%s/index.geojson", "aws_base_url": "http://127.0.0.1:%s"}' "$PORT" "$PORT")

# 1. Cut short, as a full disk or a hand edit leaves it.
printf '%s' "${SETTINGS%\}}, \"binary_ov" >"$CONFIG"
build/ombrivo >"$WORK/app.log" 2>&1 &
app=$!
pids+=("$app")
wait_window "^Settings Could Not Be Read$" >/dev/null
shot settings_unreadable.png 1
kill -TERM "$app"  # quits as closing the window does
wait "$app" 2>/dev/null || true

# 2. The application in a mount namespace of its own, the export folder a
# disk of 80 KB that is full before the export begins.
printf '%s' "$SETTINGS" >"$CONFIG"
unshare -m --propagation private sh -c '
  mount -t tmpfs -o size=80k tmpfs "$1" && (cat /dev/zero >"$1/filler" 2>/dev/null || true)
  exec "$2"' sh "$WORK/exports/full" "$ROOT/build/ombrivo" >"$WORK/app.log" 2>&1 &
pids+=($!)
main=$(wait_window "^Ombrivo$")
sleep 1
enter_autzen "$main"
viewer=$(wait_window "Hillshade Viewer")
sleep 3
# Export GeoTIFF by the keyboard: nothing has the focus when the viewer
# opens; Tab goes Zoom +, Zoom -, Fit to Window, the style radio, Apply
# Style, Show filled cells, Export GeoTIFF.
xdotool windowactivate --sync "$viewer" >/dev/null 2>&1
xdotool key --delay 100 Tab Tab Tab Tab Tab Tab Tab Return
tif=$(wait_window "^Export to TIF$")
sleep 1
# Download, then the file name typed into the save dialog.
xdotool mousemove --window "$tif" 55 90 click 1
save=$(wait_window "^Save Hillshade TIF$")
sleep 1
xdotool windowactivate --sync "$save" >/dev/null 2>&1
xdotool key ctrl+a
xdotool type --delay 10 -- "$WORK/exports/full/hillshade.tif"
xdotool key Return
wait_window "^Export Failed$" >/dev/null
shot export_disk_full.png 1
