#!/usr/bin/env bash
# The viewer under a real window manager: a run on the fixture store (served
# on 127.0.0.1, with the stand-in pdal) opens it; zoomed in, then maximised by
# the window manager, it shows the whole picture fitted to the larger canvas
# again, and again when restored. Exit 77 (skipped) without the X tools.
#
#   tests/scripts/test_viewer_maximise.sh [build dir]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)
APP="$BUILD_DIR/ombrivo"
PDAL="$BUILD_DIR/tests/tools/bin/pdal"
. "$ROOT/tests/scripts/x_session.sh"
x_tools Xvfb openbox xdotool wmctrl xwininfo xprop import python3 gdaldem
[ -x "$APP" ] && [ -x "$PDAL" ] || { echo "no $APP or $PDAL"; exit 1; }
OUTPUT="$ROOT/output"
if [ -e "$OUTPUT" ]; then echo "$OUTPUT exists (another run of the application?): skipped"; exit 77; fi
x_cleanup() { rm -rf "$OUTPUT"; }

x_session_start 1366x768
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
x_spawn env QT_QPA_PLATFORM=xcb "$APP" >"$WORK/app.log" 2>&1

main=$(window '^Ombrivo$') || { cat "$WORK/app.log"; echo "FAIL: the main window never showed"; exit 1; }
start_run "$main"
viewer=$(window '^Hillshade Viewer' 600) || { cat "$WORK/app.log"; echo "FAIL: the viewer never showed"; exit 1; }
poll 25 frame_settled "$viewer"

# fitted <window>: the picture on the canvas is centred and fills 95 % of
# its width or height, as a fit leaves it. The canvas is the #222222 area
# between the side panels, below the status line (#333333) and above the
# ground readout's line (#333333 too); the corners of the scale bar (bottom
# left) and the north arrow (top right) are left out.
fitted() {
  import -window "$1" -depth 8 ppm:"$WORK/shot.ppm" 2>/dev/null || return 1
  python3 - "$WORK/shot.ppm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
parts, pos = [], 0
while len(parts) < 4:  # P6 width height maxval, then one white-space byte
    while data[pos:pos + 1].isspace(): pos += 1
    end = pos
    while not data[end:end + 1].isspace(): end += 1
    parts.append(data[pos:end]); pos = end
pos += 1
w, h = int(parts[1]), int(parts[2])
px = lambda x, y: data[pos + 3 * (y * w + x): pos + 3 * (y * w + x) + 3]
BG, STATUS = b"\x22\x22\x22", b"\x33\x33\x33"
# The centre pane starts where the status line's top margin does.
left = next((x for x in range(w) if px(x, 2) == BG), None)
if left is None: sys.exit(1)
# The status line's last row, in a column just inside its margin.
rows = [y for y in range(h // 3) if px(left + 10, y) == STATUS]
if not rows: sys.exit(1)
top = max(rows) + 6  # its 5-pixel margin below
right = max(x for x in range(left, w) if px(x, 2) == BG)
below = [y for y in range(top, h) if px(left + 10, y) == STATUS]
bottom = (min(below) - 1) if below else h - 1
cw, ch = right - left + 1, bottom - top + 1
marks = [(0, ch - 66, 176, ch), (cw - 70, 0, cw, 80)]  # x0, y0, x1, y1 in the canvas
xs, ys = [], []
for y in range(top, bottom + 1):
    for x in range(left, right + 1):
        cx, cy = x - left, y - top
        if any(x0 <= cx < x1 and y0 <= cy < y1 for x0, y0, x1, y1 in marks): continue
        if px(x, y) != BG: xs.append(cx); ys.append(cy)
if not xs: sys.exit(1)
bl, br, bt, bb = min(xs), max(xs), min(ys), max(ys)
centred = abs(bl - (cw - 1 - br)) <= 3 and abs(bt - (ch - 1 - bb)) <= 3
filled = abs((br - bl + 1) - 0.95 * cw) <= 3 or abs((bb - bt + 1) - 0.95 * ch) <= 3
print(f"canvas {cw}x{ch}, picture {bl},{bt} to {br},{bb}", file=sys.stderr)
sys.exit(0 if centred and filled else 1)
PY
}
width() { xwininfo -id "$1" | awk '/Width:/ {print $2}'; }
wider_than() { [ "$(width "$1")" -gt "$2" ]; }
not_wider_than() { [ "$(width "$1")" -le "$2" ]; }
not_fitted() { ! fitted "$1"; }
# Zoom + from the keyboard (Ctrl with + zooms wherever the focus is in the
# window; "=" is "+" without Shift).
zoom_in() {
  xdotool windowactivate --sync "$viewer" >/dev/null 2>&1
  xdotool key ctrl+equal
}

check "the viewer opens fitted" poll 50 fitted "$viewer"
zoom_in; zoom_in; zoom_in
check "zoomed in, the picture no longer fits" poll 25 not_fitted "$viewer"
before=$(width "$viewer")
wmctrl -i -r "$viewer" -b add,maximized_vert,maximized_horz
check "the window manager maximises the viewer" poll 50 wider_than "$viewer" "$before"
check "maximised, the picture fits the larger canvas" poll 50 fitted "$viewer"
zoom_in; zoom_in
check "zoomed in again" poll 25 not_fitted "$viewer"
wmctrl -i -r "$viewer" -b remove,maximized_vert,maximized_horz
check "the window manager restores it" poll 50 not_wider_than "$viewer" "$before"
check "restored, the picture fits again" poll 50 fitted "$viewer"

if [ "$failures" -gt 0 ]; then
  echo "--- application log"
  cat "$WORK/app.log"
  exit 1
fi
echo "all maximise checks passed"
