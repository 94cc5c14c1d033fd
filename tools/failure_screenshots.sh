#!/usr/bin/env bash
# Takes the README's screenshots of the boxes that end a run which made no
# picture: the application as built in build/, the tools of the development
# tool folder (the real PDAL), the fixture store served on 127.0.0.1, under
# Xvfb with openbox, driven by xdotool as a user would drive it.
#
#   tools/failure_screenshots.sh [WIDTHxHEIGHT] [out folder]   (default 1366x768, docs/)
#
# Writes failure_store_down.png (the store refuses the connection, the index
# is cached), failure_collection_not_found.png (smart selection off, the
# collection the store lacks), failure_pdal_failed.png (a pdal that exits 1 at
# once), failure_insufficient_coverage.png (half a square mile, too few
# ground points in every collection), failure_server_error.png (a store that
# answers 500, the index cached) and failure_collection_incomplete.png (smart
# selection off, the newest collection without its data tile), each with its
# details open.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SIZE=${1:-1366x768}
OUT=${2:-$ROOT/docs}
PORT=${OMBRIVO_SHOT_PORT:-8766}
mkdir -p "$OUT"

. "$ROOT/tools/shot_session.sh"
shot_session_start "$SIZE"


# start_app <settings JSON>: a fresh settings folder, then the application.
start_app() {
  export HOME=$WORK/home-$RANDOM
  mkdir -p "$HOME/.config/Ombrivo"
  printf '%s\n' "$1" >"$HOME/.config/Ombrivo/config.json"
  build/ombrivo >"$WORK/app.log" 2>&1 &
  app_pid=$!
  main=$(wait_window "^Ombrivo$")
  sleep 1
  xdotool windowactivate --sync "$main" >/dev/null 2>&1
  xdotool type --delay 20 -- "44.050727"
  xdotool key Tab
  xdotool type --delay 20 -- "-123.071215"
}

# shoot_box <title> <file>: opens the box's details and takes the screen.
shoot_box() {
  local box
  box=$(wait_window "^$1\$")
  xdotool windowactivate --sync "$box" >/dev/null 2>&1
  sleep 0.5
  # The details button is the box's first button in its tab chain.
  xdotool key Tab space
  sleep 1
  import -window root "$OUT/$2"
  echo "wrote $OUT/$2"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

store="\"aws_index_url\": \"http://127.0.0.1:$PORT/index.geojson\", \"aws_base_url\": \"http://127.0.0.1:$PORT\""

# The store down, the index cached from an earlier run.
start_app "{\"aws_index_url\": \"http://127.0.0.1:$PORT/index.geojson\", \"aws_base_url\": \"http://127.0.0.1:9\"}"
cp "$ROOT/../shared/fixtures/store/index.geojson" "$HOME/.config/Ombrivo/aws_resources.geojson"
xdotool key Return
shoot_box "Network Error" failure_store_down.png

# Smart selection off (Tab: Paste, the sizes, the check box), then Generate;
# the second collection in the list is the one the store lacks.
start_app "{$store}"
xdotool key Tab Tab Tab space Tab space
chooser=$(wait_window "Select LiDAR Dataset")
xdotool windowactivate --sync "$chooser" >/dev/null 2>&1
xdotool key Down Return
shoot_box "Collection Not Found" failure_collection_not_found.png

start_app "{$store, \"binary_overrides\": {\"pdal\": {\"enabled\": true, \"path\": \"/bin/false\"}}}"
xdotool key Return
shoot_box "PDAL Failed" failure_pdal_failed.png

start_app "{$store, \"last_location\": {\"lat\": null, \"lon\": null, \"size_sqmi\": 0.5}}"
xdotool key Return
shoot_box "Insufficient LiDAR Coverage" failure_insufficient_coverage.png

# A store that answers 500 to everything, the index cached from an earlier run.
FAILING_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -c '
import http.server, sys
class Failing(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_error(500)
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Failing).serve_forever()
' "$FAILING_PORT" &
pids+=($!)
start_app "{\"aws_index_url\": \"http://127.0.0.1:$PORT/index.geojson\", \"aws_base_url\": \"http://127.0.0.1:$FAILING_PORT\"}"
cp "$ROOT/../shared/fixtures/store/index.geojson" "$HOME/.config/Ombrivo/aws_resources.geojson"
xdotool key Return
shoot_box "Server Error" failure_server_error.png

# A copy of the store whose newest collection lacks its data tile; smart
# selection off, the first collection in the list.
cp -r "$ROOT/../shared/fixtures/store" "$WORK/store-without-tile"
chmod -R u+w "$WORK/store-without-tile"
rm "$WORK/store-without-tile/usgs-lidar-public/OR_AutzenThin_2023/ept-data/0-0-0-0.bin"
TILELESS_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$TILELESS_PORT" --bind 127.0.0.1 --directory "$WORK/store-without-tile" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$TILELESS_PORT/index.geojson" && break
  sleep 0.1
done
start_app "{\"aws_index_url\": \"http://127.0.0.1:$TILELESS_PORT/index.geojson\", \"aws_base_url\": \"http://127.0.0.1:$TILELESS_PORT\"}"
xdotool key Tab Tab Tab space Tab space
chooser=$(wait_window "Select LiDAR Dataset")
xdotool windowactivate --sync "$chooser" >/dev/null 2>&1
xdotool key Return
shoot_box "Collection Incomplete" failure_collection_incomplete.png
