# What the screenshot scripts share: a display of their own with openbox,
# the fixture store served on 127.0.0.1, and a wait for a window by title.
# Sourced, not run, once ROOT, WORK and the array pids are set:
#
#   . "$ROOT/tools/shot_session.sh"
#   shot_session_start <WxH>        # PORT: the store's port (a free one if unset)
#
# STORE, when set, is the store folder to serve instead of the fixture store.
# Everything it starts is in pids, for the script's own clean-up; the
# application's output is expected in $WORK/app.log.
. "$ROOT/tests/scripts/x_display.sh"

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
