#!/usr/bin/env bash
# Checks that a windowed program started through wine-run gets a desktop on
# its own display after programs that had none, with the server of the
# prefix still running in between (as make demo runs a console program and
# then a windowed one). A prefix of its own that shares the test prefix's
# files gives the check a server of its own, so that ending its desktop
# touches no other test.
#   desktop_check.sh WINE_RUN PROBE_EXE BASE_PREFIX
set -uo pipefail
wine_run=${1:?usage: desktop_check.sh WINE_RUN PROBE_EXE BASE_PREFIX}
probe=${2:?usage: desktop_check.sh WINE_RUN PROBE_EXE BASE_PREFIX}
base=${3:?usage: desktop_check.sh WINE_RUN PROBE_EXE BASE_PREFIX}
[ -f "$base/.project-ready" ] || "$(dirname "$wine_run")/wineprefix" "$base" >/dev/null

work=$(mktemp -d)
export WINEPREFIX=$work/prefix
cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX/dosdevices"
cp "$base"/*.reg "$base/.update-timestamp" "$base/.project-ready" "$WINEPREFIX/"
ln -s "$base/drive_c" "$WINEPREFIX/drive_c"
ln -s ../drive_c "$WINEPREFIX/dosdevices/c:"
ln -s / "$WINEPREFIX/dosdevices/z:"

fails=0
windowed() { # what, then the probe runs on a display of its own
  local out rc
  out=$(timeout --kill-after=5 60 xvfb-run -a -s "-screen 0 640x480x24" "$wine_run" "$probe" 2>&1)
  rc=$?
  if [ "$rc" -eq 0 ]; then echo "ok   $1"; else echo "FAIL $1: status $rc"; fails=$((fails + 1)); fi
  sed 's/^/     | /' <<<"$out"
}

# A program without a display starts the server and its desktop.
env -u DISPLAY "$wine_run" rundll32.exe user32.dll,GetDesktopWindow
windowed "a window after a program without a display"
# The display of the first windowed run has gone with its Xvfb.
windowed "a window on a second display"
env -u DISPLAY "$wine_run" rundll32.exe user32.dll,GetDesktopWindow
windowed "a window on a third display after a program without one"
[ "$fails" -eq 0 ]
