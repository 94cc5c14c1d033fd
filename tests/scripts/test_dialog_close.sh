#!/usr/bin/env bash
# The window manager's close request on the main window while one of its
# dialogs or message boxes waits for an answer ("Open a Kept Run", "Select
# LiDAR Dataset", the "Remove Kept Run" question, the error box of a failed
# run), and on the viewer while its "Return to Main Menu" question is open,
# under a real window manager (Xvfb + openbox, driven by xdotool and wmctrl):
# the request must reach the main window, which quits, rather than be dropped
# because a dialog is open. Offscreen Qt delivers close events past modality
# and cannot show this. The run library is seeded with a kept run by the
# command line on the fixture store. Exit 77 (skipped) without the X tools.
#
#   tests/scripts/test_dialog_close.sh [build dir]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)
APP="$BUILD_DIR/ombrivo"
. "$ROOT/tests/scripts/x_session.sh"
x_tools Xvfb openbox xdotool wmctrl xprop xwininfo python3 curl
[ -x "$APP" ] || { echo "no $APP"; exit 1; }
# A development run keeps its output folder in the project folder.
OUTPUT="$ROOT/output"
if [ -e "$OUTPUT" ]; then echo "$OUTPUT exists (another run of the application?): skipped"; exit 77; fi

x_session_start 1366x768
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
x_spawn python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$ROOT/../shared/fixtures/store" >/dev/null 2>&1
poll 100 curl -sf -o /dev/null "http://127.0.0.1:$PORT/index.geojson"

# settings <extra members>: the application's settings in its own HOME,
# with the store on loopback and the run library in the test's folder.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
settings() {
  mkdir -p "$HOME/.config/Ombrivo"
  cat >"$HOME/.config/Ombrivo/config.json" <<JSON
{"aws_index_url": "http://127.0.0.1:$PORT/index.geojson", "aws_base_url": "http://127.0.0.1:$PORT",
 "run_library_dir": "$WORK/runs"$1}
JSON
}
settings ""
cd "$WORK"
"$APP" run --lat 44.050727 --lon -123.071215 --size 0.25 --keep >"$WORK/kept.json" 2>"$WORK/kept.log"
check "the command line keeps a run" test -n "$(ls "$WORK/runs" 2>/dev/null)"

shows() { window "$1" 50 >/dev/null; }  # shows <title regex>: such a window is up

# one_question <window> <question title> <window title> <what>: a close
# request on the window asks the question; a second request while it is open
# asks nothing twice, and Escape ("No") keeps the application and the
# window; the next request asks again and Return ("Yes", the default)
# answers it. Fails (status 1) when the question does not come.
one_question() {
  local win=$1 title=$2 keeps=$3 what=$4 question
  wmctrl -i -c "$win"
  question=$(window "$title" 50)
  check "the close request on $what asks $title" test -n "$question"
  [ -n "$question" ] || return 1
  xdotool windowactivate --sync "$question" >/dev/null 2>&1
  wmctrl -i -c "$win"
  xdotool key Escape
  check "a second close request on $what opens no second question" gone "$title"
  check '"No" keeps the application running' alive "$app"
  check "\"No\" keeps $what" shows "$keeps"
  wmctrl -i -c "$win"
  question=$(window "$title" 50)
  check "the next close request on $what asks again" test -n "$question"
  [ -n "$question" ] || return 1
  xdotool windowactivate --sync "$question" >/dev/null 2>&1
  xdotool key Return
}

# start_app: the application on the display; its pid in app, its main window in main.
start_app() {
  x_spawn env QT_QPA_PLATFORM=xcb "$APP" >>"$WORK/app.log" 2>&1
  app=$x_last_pid
  main=$(window '^Ombrivo$') || { echo "FAIL: the main window never showed"; failures=$((failures + 1)); return 1; }
  xdotool windowactivate --sync "$main" >/dev/null 2>&1
  frame_settled "$main" || poll 25 frame_settled "$main"
}

# quits <what>: the application ends (waited for with a deadline).
quits() {
  poll 150 bash -c "! kill -0 $app 2>/dev/null"
  check "$1" bash -c "! kill -0 $app 2>/dev/null"
}

# open_viewer: a run from the main window; the viewer's window in viewer,
# active and settled. Fails (status 1) when it does not come.
open_viewer() {
  start_run "$main"
  viewer=$(window 'Hillshade Viewer')
  check "the run opens the viewer" test -n "$viewer"
  [ -n "$viewer" ] || return 1
  xdotool windowactivate --sync "$viewer" >/dev/null 2>&1
  poll 25 frame_settled "$viewer"
}

# closes_main_window_over <dialog title> <what>: with that dialog up, the
# close request on the main window quits the application.
closes_main_window_over() {
  local dialog
  dialog=$(window "$1" 50)
  check "$2 opens" test -n "$dialog"
  wmctrl -i -c "$main"
  quits "the close request on the main window quits with $2 open"
  check "$2 goes with it" gone "$1"
  if alive "$app"; then kill "$app"; fi
  poll 50 bash -c "! kill -0 $app 2>/dev/null"
}

