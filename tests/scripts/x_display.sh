# One way to start an X server for every script that needs a display: Xvfb
# chooses a free display number itself (-displayfd) and says which once it
# listens, so scripts started together never pick the same one and talk to
# each other's server or window manager.
# Sourced, not run:
#
#   . "$(dirname "$0")/x_display.sh"
#   x_display_start <WxH> <folder> [Xvfb options...]
#
# It exports DISPLAY and sets x_display_pid; the caller ends that process.
# <folder> holds the file through which Xvfb reports its number.
x_display_start() {
  local size=$1 dir=$2 report i; shift 2
  report="$dir/.xvfb-display.$$.$RANDOM"
  : >"$report"
  Xvfb -displayfd 7 -screen 0 "${size}x24" -nolisten tcp "$@" 7>"$report" >/dev/null 2>&1 &
  x_display_pid=$!
  for ((i = 0; i < 150; i++)); do
    if [ -s "$report" ] && grep -q '^[0-9][0-9]*$' "$report"; then
      DISPLAY=":$(head -n 1 "$report")"
      export DISPLAY
      rm -f "$report"
      return 0
    fi
    kill -0 "$x_display_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$report"
  echo "Xvfb did not start" >&2
  return 1
}
