#!/usr/bin/env bash
# The real application, told to end by SIGTERM, SIGINT or SIGHUP, quits as
# closing its window does: the settings are stored, the output folder is
# removed and the process exits normally (not killed by the signal).
# It runs as a packaged copy (a resource folder beside it), so its working
# files go to $XDG_RUNTIME_DIR/ombrivo and its settings under $HOME.
#   test_quit_signals.sh <ombrivo executable>
set -euo pipefail
bin=$1
tmp=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT

# Is signal number $2 caught by process $1 (its handler installed)?
catches() {
  local mask
  mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$mask" ] && (( (0x$mask >> ($2 - 1)) & 1 ))
}

fail() { echo "FAIL ($sig): $*"; cat "$d/log"; exit 1; }

for sig in TERM INT HUP; do
  d="$tmp/$sig"
  # A working file left by an instance that no longer runs: cleared at start,
  # and the output folder goes at quit with this instance's own folder.
  mkdir -p "$d/app/ombrivo_resources" "$d/home" "$d/run/ombrivo/output/instance-leftover/laz"
  chmod 700 "$d/run" "$d/run/ombrivo"
  echo x > "$d/run/ombrivo/output/instance-leftover/laz/ground.laz"
  cp "$bin" "$d/app/ombrivo"
  HOME="$d/home" XDG_RUNTIME_DIR="$d/run" QT_QPA_PLATFORM=offscreen "$d/app/ombrivo" >"$d/log" 2>&1 &
  pid=$!
  num=$(kill -l "$sig")
  for _ in $(seq 600); do catches "$pid" "$num" && break; sleep 0.1; done
  catches "$pid" "$num" || fail "no handler for SIG$sig after 60 s"
  kill -s "$sig" "$pid"
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "still running 20 s after SIG$sig"
  rc=0
  wait "$pid" || rc=$?
  pid=
  [ "$rc" = 0 ] || fail "exit status $rc"
  [ -f "$d/home/.config/Ombrivo/config.json" ] || fail "settings not stored"
  [ ! -e "$d/run/ombrivo/output" ] || fail "output folder left behind"
  echo "SIG$sig: quit cleanly"
done
