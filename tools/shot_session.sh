# What the screenshot scripts share: a folder of their own and the clean-up
# of what they started, a display of their own with openbox, the fixture
# store served on 127.0.0.1, settings that use it, a wait for a window by
# title, and pictures of the screen once it has settled.
# Sourced, not run, once ROOT is set (OUT for shot):
#
#   . "$ROOT/tools/shot_session.sh"   # WORK, pids (killed at exit), app_pid
#   shot_session_start <WxH>          # PORT: the store's port (a free one if unset)
#   shot_home                         # HOME in WORK, with settings for the store
#
# STORE, when set, is the store folder to serve instead of the fixture store.
# The application's output is expected in $WORK/app.log.
. "$ROOT/tests/scripts/x_display.sh"

WORK=$(mktemp -d)
pids=()
app_pid=""  # an application started and ended by the script itself
shot_finish() {
  local p _ alive
  for p in $app_pid "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # A moment for the application to remove its working folder.
  for _ in $(seq 1 50); do
    alive=0
    for p in $app_pid "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  rm -rf "$WORK"
  # The folder that held it, when left empty, too (window-system tests expect none).
  rmdir "$ROOT/output" 2>/dev/null || true
}
trap shot_finish EXIT

shot_session_start() {  # shot_session_start <WxH>
  x_display_start "$1" "$WORK"
  pids+=("$x_display_pid")
  openbox >/dev/null 2>&1 &
  pids+=($!)
  if [ -z "${PORT:-}" ]; then
    PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  fi
  python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "${STORE:-$ROOT/../shared/fixtures/store}" >/dev/null 2>&1 &
  pids+=($!)
  local _
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$PORT/index.geojson" && return 0
    sleep 0.1
  done
  echo "the fixture store did not start on port $PORT" >&2
  return 1
}

wait_window() {  # wait_window <title regex> -> window id
  local id="" _
  for _ in $(seq 1 600); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  echo "no window '$1'" >&2
  cat "$WORK/app.log" >&2
  return 1
}

shot_home() {  # HOME in WORK, with settings that use the served store
  export HOME=$WORK/home
  mkdir -p "$HOME/.config/Ombrivo"
  printf '{"aws_index_url": "http://127.0.0.1:%s/index.geojson", "aws_base_url": "http://127.0.0.1:%s"}\n' \
    "$PORT" "$PORT" >"$HOME/.config/Ombrivo/config.json"
}

settle() {  # settle [window]: until two captures a moment apart are the same (default the screen)
  local win=${1:-root} a=$WORK/settle_a.png b=$WORK/settle_b.png
  import -window "$win" "$a"
  for _ in $(seq 1 100); do
    sleep 0.4
    import -window "$win" "$b"
    cmp -s "$a" "$b" && return 0
    mv "$b" "$a"
  done
  echo "window $win kept changing" >&2
  return 1
}

shot() {  # shot <file name>: the settled screen into OUT
  settle root
  import -window root "$OUT/$1"
  echo "wrote $OUT/$1"
}

enter_autzen() {  # enter_autzen <main window>: the fixture's centre typed and Generate pressed
  xdotool windowactivate --sync "$1" >/dev/null 2>&1
  xdotool type --delay 20 -- "44.050727"
  xdotool key Tab
  xdotool type --delay 20 -- "-123.071215"
  xdotool key Return
}