# "Open a kept run..." sits left of the middle of the bottom row of buttons.
start_app && {
  click "$main" 206 505
  closes_main_window_over '^Open a Kept Run$' '"Open a Kept Run"'
}

# "Remove..." in the middle of the dialog's buttons asks "Remove Kept Run"
# about the first kept run, selected as the dialog opens.
start_app && {
  click "$main" 206 505
  dialog=$(window '^Open a Kept Run$' 50)
  check '"Open a Kept Run" opens for the question' test -n "$dialog"
  if [ -n "$dialog" ]; then
    poll 25 frame_settled "$dialog"
    click "$dialog" 319 437
    closes_main_window_over '^Remove Kept Run$' 'the "Remove Kept Run" question'
    check "the kept run stays when the question goes unanswered" test -n "$(ls "$WORK/runs" 2>/dev/null)"
  fi
}

# A run against a store where nothing listens fails and says so in an error
# box over the main window. In a HOME of its own: nothing fetched before is
# at hand there.
DEAD=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
kept_home=$HOME
export HOME="$WORK/home-dead" XDG_CONFIG_HOME="$WORK/home-dead/.config" XDG_DATA_HOME="$WORK/home-dead/.local/share"
mkdir -p "$HOME/.config/Ombrivo"
cat >"$HOME/.config/Ombrivo/config.json" <<JSON
{"aws_index_url": "http://127.0.0.1:$DEAD/index.geojson", "aws_base_url": "http://127.0.0.1:$DEAD",
 "run_library_dir": "$WORK/runs-dead"}
JSON
start_app && {
  start_run "$main"
  closes_main_window_over 'Error' 'the error box of the failed run'
}

# A store that takes the connection and never answers keeps the run going.
# Closing the main window asks "Processing in Progress"; a second close
# request asks nothing twice, and Escape ("No", taken after the second
# request, as the window system delivers them in order) leaves no question
# and the application running.
SILENT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
x_spawn python3 -c "import socket, time
s = socket.socket(); s.bind(('127.0.0.1', $SILENT)); s.listen(16); time.sleep(3600)"
cat >"$HOME/.config/Ombrivo/config.json" <<JSON
{"aws_index_url": "http://127.0.0.1:$SILENT/index.geojson", "aws_base_url": "http://127.0.0.1:$SILENT",
 "run_library_dir": "$WORK/runs-dead"}
JSON
start_app && {
  start_run "$main"
  check "the run against the silent store shows its progress" shows '^Generating Hillshade$'
  one_question "$main" '^Processing in Progress$' '^Ombrivo$' "the main window during the run"
  quits "Yes quits during the run"
  if alive "$app"; then kill "$app"; fi
}
export HOME="$kept_home" XDG_CONFIG_HOME="$kept_home/.config" XDG_DATA_HOME="$kept_home/.local/share"

# With smart selection off (its check box, ticked at every start, is
# clicked), a run over the fixture store's several collections asks which
# one to use. Clicking the latitude field gives it the focus back.
start_app && {
  click "$main" 38 364
  click "$main" 172 121
  start_run "$main"
  closes_main_window_over '^Select LiDAR Dataset$' '"Select LiDAR Dataset"'
}

# The viewer's own close request with its "Save Picture" dialog up asks
# "Return to Main Menu"; Yes takes the viewer (and the dialog) away.
start_app && {
  if open_viewer; then
    # "Save Picture" in the field tools' strip under the picture.
    click "$viewer" 943 634
    check '"Save Picture" opens' shows '^Save Picture$' 
    wmctrl -i -c "$viewer"
    question=$(window '^Return to Main Menu$' 50)
    check 'the close request on the viewer asks "Return to Main Menu" over "Save Picture"' test -n "$question"
    if [ -n "$question" ]; then
      xdotool windowactivate --sync "$question" >/dev/null 2>&1
      xdotool key Return  # Yes, the default
    fi
    check "Yes closes the viewer and its dialog" gone 'Hillshade Viewer|^Save Picture$'
    check "the main window comes back" shows '^Ombrivo$' 
  fi
  wmctrl -i -c "$main"
  quits "then the application quits"
}

# Two close requests on the viewer ask "Return to Main Menu" once: the
# second brings the open question to the front. The window system delivers
# the requests and the key in order, so Escape ("No") is taken after the
# second request: when it has answered the only question, none is left.
start_app && {
  if open_viewer; then
    one_question "$viewer" '^Return to Main Menu$' 'Hillshade Viewer' "the viewer" &&
      check "Yes closes the viewer" gone 'Hillshade Viewer'
  fi
  main=$(window '^Ombrivo$' 50)
  wmctrl -i -c "$main"
  quits "then the application quits"
}
check "the output folder goes at quit" test ! -e "$OUTPUT"

if [ "$failures" -gt 0 ]; then
  echo "--- command line"; cat "$WORK/kept.log"
  echo "--- application log"; cat "$WORK/app.log"
  exit 1
fi
echo "all dialog close checks passed"
