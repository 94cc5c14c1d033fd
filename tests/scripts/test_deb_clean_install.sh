#!/usr/bin/env bash
# Installs the .deb on a clean Debian 12 (a minbase debootstrap, none of the
# build packages) with `apt-get install ./ombrivo_*.deb`, as a user would, and
# checks that the installed application works for an unprivileged user with a
# fresh home: `ombrivo --check` finds the bundled pdal and gdaldem, the real
# program opens its window, and a whole workflow runs against the fixture
# store served on 127.0.0.1 (the chroot shares the host's network). Nothing
# may be written under /opt/ombrivo; settings, cache and output go to the
# user's own folders.
#
#   tests/scripts/test_deb_clean_install.sh [build dir]
#
# The build dir provides tests/test_packaged_bundle (the headless workflow).
# OMBRIVO_TEST_DEB names a .deb to check; without it one is made with
# scripts/package.sh from the tool folder. The base system is debootstrapped
# once and kept as a tarball in ${OMBRIVO_CACHE_DIR:-~/.cache/ombrivo}, beside
# the packages apt downloads. OMBRIVO_DEBIAN_MIRROR overrides the mirror taken
# from apt's sources; OMBRIVO_CLEAN_INSTALL_KEEP=1 keeps the installed system
# for a look by hand. The window and the workflow through it need Xvfb,
# openbox and xdotool on the host.
# Exit 77 (skipped) when not root, without debootstrap, without the mirror or
# without the real PDAL in the tool folder.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
CACHE=${OMBRIVO_CACHE_DIR:-$HOME/.cache/ombrivo}
SUITE=bookworm
USER_ID=4242
skip() { echo "$1: skipped"; exit 77; }
now() { date +%s.%N; }
took() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

[ "$(id -u)" = 0 ] || skip "not root (debootstrap and chroot need it)"
command -v debootstrap >/dev/null || skip "no debootstrap"
command -v unshare >/dev/null || skip "no unshare"

# The Debian mirror apt already uses (first one-line or deb822 source of the
# main archive), else the default one.
mirror_of_sources() {
  local files=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  {
    sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([a-z]\+:[^[:space:]]*\).*/\2/p' "${files[@]}" 2>/dev/null
    sed -n 's/^URIs:[[:space:]]*//p' "${files[@]}" 2>/dev/null | tr ' ' '\n'
  } | grep -E '^https?://.*/debian/?$' | head -n 1
}
MIRROR=${OMBRIVO_DEBIAN_MIRROR:-$(mirror_of_sources)}
MIRROR=${MIRROR:-http://deb.debian.org/debian}
MIRROR=${MIRROR%/}
curl -fsS --max-time 30 -o /dev/null "$MIRROR/dists/$SUITE/Release" 2>/dev/null || skip "mirror $MIRROR unreachable"

W=$(mktemp -d "${TMPDIR:-/var/tmp}/ombrivo-clean-install.XXXXXX")
R=$W/root
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  if [ "${OMBRIVO_CLEAN_INSTALL_KEEP:-0}" = 1 ]; then
    echo "    the installed system is kept in $R"
    return
  fi
  # The chroot's mounts live in private mount namespaces that ended with
  # their commands, so this removes only the scratch folder's own files.
  rm -rf --one-file-system "$W"
}
trap finish EXIT

