# A display of its own for the window-system tests: Xvfb, openbox and the
# helpers the tests share (check, window lookups, frames, clicks).
# Sourced, not run:
#
#   . "$(dirname "$0")/x_session.sh"
#   x_tools Xvfb openbox xdotool ...     # exits 77 (skipped) when one is missing
#   x_session_start 1366x768 [openbox rc.xml]
#
# It sets WORK (a private folder, removed at exit with every process started
# through x_spawn), DISPLAY and `failures` (counted by `check`).

. "$(dirname "${BASH_SOURCE[0]}")/x_display.sh"

x_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
  done
}

WORK=$(mktemp -d)
x_pids=()
x_finish() {
  local p
  for p in "${x_pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  if declare -F x_cleanup >/dev/null; then x_cleanup; fi
  rm -rf "$WORK"
}
trap x_finish EXIT

# x_spawn <command...>: started in the background, ended at exit; its pid is
# in x_last_pid.
x_spawn() {
  "$@" &
  x_last_pid=$!
  x_pids+=("$x_last_pid")
}

failures=0
check() {  # check <name> <command...>
  local name=$1; shift
  if "$@"; then echo "ok: $name"; else echo "FAIL: $name"; failures=$((failures + 1)); fi
}

# poll <tries> <command...>: true as soon as the command is, checking every
# fifth of a second.
poll() {
  local tries=$1 i; shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

x_session_start() {  # x_session_start <WxH> [openbox rc.xml]
  x_display_start "$1" "$WORK" || exit 1
  x_pids+=("$x_display_pid")
  poll 50 xdotool getdisplaygeometry >/dev/null 2>&1
  local args=() attempt
  [ -n "${2:-}" ] && args=(--config-file "$2")
  # The window manager is up once it has named itself on the root window; on
  # a loaded machine that can take a while, and without it no window is
  # framed. One that ended without doing so is started again.
  for attempt in 1 2 3; do
    x_spawn openbox "${args[@]}" >>"$WORK/openbox.log" 2>&1
    local wm=$x_last_pid deadline=$((SECONDS + 120))
    while alive "$wm" && [ "$SECONDS" -lt "$deadline" ]; do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
      sleep 0.2
    done
    alive "$wm" && break  # running, but never up within two minutes
    echo "openbox ended before it was up (attempt $attempt):"; tail -n 5 "$WORK/openbox.log"
  done
  echo "FAIL: the window manager did not start"
  exit 1
}

window() {  # window <title regex> [tries]: the newest visible window with that title
  local id="" i
  for ((i = 0; i < ${2:-150}; i++)); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}
gone() {  # gone <title regex>: no visible window with that title (waits a little)
  poll 25 bash -c "! xdotool search --onlyvisible --name '$1' >/dev/null 2>&1"
}
alive() { kill -0 "$1" 2>/dev/null; }

# frame <window>: "left top right bottom" of its frame, from the client
# area and the frame extents the window manager gives it.
frame() {
  local x y w h ext l r t b
  x=$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print $4}')
  y=$(xwininfo -id "$1" | awk '/Absolute upper-left Y/ {print $4}')
  w=$(xwininfo -id "$1" | awk '/Width:/ {print $2}')
  h=$(xwininfo -id "$1" | awk '/Height:/ {print $2}')
  ext=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  read -r l r t b <<<"$ext"
  echo "$((x - l)) $((y - t)) $((x + w + r)) $((y + h + b))"
}
# frame_settled <window>: its frame is the same twice a fifth of a second
# apart (the window manager has placed it).
frame_settled() {
  local a b
  a=$(frame "$1") || return 1
  sleep 0.2
  b=$(frame "$1") || return 1
  [ "$a" = "$b" ]
}
# click <window> <x> <y>: a click at a point of the window's client area
click() {
  local x y
  x=$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print $4}')
  y=$(xwininfo -id "$1" | awk '/Absolute upper-left Y/ {print $4}')
  xdotool mousemove $((x + $2)) $((y + $3)) click 1
}

# start_run <main window>: the coordinates of the fixture store's square typed
# into the main window (the latitude field has the focus at start), then
# Return, which starts the run.
start_run() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1
  poll 50 bash -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $1 ]"
  xdotool type --delay 15 "44.050727"
  xdotool key Tab
  xdotool type --delay 15 -- "-123.071215"
  xdotool key Return
}
