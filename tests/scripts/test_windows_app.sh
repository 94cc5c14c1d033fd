#!/usr/bin/env bash
# The Windows installer and the installed application under Wine, driven as a
# user drives them, on a display of its own (Xvfb 1366x768, openbox,
# xdotool):
#   - the installer installs silently; the installed ombrivo.exe --check names
#     the bundled pdal.exe 2.8.4 and gdaldem.exe 3.6.2;
#   - the application starts with the command of its Start-menu entry; a run
#     of the fixture store on loopback (no console window for the tools),
#     the viewer, an archaeology preset, the sky-view factor and a KMZ export;
#     the KMZ is read back with the Linux GDAL, and the run's DEM and classic
#     hillshade are compared cell for cell with the Linux application's run
#     of the same square; nothing is written into the installed folder;
#   - a user whose name (and so profile folder) has a space and letters
#     outside ASCII: the installer into a custom folder with such letters
#     (/D=), the same run, and the GeoTIFF and KMZ exports into the account's
#     Documents with the names proposed, found there by name; a spot marked
#     on the picture, renamed, exported as GPX into Documents and read back
#     with the Linux GDAL; ombrivo.exe run from cmd /c (status, JSON record,
#     GeoTIFF; a bad latitude gives status 2); then the zip
#     unpacked into a folder with such letters on the user's Desktop, and a
#     whole run from it;
#   - the installer run twice upgrades in place; installer and uninstaller
#     while Ombrivo runs say so and change nothing (silent, both with status
#     2); the licence and the notices are installed and in the zip; the
#     installer shown goes from its welcome page through the licence and the
#     folder to the finish page, whose Run Ombrivo starts it; the uninstaller
#     leaves no file of the installation behind and the user's settings stay.
# Each user has a Wine prefix of its own in a private folder, a German
# Windows (code page 1252) where this machine has the locale de_DE.UTF-8
# (scripts/setup.sh makes it). Exit 77
# (skipped) without Wine or the X tools.
#
#   tests/scripts/test_windows_app.sh [Windows build dir]   (default build-windows)
#
# OMBRIVO_WINDOWS_SHOTS=<folder> also saves screenshots there (main window,
# progress, viewer with a terrain view, the KMZ dialog, the marked spot
# before and after its new name, the GPX saved). The Linux reference
# run uses the Linux build OMBRIVO_LINUX_BUILD_DIR (default build/) and the
# real PDAL of bundle_bins/ (scripts/real_pdal.sh); without them the cell
# comparison is left out, with a message.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build-windows}" && pwd)
WINE_DIR=/usr/lib/wine
[ -x "$WINE_DIR/wine64" ] || { echo "no wine64: skipped"; exit 77; }
. "$ROOT/tests/scripts/x_session.sh"
x_tools Xvfb openbox xdotool wmctrl xprop xwininfo python3 gdalinfo gdal_translate gdaltransform
x_tools ogrinfo gdallocationinfo  # the marked spot's GPX read back, the DEM at its place
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
SETUP=${OMBRIVO_DIST_DIR:-$ROOT/dist}/Ombrivo-$VERSION-setup.exe
ZIP=${OMBRIVO_DIST_DIR:-$ROOT/dist}/Ombrivo-$VERSION-windows-x86_64.zip
[ -f "$SETUP" ] || { echo "FAIL: no installer $SETUP (scripts/package_windows.sh makes it)"; exit 1; }
[ -f "$ZIP" ] || { echo "FAIL: no zip $ZIP (scripts/package_windows.sh makes it)"; exit 1; }
SHOTS=${OMBRIVO_WINDOWS_SHOTS:-}
[ -z "$SHOTS" ] || mkdir -p "$SHOTS"

export PATH="$WINE_DIR:$PATH"
export WINEDEBUG=-all
# No menu entries or file associations in the Linux desktop, no download
# prompts for the .NET and browser stand-ins.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The installed programs find everything they need in their own folder.
unset WINEPATH
# Wine takes the Windows locale, and with it the ANSI code page, from the
# Unix locale of each of its processes: a German Windows, code page 1252.
WINE_LOCALE=""
if locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  WINE_LOCALE=de_DE.UTF-8
else
  echo "note: no de_DE.UTF-8 locale (scripts/setup.sh makes it): the Wine prefixes take Wine's default, en-US"
fi
wine64() { if [ -n "$WINE_LOCALE" ]; then LC_ALL=$WINE_LOCALE command wine64 "$@"; else command wine64 "$@"; fi; }
prefixes=()
x_cleanup() {
  local p
  for p in "${prefixes[@]}"; do WINEPREFIX=$p wineserver -k >/dev/null 2>&1; done
}
now() { date +%s.%N; }
seconds() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$1" "$2"; }
shot() {  # shot <file> [window]: the screen, or one window, into the screenshot folder
  [ -n "$SHOTS" ] || return 0
  if [ -n "${2:-}" ]; then import -window "$2" "$SHOTS/$1"; else import -window root "$SHOTS/$1"; fi
}

