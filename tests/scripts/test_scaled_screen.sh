#!/usr/bin/env bash
# The main window on a 1920 x 1080 screen at 200 % scaling (QT_SCALE_FACTOR=2,
# as a desktop's scaling setting gives it), under a real window manager: the
# whole frame, title bar first, stays on the screen, so that the window can
# be moved and closed, and Generate and Advanced Settings can be reached.
# Exit 77 (skipped) without the X tools.
#
#   tests/scripts/test_scaled_screen.sh [build dir]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)
APP="$BUILD_DIR/ombrivo"
. "$ROOT/tests/scripts/x_session.sh"
x_tools Xvfb openbox xdotool xwininfo xprop
[ -x "$APP" ] || { echo "no $APP"; exit 1; }

x_session_start 1920x1080
export HOME="$WORK/home"
mkdir -p "$HOME/.config/Ombrivo"
cd "$WORK"
x_spawn env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 "$APP" >"$WORK/app.log" 2>&1

on_screen() {  # on_screen <window>: its whole frame lies within the 1920 x 1080 screen
  local l t r b
  read -r l t r b <<<"$(frame "$1")"
  [ "$l" -ge 0 ] && [ "$t" -ge 0 ] && [ "$r" -le 1920 ] && [ "$b" -le 1080 ]
}
title_bar_on_screen() {  # title_bar_on_screen <window>: the frame's top edge is on the screen
  local l t r b
  read -r l t r b <<<"$(frame "$1")"
  [ "$t" -ge 0 ] && [ "$l" -ge 0 ] && [ "$l" -lt 1920 ]
}

main=$(window '^Ombrivo$') || { cat "$WORK/app.log"; echo "FAIL: the main window never showed"; exit 1; }
poll 25 frame_settled "$main"
check "the title bar is on the screen" poll 25 title_bar_on_screen "$main"
check "the whole window is on the screen" poll 25 on_screen "$main"
echo "main window frame at 200 %: $(frame "$main")"

if [ "$failures" -gt 0 ]; then
  echo "--- application log"
  cat "$WORK/app.log"
  exit 1
fi
echo "all scaled-screen checks passed"
