#!/usr/bin/env bash
# Where the application's windows stand under a real window manager, on a
# laptop screen (1366 x 768) with a 40-pixel panel at the bottom (openbox's
# margins reserve it, as a panel's strut does): the Advanced Settings dialog
# fits above the panel, its bottom buttons in reach; the log window opens
# beside the main window, never over it (its Generate button). Exit 77
# (skipped) without the X tools.
#
#   tests/scripts/test_window_placement.sh [build dir]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)
APP="$BUILD_DIR/ombrivo"
. "$ROOT/tests/scripts/x_session.sh"
x_tools Xvfb openbox xdotool xwininfo xprop
[ -x "$APP" ] || { echo "no $APP"; exit 1; }

cat >"$WORK/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>0</top><bottom>40</bottom><left>0</left><right>0</right></margins>
</openbox_config>
XML
x_session_start 1366x768 "$WORK/rc.xml"
poll 50 bash -c 'xprop -root _NET_WORKAREA 2>/dev/null | grep -q "0, 0, 1366, 728"'
check "the panel leaves a work area of 1366 x 728" bash -c 'xprop -root _NET_WORKAREA | grep -q "= 0, 0, 1366, 728"'

export HOME="$WORK/home"
mkdir -p "$HOME/.config/Ombrivo"
cd "$WORK"
x_spawn env QT_QPA_PLATFORM=xcb "$APP" >"$WORK/app.log" 2>&1

inside_work_area() {  # inside_work_area "l t r b"
  local l t r b
  read -r l t r b <<<"$1"
  [ "$l" -ge 0 ] && [ "$t" -ge 0 ] && [ "$r" -le 1366 ] && [ "$b" -le 728 ]
}
apart() {  # apart "l t r b" "l t r b": the two frames do not overlap
  local l1 t1 r1 b1 l2 t2 r2 b2
  read -r l1 t1 r1 b1 <<<"$1"
  read -r l2 t2 r2 b2 <<<"$2"
  [ "$r1" -le "$l2" ] || [ "$r2" -le "$l1" ] || [ "$b1" -le "$t2" ] || [ "$b2" -le "$t1" ]
}

main=$(window '^Ombrivo$') || { cat "$WORK/app.log"; echo "FAIL: the main window never showed"; exit 1; }
poll 25 frame_settled "$main"
# Advanced Settings: the button at the main window's left, below Generate.
click "$main" 80 505
settings=$(window '^Advanced Settings$' 25)
check "Advanced Settings opens" test -n "$settings"
if [ -n "$settings" ]; then
  poll 25 frame_settled "$settings"
  settings_frame=$(frame "$settings")
  echo "Advanced Settings frame: $settings_frame"
  check "Advanced Settings fit above the panel" inside_work_area "$settings_frame"
  # Show Log Window, in the Logging group.
  click "$settings" 45 356
  log=$(window '^Processing Log$' 25)
  check "the log window opens" test -n "$log"
  if [ -n "$log" ]; then
    # The frames settle once the window manager has framed both windows.
    settled() {
      local _ main_top log_top
      for _ in $(seq 1 25); do
        main_frame=$(frame "$main")
        log_frame=$(frame "$log")
        read -r _ main_top _ _ <<<"$main_frame"
        read -r _ log_top _ _ <<<"$log_frame"
        [ "$main_top" -eq "$log_top" ] && return 0
        sleep 0.2
      done
      return 1
    }
    check "their top edges are level" settled
    echo "main window frame: $main_frame; log window frame: $log_frame"
    check "the log window stands beside the main window, not over it" apart "$main_frame" "$log_frame"
    check "the log window is on the screen" inside_work_area "$log_frame"
  fi
  # "Close without saving", the last of the buttons at the dialog's bottom, is in reach.
  click "$settings" 410 644
  check "Close without saving at the bottom closes the dialog" gone '^Advanced Settings$'
fi

if [ "$failures" -gt 0 ]; then
  echo "--- application log"
  cat "$WORK/app.log"
  exit 1
fi
echo "all placement checks passed"
