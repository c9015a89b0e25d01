#!/usr/bin/env bash
# The main scene: Zantelo under Wine on our own driver. The bridge runs the
# simulated world in real time (our station, our WPA2-PSK access point
# "ZvxNet", two open networks) with a capture of the air; Zantelo, through
# the XP library's bridge backend, lists the networks of the air, and the
# network is joined from the networks page as a user joins it: a double click
# on its row, the passphrase typed into the key dialog. Screenshots before
# and after; the station's state asked of the bridge; the capture decrypted
# by tshark with the passphrase.
#   bridge.sh WINDOWS_BINDIR NATIVE_BUILDDIR OUTDIR
# Without a display it runs itself under Xvfb.
set -euo pipefail
wbin=$(cd "$1" && pwd) nbuild=$(cd "$2" && pwd) out=$(mkdir -p "$3" && cd "$3" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "${BASH_SOURCE[0]}" "$@"
fi
ssid=ZvxNet passphrase="zvx net passphrase"
title="Norvane Wireless Connection Manager"
work=$(mktemp -d)
bridge= zantelo=
finish() {
  [ -n "$zantelo" ] && kill "$zantelo" 2>/dev/null
  if [ -n "$bridge" ]; then
    kill "$bridge" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$bridge" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$bridge" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
ask() { "$nbuild/sim/bridge/client/zv_bridge_ask" "$@"; }

capture=$out/zantelo-bridge.pcap
"$nbuild/sim/bridge/zv_bridge" --port 0 --port-file "$work/port" --capture "$capture" \
  --ssid "$ssid" --passphrase "$passphrase" >"$work/bridge.log" 2>&1 &
bridge=$!
export ZV_BRIDGE_PORT_FILE=$work/port ZV_XPLIB_BACKEND=bridge
for _ in $(seq 300); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { cat "$work/bridge.log"; echo "the bridge did not start"; exit 1; }
head -n 1 "$work/bridge.log"

cp "$wbin"/Zantelo.exe "$wbin"/PelwickXP.dll "$wbin"/define.ini "$wbin"/hlpdata1.rtf "$wbin"/hlpdata2.rtf "$work/"
cp -r "$wbin/res" "$work/"
printf '[Current Setting]\r\nModelName=QNA-204\r\nFirstRun=No\r\nWPS=No\r\nXPZeroConfig=Disable\r\n' >"$work/Set.dll"
(cd "$work" && exec "$here/scripts/wine-run" ./Zantelo.exe -s >/dev/null 2>&1) &
zantelo=$!

. "$here/manager/zantelo/demo/xwindows.sh"

main=$(window "$title")
for w in $(xdotool search --name "Wine System Tray" 2>/dev/null); do xdotool windowmove "$w" 800 700 || true; done
sleep 4  # the adapter attaches, the station scans the air, the page lists it
echo "-- the networks of the simulated air, as Zantelo lists them --"
shot "$main" "$out/zantelo-bridge-networks.png"
# The strongest network heads the list: our access point. A double click
# asks for its passphrase.
xdotool mousemove --window "$main" 60 149 click --repeat 2 --delay 80 1
key=$(window "Connection")
xdotool type --window "$key" --delay 20 "$passphrase"
xdotool key Return
echo "-- the station, asked of the bridge --"
media=$(ask media 60 || true)
echo "  media: $media"
echo "  network: $(ask ssid || true), access point $(ask bssid || true)"
sleep 3  # the status timer fills the strip
shot "$main" "$out/zantelo-bridge-connected.png"
kill "$zantelo" 2>/dev/null || true
zantelo=
# The bridge ends its capture as it stops.
kill "$bridge"
for _ in $(seq 100); do kill -0 "$bridge" 2>/dev/null || break; sleep 0.1; done
bridge=
echo "  capture: $capture"
[ "$media" = connected ] || { echo "the station did not connect"; exit 1; }
if command -v tshark >/dev/null; then
  keys=(-o wlan.enable_decryption:TRUE -o "uat:80211_keys:\"wpa-pwd\",\"$passphrase:$ssid\"")
  echo "-- the capture: the handshake as tshark reads it with the passphrase; the group key exchange that"
  echo "   follows is sent protected, and tshark decrypts it --"
  probes=$(tshark -r "$capture" -Y 'wlan.fc.type_subtype == 0x04' 2>/dev/null | wc -l)
  echo "  the station's scans: $probes probe requests; then authentication and association with our access point:"
  tshark -r "$capture" -Y 'wlan.bssid == 02:5a:1b:40:00:aa && (wlan.fc.type_subtype == 0x0b || wlan.fc.type_subtype <= 0x01)' \
    2>/dev/null | head -n 4 || true
  tshark -r "$capture" "${keys[@]}" -Y 'eapol' 2>/dev/null | head -n 8 || true
  protected=$(tshark -r "$capture" -Y 'wlan.fc.protected == 1' 2>/dev/null | wc -l)
  decrypted=$(tshark -r "$capture" "${keys[@]}" -Y 'wlan.fc.protected == 1 && llc' 2>/dev/null | wc -l)
  echo "  protected frames: $protected, decrypted by tshark with the passphrase: $decrypted"
fi