x_session_start 1366x768
echo "display $DISPLAY, work folder $WORK"
# dem_of <output folder>: the run's DEM (not its mask of filled cells)
dem_of() { ls "$1"/dem/*.tif | grep -v '_filled_cells\.tif$' | head -n 1; }
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
x_spawn python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$ROOT/../shared/fixtures/store" >/dev/null 2>&1
poll 50 python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$PORT/index.geojson')" 2>/dev/null
CONFIG="{\"aws_index_url\": \"http://127.0.0.1:$PORT/index.geojson\", \"aws_base_url\": \"http://127.0.0.1:$PORT\"}"

# ---- the Linux application's run of the same square, for reference -------------
LINUX_BUILD=${OMBRIVO_LINUX_BUILD_DIR:-$ROOT/build}
TOOLS=$ROOT/bundle_bins/linux-x86_64
REF=$WORK/reference
linux_seconds=""
if [ -x "$LINUX_BUILD/ombrivo" ] && [ -x "$TOOLS/pdal" ] && "$TOOLS/pdal" --version 2>/dev/null | grep -q "pdal 2.8.4"; then
  # The packaged layout of the Linux tarball, from the tool folder.
  L=$WORK/linux
  mkdir -p "$L/ombrivo_resources/bin" "$WORK/linux-home/.config/Ombrivo" "$WORK/linux-run" "$REF"
  cp "$LINUX_BUILD/ombrivo" "$L/"
  ln -s "$TOOLS/pdal" "$L/ombrivo_resources/bin/pdal"
  ln -s "$(readlink -f "$TOOLS/gdaldem")" "$L/ombrivo_resources/bin/gdaldem"
  ln -s "$TOOLS/libs" "$L/ombrivo_resources/bin/libs"
  ln -s "$(readlink -f "$TOOLS/gdal_data")" "$L/ombrivo_resources/gdal_data"
  ln -s "$(readlink -f "$TOOLS/proj_data")" "$L/ombrivo_resources/proj_data"
  echo "$CONFIG" >"$WORK/linux-home/.config/Ombrivo/config.json"
  (cd "$WORK" && HOME=$WORK/linux-home XDG_RUNTIME_DIR=$WORK/linux-run QT_QPA_PLATFORM=xcb exec "$L/ombrivo") \
    >"$WORK/linux.log" 2>&1 &
  linux_app=$!
  x_pids+=("$linux_app")
  if main=$(window '^Ombrivo$'); then
    t0=$(now)
    start_run "$main"
    if window '^Hillshade Viewer' 600 >/dev/null; then
      linux_seconds=$(seconds "$t0" "$(now)")
      out=$(ls -d "$WORK/linux-run/ombrivo/output"/*/ | head -n 1)
      cp "$(dem_of "$out")" "$REF/dem.tif" && cp "$out"/hillshades/*_classic.tif "$REF/classic.tif"
    fi
  fi
  kill "$linux_app" 2>/dev/null
  poll 50 bash -c "! xdotool search --onlyvisible --name '^Hillshade Viewer' >/dev/null 2>&1"
  check "the Linux reference run made its DEM and classic hillshade" test -s "$REF/classic.tif"
else
  echo "note: no Linux build with the real PDAL ($LINUX_BUILD/ombrivo, $TOOLS/pdal 2.8.4): no cell comparison"
fi

# ---- a Windows user ------------------------------------------------------------------
# use_user <folder> <user name>: a Wine prefix of its own whose profile folder
# is C:\users\<user name>, made without a display and its Wine server ended
# (a session started without a display cannot open windows later).
use_user() {
  export WINEPREFIX=$WORK/$1 HOME=$WORK/$1-home USER=$2 LOGNAME=$2
  mkdir -p "$HOME"
  prefixes+=("$WINEPREFIX")
  # A crash prints Wine's backtrace to the program's standard error instead
  # of asking on the screen.
  (unset DISPLAY; wine64 wineboot --init >/dev/null 2>&1
   wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1)
  wineserver -w
  DRIVE=$WINEPREFIX/drive_c
  use_folder 'C:\Program Files\Ombrivo'
  PROFILE=$DRIVE/users/$USER
  SETTINGS=$PROFILE/AppData/Roaming/Ombrivo
  LOCAL=$PROFILE/AppData/Local/Ombrivo
  LNK=$DRIVE/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Ombrivo.lnk
}
# use_folder <Windows folder on C:>: the folder Ombrivo is installed or
# unpacked in, as this machine (PF) and as Windows (WINDIR, EXE) name it.
use_folder() {
  WINDIR=$1
  EXE="$WINDIR\\ombrivo.exe"
  PF=${WINDIR#C:\\}
  PF=$DRIVE/${PF//\\//}
}
listing() { (cd "$PF" && find . | LC_ALL=C sort); }
# settled: the newest hillshade is whole (its size holds for a second: a
# render writes it, then the viewer shows it).
settled() {
  local newest a b
  newest=$(ls -t "$LOCAL"/output/*/hillshades/*.tif 2>/dev/null | head -n 1)
  [ -n "$newest" ] || return 1
  a=$(stat -c %s "$newest")
  sleep 1
  b=$(stat -c %s "$newest" 2>/dev/null)
  [ "$a" = "$b" ]
}
# still_running <pid> <label>: the application has not ended (a crash: its
# log with Wine's backtrace).
still_running() {
  kill -0 "$1" 2>/dev/null && return 0
  echo "FAIL: $2: ombrivo.exe ended; its log:"
  tail -n 60 "$WORK/$2.log" | sed 's/^/    /'
  failures=$((failures + 1))
  return 1
}
rendered() { [ "$(ls "$LOCAL"/output/*/hillshades/*.tif 2>/dev/null | wc -l)" -ge "$1" ]; }  # rendered <n>: n hillshades or more
# A console window of a tool, as Wine shows one: its title names the program.
consoles() { xdotool search --onlyvisible --name 'pdal|gdaldem|conhost|[Cc]onsole|cmd\.exe' 2>/dev/null | head -n 1; }

install() {  # install [Windows folder]: the installer, silent (into that folder); its status
  if [ -z "${1:-}" ]; then
    wine64 "$SETUP" /S
    return
  fi
  # NSIS takes the rest of its command line after /D= as the folder, and no
  # quotes: the folder's words are separate arguments, so that Wine joins
  # them with spaces and quotes none.
  local -a words
  read -r -a words <<<"$1"
  wine64 "$SETUP" /S "/D=${words[0]}" "${words[@]:1}"
}

# unpack_zip <folder>: the zip's files, without its top folder, into <folder>.
unpack_zip() {
  python3 - "$ZIP" "$1" <<'EOF'
import os, sys, zipfile
archive, into = sys.argv[1:3]
with zipfile.ZipFile(archive) as z:
    for info in z.infolist():
        name = info.filename.split("/", 1)[1] if "/" in info.filename else ""
        if not name or name.endswith("/"):
            continue
        path = os.path.join(into, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with z.open(info) as src, open(path, "wb") as dst:
            dst.write(src.read())
EOF
}

# whole_run <label> [install|zip] [exports]: install into the folder of
# use_folder (or the zip unpacked there), --check, and the run from the
# Start-menu entry (from ombrivo.exe in the unpacked folder). With "exports",
# the GeoTIFF and the KMZ go into the user's Documents with the names the
# save dialogs propose.
whole_run() {
  local label=$1 how=${2:-install} exports=${3:-} rc out target args workdir before app t0 t1 main viewer progress kmz=$WORK/$1.kmz console=""
  echo "--- $label (profile C:\\users\\$USER, Ombrivo in $WINDIR)"
  check "$label: the Wine prefix has the ANSI code page 1252" bash -c \
    "wine64 reg query 'HKLM\\System\\CurrentControlSet\\Control\\Nls\\CodePage' /v ACP 2>/dev/null | grep -q 'REG_SZ *1252'"
  if [ "$how" = zip ]; then
    unpack_zip "$PF"
    check "$label: the zip is unpacked into $WINDIR" test -f "$PF/ombrivo.exe"
  else
    if [ "$WINDIR" = 'C:\Program Files\Ombrivo' ]; then install; else install "$WINDIR"; fi
    check "$label: the silent install succeeds" test $? = 0
    check "$label: ombrivo.exe is installed in $WINDIR" test -f "$PF/ombrivo.exe"
    check "$label: the Start-menu entry is there" test -f "$LNK"
    check "$label: the list of installed programs names Ombrivo $VERSION" bash -c \
      "wine64 reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ombrivo' /v DisplayVersion 2>/dev/null | grep -q '$VERSION'"
  fi

  out=$(wine64 "$EXE" --check 2>&1 | tr -d '\r'); rc=$?
  echo "$out" | sed 's/^/    /'
  check "$label: --check exits 0" test "$rc" = 0
  check "$label: --check names the bundled pdal.exe 2.8.4" \
    grep -qF "pdal: $WINDIR\\ombrivo_resources\\bin\\pdal.exe (pdal 2.8.4" <<<"$out"
  check "$label: --check names the bundled gdaldem.exe 3.6.2" \
    grep -qF "gdaldem: $WINDIR\\ombrivo_resources\\bin\\gdaldem.exe (GDAL 3.6.2" <<<"$out"
  check "$label: --check opens the bundled proj.db and transforms EPSG:4326 to EPSG:3857" \
    grep -qxF "PROJ data: $WINDIR\\ombrivo_resources\\proj_data\\proj.db (EPSG:4326 to EPSG:3857 transforms)" <<<"$out"
  check "$label: --check finds the bundled GDAL data" \
    grep -qxF "GDAL data: $WINDIR\\ombrivo_resources\\gdal_data" <<<"$out"

  mkdir -p "$SETTINGS"
  echo "$CONFIG" >"$SETTINGS/config.json"
  before=$(listing)
  if [ "$how" = zip ]; then
    target=$EXE args="" workdir=""
  else
    { read -r target; read -r args; read -r workdir; } < <(python3 "$ROOT/tests/scripts/lnk_command.py" "$LNK")
    check "$label: the Start-menu entry starts the installed ombrivo.exe" test "$target" = "$EXE"
  fi
  # The entry's command, in the entry's working folder.
  t0=$(now)
  (cd "$(wine64 winepath -u "${workdir:-C:\\}" 2>/dev/null)" && exec wine64 "$target" $args) >"$WORK/$label.log" 2>&1 &
  app=$!
  x_pids+=("$app")
  main=$(window '^Ombrivo$' 300)
  t1=$(now)
  check "$label: the main window shows" test -n "$main"
  [ -n "$main" ] || return 1
  echo "    main window $(seconds "$t0" "$t1") s after the Start-menu command"
  [ "$label" = user ] && shot windows_main_window.png

  t0=$(now)
  start_run "$main"
  progress=$(window '^Generating Hillshade$' 100)
  check "$label: the progress dialog shows" test -n "$progress"
  [ "$label" = user ] && shot windows_progress_dialog.png
  # While the tools run, no window of theirs shows.
  local failed=""
  for ((i = 0; i < 3000; i++)); do
    [ -z "$console" ] && console=$(consoles)
    xdotool search --onlyvisible --name '^Hillshade Viewer' >/dev/null 2>&1 && break
    # A failed run shows its box instead (its text is in the screenshot).
    failed=$(xdotool search --onlyvisible --name 'Error$|^No Data Available$' 2>/dev/null | head -n 1)
    if [ -n "$failed" ]; then
      echo "    the run failed: \"$(xdotool getwindowname "$failed" 2>/dev/null)\" shows instead of the viewer"
      [ -z "$SHOTS" ] || import -window root "$SHOTS/windows_${label}_failed_run.png"
      break
    fi
    sleep 0.2
  done
  viewer=$(window '^Hillshade Viewer' 5)
  t1=$(now)
  check "$label: the viewer opens" test -n "$viewer"
  check "$label: no console window showed for pdal.exe or gdaldem.exe" test -z "$console"
  [ -n "$viewer" ] || { cat "$WORK/$label.log"; return 1; }
  echo "    run: $(seconds "$t0" "$t1") s from Generate to the viewer${linux_seconds:+ (Linux: $linux_seconds s)}"
  local output
  output=$(ls -d "$LOCAL"/output/*/ | head -n 1)
  check "$label: the working files are in the user's local application data" test -d "$output/dem"
  mkdir -p "$WORK/$label"
  cp "$(dem_of "$output")" "$WORK/$label/dem.tif"
  cp "$output"/hillshades/*_classic.tif "$WORK/$label/classic.tif"

  # The viewer driven by the keyboard. Nothing has the focus when it opens:
  # the first Tab gives it to Zoom +. An archaeology preset: past Zoom +,
  # Zoom - and Fit to the style radios, Down to Archaeology Presets, the
  # preset list, Apply Style (which, disabled while it renders, hands the
  # focus on to Show filled cells).
  xdotool windowactivate --sync "$viewer" >/dev/null 2>&1
  xdotool key --delay 100 Tab Tab Tab Tab Down Tab Tab Return
  check "$label: the archaeology preset renders" poll 600 rendered 2
  still_running "$app" "$label" || return 1
  # The sky-view factor, once the preset shows: back from Show filled cells
  # past Apply Style and the preset list to the radios, Down twice to
  # Terrain; its first view, the radius, Apply Style.
  poll 300 settled
  xdotool key --delay 100 shift+Tab shift+Tab shift+Tab Down Down Tab Tab Tab Return
  check "$label: the sky-view factor renders" poll 900 rendered 3
  still_running "$app" "$label" || return 1
  poll 300 settled
  [ "$label" = user ] && shot windows_viewer_terrain.png

  local docs="" to_kmz="Tab Tab"
  if [ -n "$exports" ]; then
    # GeoTIFF export: Export GeoTIFF (after Show filled cells, which has the
    # focus), the hillshade shown already chosen, Download; in the save
    # dialog the proposed name in the proposed folder, the account's
    # Documents.
    docs=$(wine64 winepath -u "C:\\users\\$USER\\Documents" 2>/dev/null | tr -d '\r')
    local tif_dialog tif_save saved tif
    xdotool key --delay 100 Tab Return
    tif_dialog=$(window '^Export to TIF$' 100)
    check "$label: the GeoTIFF dialog shows" test -n "$tif_dialog"
    if [ -n "$tif_dialog" ]; then
      xdotool windowactivate --sync "$tif_dialog" >/dev/null 2>&1
      xdotool key --delay 100 Tab Tab Return
    fi
    tif_save=$(window '^Save Hillshade TIF$' 100)
    check "$label: the GeoTIFF save dialog shows" test -n "$tif_save"
    if [ -n "$tif_save" ]; then
      xdotool windowactivate --sync "$tif_save" >/dev/null 2>&1
      xdotool key Return
    fi
    saved=$(window '^Export Complete$' 300)
    check "$label: the GeoTIFF export says it is saved" test -n "$saved"
    [ -n "$saved" ] && shot windows_geotiff_saved_in_documents.png
    [ -n "$saved" ] && { xdotool windowactivate --sync "$saved" >/dev/null 2>&1; xdotool key Return; }
    tif=$(cd "$docs" 2>/dev/null && ls -- *.tif 2>/dev/null)
    echo "    GeoTIFF in Documents ($docs): ${tif:-none}"
    check "$label: the GeoTIFF is in the account's Documents under the hillshade's own name" \
      cmp -s "$docs/$tif" "$output/hillshades/$tif"
    [ -n "$tif_dialog" ] && { xdotool windowactivate --sync "$tif_dialog" >/dev/null 2>&1; xdotool key Escape; }
    gone '^Export to TIF$'
    # The focus is back on Export GeoTIFF.
    to_kmz="Tab"
    kmz="$docs/44.0507_-123.0712_0.25sqmi.kmz"
  fi

  # KMZ export: Export KMZ (after Show filled cells, which has the focus,
  # and Export GeoTIFF), the selection with every hillshade, OK, then the
  # file name (with "exports" the name proposed, in the folder proposed).
  xdotool key --delay 100 $to_kmz Return
  local dialog
  dialog=$(window '^Export to KMZ$' 100)
  check "$label: the KMZ dialog shows" test -n "$dialog"
  [ "$label" = user ] && shot windows_kmz_export.png
  kmz_dialog_accept "$dialog"
  local save
  save=$(window '^Save KMZ File$' 100)
  check "$label: the save dialog shows" test -n "$save"
  if [ -n "$save" ]; then
    xdotool windowactivate --sync "$save" >/dev/null 2>&1
    if [ -z "$exports" ]; then
      # The name field holds the proposed name: replaced by the full path.
      xdotool key End shift+Home Delete
      xdotool type --delay 10 "Z:${kmz//\//\\}"
    fi
    xdotool key Return
  fi
  local success
  success=$(window '^Success$' 300)
  check "$label: the KMZ export says it is saved" test -n "$success"
  [ -n "$exports" ] && [ -n "$success" ] && shot windows_kmz_saved_in_documents.png
  check "$label: the KMZ file is there${exports:+, in Documents under the name proposed}" test -s "$kmz"
  [ -z "$exports" ] || ls "$docs" | sed 's/^/    in Documents: /'
  [ -n "$success" ] && { xdotool windowactivate --sync "$success" >/dev/null 2>&1; xdotool key Return; }
  check_kmz "$label" "$kmz"
  compare_with_linux "$label"
  [ -z "$exports" ] || pin_to_gpx "$label" "$viewer" "$output" "$docs"

  check "$label: nothing was written into the installed folder" test "$(listing)" = "$before"
  # Closing: the viewer asks, Yes; the main window quits.
  quit_app "$app"
  check "$label: the application quits" bash -c "! kill -0 $app 2>/dev/null"
  check "$label: the settings are in the user's roaming application data" test -s "$SETTINGS/config.json"
}

# kmz_dialog_accept <dialog>: Select All and OK by the keyboard. Tab gives
# the focus to the first of the four boxes (three hillshades, the mask of
# filled cells); four more reach Select All. Back from there, past the boxes
# and their list, the chain wraps round to Cancel and then OK (the
# description box in between would take a Tab as text).
kmz_dialog_accept() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1
  xdotool key --delay 100 Tab Tab Tab Tab Tab space
  xdotool key --delay 100 shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab space
}

# quit_app <pid>: as a user quits: the window manager's close on the viewer,
# then on the main window, each question answered with its default (Yes).
quit_app() {
  local i w name viewer main other
  for ((i = 0; i < 300; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    if (( i % 10 == 0 )); then
      viewer="" main="" other=""
      for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
        name=$(xdotool getwindowname "$w" 2>/dev/null) || continue
        case $name in
          "Hillshade Viewer"*) viewer=$w ;;
          Ombrivo) main=$w ;;
          *) other=$w ;;
        esac
      done
      if [ -n "$other" ]; then
        xdotool windowactivate --sync "$other" >/dev/null 2>&1 && xdotool key Return
      elif [ -n "$viewer" ]; then
        wmctrl -i -c "$viewer"
      elif [ -n "$main" ]; then
        wmctrl -i -c "$main"
      fi
    fi
    sleep 0.2
  done
  return 1
}

# check_kmz <label> <file>: the Linux GDAL reads every picture of the KMZ,
# and each layer's box is the classic hillshade's bottom-left and top-right
# corners in EPSG:4326 (west south east north).
check_kmz() {
  local label=$1 kmz=$2 report
  [ -s "$kmz" ] || return 0
  report=$(python3 - "$kmz" "$WORK/$label/classic.tif" <<'EOF'
import json, re, subprocess, sys, zipfile
kmz, classic = sys.argv[1:3]
doc = zipfile.ZipFile(kmz).read("doc.kml").decode()
info = json.loads(subprocess.check_output(["gdalinfo", "-json", classic]))
c, wkt = info["cornerCoordinates"], info["coordinateSystem"]["wkt"]
pts = f"{c['lowerLeft'][0]} {c['lowerLeft'][1]}\n{c['upperRight'][0]} {c['upperRight'][1]}\n"
out = subprocess.run(["gdaltransform", "-s_srs", wkt, "-t_srs", "EPSG:4326"], input=pts,
                     capture_output=True, text=True, check=True).stdout.split("\n")
(w, s), (e, n) = [tuple(map(float, line.split()[:2])) for line in out[:2]]
layers = re.findall(r"<href>([^<]+)</href>.*?<north>([^<]+)</north>\s*<south>([^<]+)</south>\s*"
                    r"<east>([^<]+)</east>\s*<west>([^<]+)</west>", doc, re.S)
bad = []
for href, north, south, east, west in layers:
    read = subprocess.run(["gdalinfo", f"/vsizip/{kmz}/{href}"], capture_output=True).returncode == 0
    worst = max(abs(float(north) - n), abs(float(south) - s), abs(float(east) - e), abs(float(west) - w))
    if not read or worst > 1e-6:
        bad.append(f"{href}: read {read}, corners off by {worst:g}")
print(f"{len(layers)} layers; box W {w:.6f} S {s:.6f} E {e:.6f} N {n:.6f}; " + ("; ".join(bad) or "all read, corners right"))
EOF
)
  echo "    KMZ: $report"
  check "$label: the Linux GDAL reads the KMZ's pictures and each box has the hillshade's corners" \
    grep -q '^[1-9][0-9]* layers;.*all read, corners right$' <<<"$report"
}

# ---- a marked spot, exported as GPX ----------------------------------------------------
# pin_to_gpx <label> <viewer> <run's output folder> <Documents>: a Shift+click
# on the picture marks a spot (kept beside the run's DEM); the keyboard
# renames it to PIN_NAME; Export GPX writes it under the name proposed into
# the folder proposed (Documents), where it is found by name; the Linux GDAL's
# GPX driver reads it back: one waypoint, its name, a place inside the run's
# square (the box the run's log gives) and the DEM's height at that place.
# xdotool types a letter the keymap lacks on a spare key it maps to that
# letter; Wine keeps the first letter it saw on that key, so only one such
# letter comes through: the name has one (twice) and an "&".
PIN_NAME='Hügelgrab & Düne'
pin_to_gpx() {
  local label=$1 viewer=$2 output=$3 docs=$4 dem stem pins save success gpx report box
  local X Y WIDTH HEIGHT SCREEN WINDOW
  dem=$(dem_of "$output")
  stem=$(basename "$dem" .tif)
  pins="$(dirname "$dem")/${stem}_pins.json"
  xdotool windowactivate --sync "$viewer" >/dev/null 2>&1
  eval "$(xdotool getwindowgeometry --shell "$viewer")"
  # The window's middle is on the picture: the canvas lies between the style
  # panel and, below, the field tools, and shows the whole square.
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
  xdotool keydown shift click 1 keyup shift
  check "$label: a Shift+click on the picture marks a spot, kept beside the run's DEM" \
    poll 50 grep -q '"Pin 1"' "$pins"
  shot windows_viewer_pin.png
  # The click gave the canvas the focus; back from it past Save Picture,
  # Draw Line, Export GPX, Delete, Copy and Note to the chosen spot's name,
  # typed over; Tab leaves the field, which renames the spot.
  xdotool key --delay 100 shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab ctrl+a
  xdotool type --delay 40 "$PIN_NAME"
  xdotool key --delay 100 Tab
  check "$label: the spot is renamed to \"$PIN_NAME\" by the keyboard" poll 50 python3 -c \
    'import json, sys; pins = json.load(open(sys.argv[1], encoding="utf-8"))["pins"]; sys.exit(pins[0]["name"] != sys.argv[2])' \
    "$pins" "$PIN_NAME"
  shot windows_viewer_pin_renamed.png
  # From Note past Copy and Delete to Export GPX; in the save dialog the
  # proposed name in the proposed folder.
  xdotool key --delay 100 Tab Tab Tab Return
  save=$(window '^Save GPX File$' 100)
  check "$label: the GPX save dialog shows" test -n "$save"
  if [ -n "$save" ]; then
    xdotool windowactivate --sync "$save" >/dev/null 2>&1
    xdotool key Return
  fi
  success=$(window '^Success$' 300)
  check "$label: the GPX export says it is saved" test -n "$success"
  [ -n "$success" ] && shot windows_gpx_saved_in_documents.png
  [ -n "$success" ] && { xdotool windowactivate --sync "$success" >/dev/null 2>&1; xdotool key Return; }
  gpx="$docs/${stem}_spots.gpx"
  echo "    GPX in Documents: $(cd "$docs" 2>/dev/null && ls -- *.gpx 2>/dev/null)"
  check "$label: the GPX is in the account's Documents under the name proposed" test -s "$gpx"
  [ -s "$gpx" ] || return 1
  box=$(sed -n 's/^AOI bbox: (\(.*\))\r\?$/\1/p' "$WORK/$label.log" | tail -n 1)
  report=$(python3 - "$gpx" "$PIN_NAME" "$WORK/$label/dem.tif" "$box" <<'EOF'
import re, subprocess, sys
gpx, name, dem, box = sys.argv[1:5]
info = subprocess.run(["ogrinfo", "-ro", "-al", gpx], capture_output=True, text=True)
if info.returncode != 0 or "using driver `GPX' successful" not in info.stdout:
    sys.exit(print(f"not read by the GPX driver: {info.stderr.strip()}"))
layer = info.stdout.split("Layer name: waypoints\n", 1)[1].split("\nLayer name: ", 1)[0]
features = re.findall(r"^OGRFeature\(waypoints\):\d+\n(.*?)(?:\n\n|\Z)", layer, re.S | re.M)
if len(features) != 1:
    sys.exit(print(f"{len(features)} waypoints"))
fields = dict(re.findall(r"^  (\w+) \(\w+\) = (.*)$", features[0], re.M))
point = re.search(r"^  POINT \((\S+) (\S+)\)$", features[0], re.M)
lon, lat = float(point[1]), float(point[2])
if not box:
    sys.exit(print("no box in the run's log"))
west, south, east, north = map(float, box.split(","))
ele = float(fields["ele"])
height = float(subprocess.check_output(["gdallocationinfo", "-valonly", "-wgs84", dem, str(lon), str(lat)]))
bad = []
if fields.get("name") != name:
    bad.append(f"name {fields.get('name')!r}")
if not (west < lon < east and south < lat < north):
    bad.append(f"outside the box W {west} S {south} E {east} N {north}")
if abs(ele - height) > 0.006:
    bad.append(f"the DEM there is {height:.3f} m")
print(f"1 waypoint \"{fields.get('name')}\" at {lat:.6f}, {lon:.6f}, {ele} m; " + ("; ".join(bad) or "name, place and height right"))
EOF
)
  echo "    GPX: $report"
  check "$label: the Linux GDAL reads one waypoint with its name, inside the run's square, at the DEM's height" \
    grep -q '^1 waypoint .*name, place and height right$' <<<"$report"
}

# ---- the command line from cmd.exe ------------------------------------------------------
# cli_from_cmd <label>: the installed ombrivo.exe run from cmd /c, as a user
# types it in a console in the account's Documents, on the fixture store:
# the whole chain with a GeoTIFF into a folder named with letters outside
# ASCII; status 0, the record on standard output is JSON with "status": "ok"
# and names the copy, which the Linux GDAL reads, as it reads the waypoints
# of --gpx. A latitude of 95 is refused
# with status 2.
cli_from_cmd() {
  local label=$1 docs rc tif
  docs=$(wine64 winepath -u "C:\\users\\$USER\\Documents" 2>/dev/null | tr -d '\r')
  (cd "$docs" && wine64 cmd /c "$EXE" run --lat 44.050727 --lon -123.071215 --geotiff Läufe --gpx 'Läufe\Plätze.gpx') \
    >"$WORK/$label-cli.out" 2>"$WORK/$label-cli.err"
  rc=$?
  tail -n 3 "$WORK/$label-cli.err" | tr -d '\r' | sed 's/^/    standard error: /'
  check "$label: ombrivo.exe run from cmd /c exits 0 (is $rc)" test "$rc" = 0
  check "$label: its standard output is JSON with \"status\": \"ok\"" python3 -c \
    'import json, sys; sys.exit(json.load(open(sys.argv[1], encoding="utf-8"))["status"] != "ok")' "$WORK/$label-cli.out"
  tif="$docs/Läufe/44.0507_-123.0712_0.25sqmi_classic.tif"
  check "$label: the record names the GeoTIFF copy in Läufe" python3 -c \
    'import json, sys; sys.exit(json.load(open(sys.argv[1], encoding="utf-8"))["exports"]["geotiff"] != [sys.argv[2]])' \
    "$WORK/$label-cli.out" 'Läufe\44.0507_-123.0712_0.25sqmi_classic.tif'
  check "$label: the GeoTIFF is in Documents\\Läufe and the Linux GDAL reads it" \
    bash -c "gdalinfo '$tif' | grep -q '^Driver: GTiff/GeoTIFF'"
  check "$label: the Linux GDAL reads the centre and four corners from Läufe\\Plätze.gpx" \
    bash -c "ogrinfo -ro -al '$docs/Läufe/Plätze.gpx' waypoints | grep -c '^  name (String) = .*\\(Centre\\|corner\\)$' | grep -qx 5"
  (cd "$docs" && wine64 cmd /c "$EXE" run --lat 95 --lon 0) >"$WORK/$label-cli-bad.out" 2>"$WORK/$label-cli-bad.err"
  rc=$?
  tr -d '\r' <"$WORK/$label-cli-bad.err" | sed 's/^/    standard error: /'
  check "$label: ombrivo.exe run --lat 95 from cmd /c exits 2 (is $rc)" test "$rc" = 2
}

# compare_with_linux <label>: DEM and classic hillshade, cell for cell.
compare_with_linux() {
  local label=$1 name
  [ -s "$REF/classic.tif" ] || return 0
  for name in dem classic; do
    local report
    report=$(python3 "$ROOT/tests/scripts/raster_diff.py" "$REF/$name.tif" "$WORK/$label/$name.tif")
    echo "    $name against the Linux run: $report"
    check "$label: the $name equals the Linux run's cell for cell" grep -q '^equal' <<<"$report"
  done
}

use_user user "ombrivo"
whole_run user

# ---- the installer run twice, and while Ombrivo runs ------------------------------
echo "--- installing over the installed copy"
before=$(listing)
echo "keep" >"$SETTINGS/keep.txt"
install
check "the second install succeeds" test $? = 0
check "the second install leaves the same files" test "$(listing)" = "$before"
check "one Start-menu entry after the second install" test -f "$LNK"

(cd "$WORK" && exec wine64 "$EXE") >"$WORK/running.log" 2>&1 &
app=$!
x_pids+=("$app")
main=$(window '^Ombrivo$' 300)
check "the installed application starts again" test -n "$main"
# The uninstaller silent (run in place, so that it is done when it returns)
# and the installer silent: they change nothing, and the installer ends
# with status 2.
wine64 "$PF/uninstall.exe" /S "_?=C:\\Program Files\\Ombrivo" >/dev/null 2>&1
check "the uninstaller while Ombrivo runs changes nothing" test "$(listing)" = "$before"
install >/dev/null 2>&1
rc=$?
check "the installer while Ombrivo runs stops with status 2 (is $rc)" test $rc = 2
check "the installer while Ombrivo runs changes nothing" test "$(listing)" = "$before"
# Shown, the uninstaller says so before anything else, and Cancel leaves all.
wine64 "$PF/uninstall.exe" >/dev/null 2>&1 &
box=$(window 'Uninstall' 150)
check "the uninstaller shown tells the user Ombrivo is still running" test -n "$box"
shot windows_uninstall_running.png
if [ -n "$box" ]; then
  xdotool windowactivate --sync "$box" >/dev/null 2>&1
  xdotool key Escape
  check "its Cancel leaves the installation" gone 'Uninstall'
fi
check "the installation is whole after that" test "$(listing)" = "$before"

# ---- the release: the uninstaller's status, the licence, the installer's pages -------
# Silent and started as a script starts it (no _?=), the uninstaller while
# Ombrivo runs ends with status 2, as the installer does, and removes nothing.
wine64 "$PF/uninstall.exe" /S >/dev/null 2>&1
rc=$?
check "the silent uninstaller while Ombrivo runs stops with status 2 (is $rc)" test $rc = 2
check "the silent uninstaller while Ombrivo runs changes nothing" test "$(listing)" = "$before"
check "the installed folder holds the MIT licence" grep -q '^MIT License' "$PF/LICENSE.txt"
check "the installed folder holds the notices, PDAL's among them" grep -q '^PDAL 2.8.4' "$PF/THIRD-PARTY-NOTICES.txt"
check "the zip holds the licence and the notices" bash -c \
  "unzip -l '${SETUP%-setup.exe}-windows-x86_64.zip' | grep -q 'Ombrivo-$VERSION/LICENSE.txt' &&
   unzip -l '${SETUP%-setup.exe}-windows-x86_64.zip' | grep -q 'Ombrivo-$VERSION/THIRD-PARTY-NOTICES.txt'"
quit_app "$app"
# Shown, over the installed copy: the welcome page, the licence (I Agree),
# the folder (Install), then the finish page, whose Finish with "Run Ombrivo"
# as it comes (checked) starts Ombrivo.
echo "--- the installer shown"
wine64 "$SETUP" >"$WORK/setup-shown.log" 2>&1 &
setup_window=$(window 'Ombrivo .* Setup' 300)
check "the installer shows its welcome page" test -n "$setup_window"
shot windows_installer_welcome.png
if [ -n "$setup_window" ]; then
  rm -f "$PF/uninstall.exe"  # made again by the install
  xdotool windowactivate --sync "$setup_window" >/dev/null 2>&1
  xdotool key --delay 700 Return Return Return
  check "its licence and folder pages lead to the install" poll 600 test -f "$PF/uninstall.exe"
  # The finish page follows the files; Finish as it comes, pressed while the
  # installer is there (a key after it would go to Ombrivo).
  for ((i = 0; i < 60; i++)); do
    xdotool search --onlyvisible --name '^Ombrivo$' >/dev/null 2>&1 && break
    w=$(xdotool search --onlyvisible --name 'Ombrivo .* Setup' 2>/dev/null | tail -n 1)
    if [ -n "$w" ]; then
      xdotool windowactivate --sync "$w" >/dev/null 2>&1 && xdotool key Return
    fi
    sleep 1
  done
  main=$(window '^Ombrivo$' 300)
  check "the finish page's Run Ombrivo, checked as it comes, starts Ombrivo" test -n "$main"
  check "the installer has ended" gone 'Ombrivo .* Setup'
  [ -n "$main" ] && wmctrl -i -c "$main"
  check "the Ombrivo it started quits" gone '^Ombrivo$'
fi

# ---- uninstall ---------------------------------------------------------------------------
echo "--- uninstalling"
wine64 "$PF/uninstall.exe" /S
check "the uninstaller removes every file of the installation" poll 150 test ! -e "$PF"
check "the Start-menu entry is gone" test ! -e "$LNK"
check "the list of installed programs no longer names Ombrivo" bash -c \
  "! wine64 reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ombrivo' >/dev/null 2>&1"
check "the user's settings stay" test -s "$SETTINGS/config.json" -a -s "$SETTINGS/keep.txt"
wineserver -k >/dev/null 2>&1

# ---- a user with a space and non-ASCII letters in the profile folder ------------------
# Installed into a folder of the same kind, exporting into Documents; then the
# zip unpacked on the Desktop into a folder with such letters.
use_user unicode "Jürgen Öhman"
use_folder 'C:\Öl Programme\Ombrivo'
whole_run unicode install exports
cli_from_cmd unicode
quit_app "$app" 2>/dev/null
wineserver -k >/dev/null 2>&1
use_folder "C:\users\\$USER\Desktop\Öl Karten\Ombrivo"
whole_run unicode-zip zip

if [ "$failures" -gt 0 ]; then
  echo "$failures Windows application check(s) failed"
  exit 1
fi
echo "all Windows application checks passed"
