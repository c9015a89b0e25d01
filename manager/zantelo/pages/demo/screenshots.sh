#!/usr/bin/env bash
# Runs Zantelo.exe against the XP library stand-in's demo scenario and, as a
# user would with the mouse and keyboard, connects to the WPA2 network
# "norvane-home" from the networks page and opens a new profile on the
# profiles page, saving screenshots of the networks page with its list, the
# network key dialog and the profile settings dialog. Prints the profile
# written to Set.dll and the calls that applied it.
#   screenshots.sh BINDIR OUTDIR
# Without a display it runs itself under Xvfb.
set -euo pipefail
bin=$(cd "$1" && pwd) out=$(mkdir -p "$2" && cd "$2" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "${BASH_SOURCE[0]}" "$@"
fi
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cp "$bin"/Zantelo.exe "$bin"/PelwickXP.dll "$bin"/define.ini "$bin"/hlpdata1.rtf "$bin"/hlpdata2.rtf "$work/"
sed 's/^log_secrets.*//; s/^\[adapter\]/[adapter]\nlog_secrets = 0/' "$here/outside/xplib/scenarios/demo.ini" >"$work/demo.ini"
printf '[Current Setting]\r\nModelName=QNA-204\r\nFirstRun=No\r\nWPS=Yes\r\nXPZeroConfig=Disable\r\n' >"$work/Set.dll"
cd "$work"
ZV_XPLIB_SCENARIO="Z:$(echo "$work/demo.ini" | tr / '\\')" "$here/scripts/wine-run" ./Zantelo.exe -s >/dev/null 2>&1 &
pid=$!

. "$here/manager/zantelo/demo/xwindows.sh"
# Clicks at a point of a window.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click --repeat "${4:-1}" --delay 80 1
}

main=$(window "Norvane Wireless Connection Manager")
# Wine's own tray window (there is no desktop tray here) goes out of the way.
for w in $(xdotool search --name "Wine System Tray" 2>/dev/null); do xdotool windowmove "$w" 800 700 || true; done
sleep 2  # the first survey
echo "-- screenshots --"
shot "$main" "$out/zantelo-networks.png"
# The first row of the survey list is "norvane-home" (WPA2-PSK): a double
# click connects, asking for the passphrase.
click "$main" 60 149 2
key=$(window "Connection")
xdotool type --window "$key" --delay 20 "correct horse battery"
shot "$key" "$out/zantelo-network-key.png"
xdotool key Return
sleep 3  # the stand-in associates after its delay
shot "$main" "$out/zantelo-connected.png"
# The profiles tab, then New.
click "$main" 230 91
sleep 0.5
click "$main" 500 137
settings=$(window "Profile Setting")
xdotool type --window "$settings" --delay 20 "office"
# WPA2-PSK with AES, and a passphrase in the key field.
click "$settings" 20 204
click "$settings" 297 146
click "$settings" 330 189
xdotool type --window "$settings" --delay 20 "correct horse battery"
shot "$settings" "$out/zantelo-profile-settings.png"
xdotool key Escape
echo "-- Set.dll after Connect --"
tr -d '\r' <Set.dll | sed -n '/^\[Profile-1\]/,/^$/p' | grep -E "^\[|Profile Name|SSID|Encrypt|Authentication|Network Mode" || true