failures=0
check() {  # check <name> <command...>: the command must succeed
  local name=$1
  shift
  if "$@"; then echo "ok: $name"; else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
# GDAL's errors ("ERROR 4: ...") that a run survives still mean a step went
# wrong, such as a DEM left unfilled.
no_gdal_errors() { ! grep -E '^ERROR [0-9]+:' "$1" | sed 's/^/    /' | grep .; }
holds() { grep -qF -- "$2" <<<"$1" || { echo "    missing: $2"; return 1; }; }

# Runs a command in the chroot as root, with /dev and /proc mounted in a
# mount namespace of its own (nothing stays mounted afterwards). With
# ARCHIVES set, apt's download folder is that folder of the host.
in_root() {
  unshare -m --propagation private -- sh -c '
    r=$1; a=$2; shift 2
    if [ -n "$a" ]; then mount --bind "$a" "$r/var/cache/apt/archives" || exit 1; fi
    mount --rbind /dev "$r/dev" && mount -t proc proc "$r/proc" &&
      exec chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"' \
    sh "$R" "${ARCHIVES:-}" "$@"
}
# Runs a command in the chroot as the unprivileged user, with a clean
# environment like a desktop session's, from the root folder (as a launcher
# may start it: nothing may depend on a writable working folder).
as_user() {
  in_root setpriv --reuid=$USER_ID --regid=$USER_ID --clear-groups \
    env -i HOME=/home/user USER=user LOGNAME=user PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    XDG_RUNTIME_DIR=/run/user/$USER_ID ${DISPLAY:+DISPLAY=$DISPLAY} "$@"
}

# ---- the .deb
if [ -n "${OMBRIVO_TEST_DEB:-}" ]; then
  deb=$OMBRIVO_TEST_DEB
else
  case "$(uname -m | tr '[:upper:]' '[:lower:]')" in
    arm64|aarch64) TOOLS=$ROOT/bundle_bins/linux-arm64 ;;
    *) TOOLS=$ROOT/bundle_bins/linux-x86_64 ;;
  esac
  [ -x "$TOOLS/pdal" ] || skip "no real pdal in $TOOLS (scripts/real_pdal.sh fills it)"
  t=$(now)
  OMBRIVO_PACKAGE_NO_PREP=1 OMBRIVO_DIST_DIR="$W/dist" "$ROOT/scripts/package.sh" >"$W/package.log" 2>&1 \
    || { cat "$W/package.log"; echo "FAIL: scripts/package.sh"; exit 1; }
  deb=$(ls "$W"/dist/ombrivo_*.deb)
  echo "    package: $(took "$t")"
fi
[ -f "$deb" ] || { echo "FAIL: no .deb at $deb"; exit 1; }

# ---- the clean Debian 12, from the cache or debootstrapped
BASE=$CACHE/debian-$SUITE-minbase.tar.gz
mkdir -p "$R"
t=$(now)
if [ ! -s "$BASE" ]; then
  mkdir -p "$CACHE"
  debootstrap --variant=minbase "$SUITE" "$W/fresh" "$MIRROR" >"$W/debootstrap.log" 2>&1 \
    || { tail -n 20 "$W/debootstrap.log"; skip "debootstrap from $MIRROR failed"; }
  tar -C "$W/fresh" --numeric-owner -czf "$BASE.part" . && mv "$BASE.part" "$BASE"
  rm -rf --one-file-system "$W/fresh"
  echo "    debootstrap (cached as $BASE): $(took "$t")"
  t=$(now)
fi
tar -C "$R" --numeric-owner -xzf "$BASE"
echo "    base system unpacked: $(took "$t")"
cp /etc/resolv.conf "$R/etc/resolv.conf"
printf 'deb %s %s main\ndeb %s %s-updates main\n' "$MIRROR" "$SUITE" "$MIRROR" "$SUITE" >"$R/etc/apt/sources.list"

