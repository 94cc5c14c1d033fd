#!/usr/bin/env bash
# Takes the README's picture of the command line: `ombrivo run` in a terminal
# (xterm) on the fixture store served on 127.0.0.1, with the application in
# build/ and the real PDAL of the tool folder, under Xvfb with openbox:
# command_line.png (the command, its exit status, the progress lines it
# wrote on standard error and a few members of its JSON record).
#
#   tools/cli_screenshot.sh [out folder]     (default docs/)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=${1:-$ROOT/docs}
mkdir -p "$OUT"

. "$ROOT/tools/shot_session.sh"
shot_session_start 1366x768

shot_home
mkdir -p "$HOME/maps"
mkdir -p "$WORK/bin"
ln -s "$ROOT/build/ombrivo" "$WORK/bin/ombrivo"

# The session a user would type; the prompt is drawn by the script itself.
cat >"$WORK/session.sh" <<'SH'
cd "$HOME/maps"
PS1='~/maps$ '
say() { printf '%s%s\n' "$PS1" "$1"; }
say "ombrivo run --lat 44.050727 --lon -123.071215 --views classic,svf --kmz stadium.kmz --gpx stadium.gpx >record.json 2>run.log"
ombrivo run --lat 44.050727 --lon -123.071215 --views classic,svf --kmz stadium.kmz --gpx stadium.gpx >record.json 2>run.log
status=$?
say 'echo $?'
echo "$status"
say "grep '^\[' run.log"
grep '^\[' run.log
say "jq '{status, collection: .metadata.collection, year: .metadata.collection_year, exports}' record.json"
jq '{status, collection: .metadata.collection, year: .metadata.collection_year, exports}' record.json
say "ls"
ls
printf '%s' "$PS1"
touch "$HOME/done"
exec sleep 3600
SH
PATH=$WORK/bin:$PATH xterm -geometry 118x26+0+0 -fa 'DejaVu Sans Mono' -fs 9 -bg white -fg black \
  -T "Terminal" -e bash --norc "$WORK/session.sh" >"$WORK/app.log" 2>&1 &
pids+=($!)
term=$(wait_window "^Terminal$")
for _ in $(seq 1 600); do
  [ -e "$HOME/done" ] && break
  sleep 0.2
done
[ -e "$HOME/done" ] || { echo "the run did not finish" >&2; exit 1; }
sleep 0.5
import -window "$term" "$OUT/command_line.png"
echo "wrote $OUT/command_line.png"