check "a clean system: no pdal, gdaldem or Qt" bash -c '
  ! ls "$1"/usr/bin/pdal "$1"/usr/bin/gdaldem "$1"/usr/lib/*/libQt6Core.so.6 2>/dev/null' _ "$R"

# ---- apt-get install ./ombrivo_*.deb
# Only the .deb's own dependencies, without recommended packages. The
# downloaded packages are kept in the cache for the next run; dpkg skips its
# syncs, as the system is thrown away.
cp "$deb" "$R/tmp/"
ARCHIVES=$CACHE/debian-$SUITE-apt-archives
mkdir -p "$ARCHIVES/partial"
t=$(now)
if ! in_root apt-get update -qq >"$W/apt.log" 2>&1 ||
  ! ARCHIVES=$ARCHIVES in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    -o APT::Sandbox::User=root -o APT::Keep-Downloaded-Packages=true -o Dpkg::Options::=--force-unsafe-io \
    "/tmp/$(basename "$deb")" >>"$W/apt.log" 2>&1; then
  tail -n 30 "$W/apt.log"
  echo "FAIL: apt-get install ./$(basename "$deb")"
  exit 1
fi
echo "    apt-get install: $(took "$t") ($(grep -c '^Setting up' "$W/apt.log") packages set up)"
check "installed: the launcher is on PATH" test -x "$R/usr/bin/ombrivo"
check "no system pdal or gdaldem came with it" bash -c '! ls "$1"/usr/bin/pdal "$1"/usr/bin/gdaldem 2>/dev/null' _ "$R"

# The unprivileged user, with a home and a session's runtime folder.
in_root useradd -m -u $USER_ID -U -s /bin/sh user
install -d -m 700 -o $USER_ID -g $USER_ID "$R/run/user/$USER_ID"
snapshot_opt() { in_root find /opt/ombrivo -printf '%M %u %s %T@ %p\n' | sort; }
opt_before=$(snapshot_opt)
check "/opt/ombrivo is read-only to the user" as_user sh -c '! test -w /opt/ombrivo && ! test -w /opt/ombrivo/ombrivo_resources'

# ---- ombrivo --check
t=$(now)
out=$(as_user ombrivo --check 2>&1)
rc=$?
echo "    ombrivo --check: $(took "$t")"
echo "$out" | sed 's/^/    /'
check "--check succeeds" test "$rc" = 0
for line in "Run: packaged (resource folder /opt/ombrivo/ombrivo_resources)" \
  "Settings file: /home/user/.config/Ombrivo/config.json" \
  "Output folder: /run/user/$USER_ID/ombrivo/output" \
  "pdal: /opt/ombrivo/ombrivo_resources/bin/pdal (pdal 2.8.4" \
  "gdaldem: /opt/ombrivo/ombrivo_resources/bin/gdaldem (GDAL "; do
  check "--check says: $line" holds "$out" "$line"
done

# ---- a whole workflow of the installed bundle, headless, through the core's
# test program (its fixture store at the path it was built with).
if [ -x "$BUILD_DIR/tests/test_packaged_bundle" ]; then
  equipment=/usr/local/libexec/ombrivo-test
  install -D -m 755 "$BUILD_DIR/tests/test_packaged_bundle" "$R$equipment/test_packaged_bundle"
  # The test program's own libraries that the application does not need
  # (the loopback server's) come along beside it.
  for lib in $(ldd "$BUILD_DIR/tests/test_packaged_bundle" | awk '/=> \//{print $3}'); do
    [ -e "$R$lib" ] || cp -L "$lib" "$R$equipment/"
  done
  fixtures=$(cd "$ROOT/../shared/fixtures" && pwd)
  mkdir -p "$R$fixtures" && cp -a "$fixtures/store" "$R$fixtures/"
  t=$(now)
  as_user env OMBRIVO_TEST_BUNDLE=/opt/ombrivo LD_LIBRARY_PATH=$equipment $equipment/test_packaged_bundle \
    >"$W/headless.log" 2>&1
  rc=$?
  echo "    headless workflow: $(took "$t")"
  check "headless workflow on the installed bundle" test "$rc" = 0
  check "no GDAL errors in the headless workflow" no_gdal_errors "$W/headless.log"
  [ "$rc" = 0 ] || tail -n 40 "$W/headless.log"
else
  echo "    no $BUILD_DIR/tests/test_packaged_bundle: the headless workflow is left out"
fi

# ---- the installed program itself, started by its menu entry's command on a
# display of the host (the chroot reaches the X server's socket through the
# shared network), driven as a user drives it: coordinates, Return, and the
# viewer of the finished hillshade.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v openbox >/dev/null; then
  . "$ROOT/tests/scripts/x_display.sh"
  x_display_start 1366x768 "$W" -ac
  pids+=("$x_display_pid")
  display=$DISPLAY
  DISPLAY=$display openbox >/dev/null 2>&1 &
  pids+=($!)
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$ROOT/../shared/fixtures/store" >"$W/http.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do
    port=$(sed -n 's/.* port \([0-9]\+\) .*/\1/p' "$W/http.log")
    [ -n "$port" ] && break
    sleep 0.1
  done
  # The user's settings point at the loopback store.
  install -d -o $USER_ID -g $USER_ID "$R/home/user/.config" "$R/home/user/.config/Ombrivo"
  printf '{"aws_index_url": "http://127.0.0.1:%s/index.geojson", "aws_base_url": "http://127.0.0.1:%s"}\n' \
    "$port" "$port" >"$R/home/user/.config/Ombrivo/config.json"
  chown $USER_ID:$USER_ID "$R/home/user/.config/Ombrivo/config.json"
  DISPLAY=$display as_user ombrivo >"$W/app.log" 2>&1 &
  app=$!
  pids+=($app)
  wait_window() {  # wait_window <title pattern> <seconds> -> window id
    local id=""
    for _ in $(seq $(($2 * 5 + 1))); do
      id=$(DISPLAY=$display xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1)
      [ -n "$id" ] && { echo "$id"; return 0; }
      kill -0 "$app" 2>/dev/null || break
      sleep 0.2
    done
    return 1
  }
  t=$(now)
  if main=$(wait_window '^Ombrivo$' 30); then
    echo "ok: the installed program opens its window ($(took "$t"))"
    sleep 1
    # Latitude and longitude fields of the 500x680 window, then Return.
    x() { DISPLAY=$display xdotool "$@"; sleep 0.3; }
    x mousemove --window "$main" 170 121 click 1
    x type --delay 20 -- "44.050727"
    x mousemove --window "$main" 170 149 click 1
    x type --delay 20 -- "-123.071215"
    x key Return
    t=$(now)
    # The run ends in the viewer, or in a message box that says why not.
    wait_viewer() {
      local box
      for _ in $(seq 900); do
        wait_window 'Hillshade Viewer' 0 >/dev/null && return 0
        box=$(DISPLAY=$display xdotool search --onlyvisible --name 'Error|Not Found|No Data' getwindowname %@ 2>/dev/null)
        [ -n "$box" ] && { echo "    message box: $box"; return 1; }
        kill -0 "$app" 2>/dev/null || return 1
        sleep 0.2
      done
      return 1
    }
    check "a whole workflow through the window ends in the viewer" wait_viewer
    echo "    workflow through the window: $(took "$t")"
    check "no GDAL errors in the run through the window" no_gdal_errors "$W/app.log"
    # In the instance's own folder under output.
    check "the hillshade is in the user's runtime folder" bash -c \
      'f=("$1"/instance-*/hillshades/44.0507_-123.0712_0.25sqmi_classic.tif); test -s "${f[0]}"' _ \
      "$R/run/user/$USER_ID/ombrivo/output"
    check "the coverage index is cached in the user's settings folder" \
      test -s "$R/home/user/.config/Ombrivo/aws_resources.geojson"
  else
    echo "FAIL: the installed program opens its window"
    failures=$((failures + 1))
  fi
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  sed 's/^/    app: /' "$W/app.log" | tail -n 20
  # Everything the user's runs wrote is in the user's own folders.
  written=$(in_root find / -xdev -user $USER_ID -not -path '/home/user*' -not -path "/run/user/$USER_ID*" \
    -not -path '/tmp/*')
  check "the user wrote only into the home, runtime and temporary folders" test -z "$written"
  [ -z "$written" ] || echo "$written" | sed 's/^/    /'
else
  echo "    no Xvfb, openbox or xdotool: the window is left out"
fi

check "nothing written under /opt/ombrivo" test "$opt_before" = "$(snapshot_opt)"
exit $((failures > 0))
