#!/usr/bin/env bash
# Runs Zantelo under Wine against the stand-in adapter, in a fresh folder with
# the demo's settings, and drives it with zantelo_probe.
#   run.sh BINDIR OUTDIR screenshots   main window (connected) and tray menu
#   run.sh BINDIR OUTDIR bench         start-to-painted time and a minute idle
#   run.sh BINDIR OUTDIR wizard        the wizard of a "-w" start: its first
#                                      page, a WPS push-button run, its result
# Without a display it runs itself under Xvfb.
set -euo pipefail
bin=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
mode=${3:-screenshots}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "${BASH_SOURCE[0]}" "$@"
fi
demo=$here/manager/zantelo/demo
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cp "$bin/define.ini" "$bin/hlpdata1.rtf" "$bin/hlpdata2.rtf" "$work/"
cp -r "$bin/res" "$work/"
sed 's/$/\r/' "$demo/Set.dll" >"$work/Set.dll"
winpath() { echo "Z:$1" | tr / '\\'; }
export ZV_XPLIB_SCENARIO=$(winpath "$demo/scenario.ini")
title="Norvane Farreach N 470 QNA-211"
probe() { (cd "$work" && "$here/scripts/wine-run" "$bin/zantelo_probe.exe" "$@"); }

if [ "$mode" = bench ]; then
  # The prefix's server and services are up before the measured start.
  probe wait nothing 0 >/dev/null 2>&1 || true
  for run in 1 2 3; do
    # Into a file: Zantelo, started by the probe, keeps the probe's output open.
    probe start "$(winpath "$bin/Zantelo.exe")" "$title" -s >"$work/start.txt"
    painted=$(awk '$1 == "painted" { print $2 }' "$work/start.txt")
    echo "start to main window painted (run $run): ${painted} ms"
    if [ "$run" != 3 ]; then probe quit "$title"; sleep 2; fi
  done
  seconds=${ZV_BENCH_IDLE_SECONDS:-60}
  sleep 3  # connected; the timers and the polling thread run from here on
  # The CPU the system counts for the program's process (Wine's own process
  # for it: the program, its threads and Wine's code inside it).
  pid=$(pgrep -n -f 'Zantelo.exe -s')
  cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
  t0=$(cpu)
  sleep "$seconds"
  t1=$(cpu)
  pid=
  awk -v s="$seconds" -v t="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" 'BEGIN {
    ms = 1000 * t / hz
    printf "CPU while idle and polling for %d s: %d ms (%.2f%% of a core)\n", s, ms, 100 * ms / (1000 * s) }'
  probe quit "$title"
  sleep 2
  exit 0
fi

if [ "$mode" = wizard ]; then
  # WPS enabled; the access point in range answers a push-button session
  # after a few seconds with the credential of "norvane-home".
  sed -i 's/^\[Current Setting\]\r$/[Current Setting]\r\nWPS=Yes\r/' "$work/Set.dll"
  { cat "$demo/scenario.ini"
    printf '\n[wps]\noutcome = success\ndelay_ms = 6000\nssid = norvane-home\nauth = 7\nenc = 3\nkey = correct horse battery\n'
  } >"$work/wizard.ini"
  export ZV_XPLIB_SCENARIO=$(winpath "$work/wizard.ini")
  wizard="Norvane Connection Wizard"
  shot() {
    read -r x y w h < <(probe rect "$wizard")
    import -window root -crop "${w}x${h}+${x}+${y}" "$out/$1"
    echo "$2: $out/$1 (${w}x${h})"
  }
  (cd "$work" && "$here/scripts/wine-run" "$bin/Zantelo.exe" -w) &
  pid=$!
  probe wait "$wizard" 30000
  sleep 1
  shot wizard-first-page.png "wizard, first page"
  probe click "$wizard" 1024  # the push-button method
  probe click "$wizard" 1     # Next: the push-button page
  sleep 0.5
  probe click "$wizard" 1013  # the on-screen push button
  sleep 2.5
  shot wizard-wps-running.png "wizard, WPS push-button run in progress"
  sleep 6
  shot wizard-wps-result.png "wizard, WPS result"
  probe click "$wizard" 1     # Finish
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then probe quit "$title" || true; fi
  status=0
  wait "$pid" || status=$?
  pid=
  echo "wizard mode ended, exit code $status; stored profiles:"
  grep -a '^Profile Name=' "$work/Set.dll" | tr -d '\r'
  exit 0
fi

(cd "$work" && "$here/scripts/wine-run" "$bin/Zantelo.exe" -s) &
pid=$!
probe wait "$title" 30000
# Connected by the reconnect thread; the status timer then fills the strip.
sleep 5
read -r x y w h < <(probe rect "$title")
import -window root -crop "${w}x${h}+${x}+${y}" "$out/zantelo-main.png"
echo "main window: $out/zantelo-main.png (${w}x${h})"
# The tray menu opens at the pointer, as a right click on the icon opens it.
mx=$((x + w + 40)) my=$((y + 40))
command -v xdotool >/dev/null && xdotool mousemove $mx $my
probe menu "$title"
sleep 1
# Resting on "My Wireless Networks" opens the profile submenu.
command -v xdotool >/dev/null && xdotool mousemove $((mx + 40)) $((my + 10)) && sleep 1
import -window root -crop "360x220+$((x + w + 20))+$((y + 20))" "$out/zantelo-tray-menu.png"
echo "tray menu: $out/zantelo-tray-menu.png"
command -v xdotool >/dev/null && xdotool key Escape
sleep 0.5
probe quit "$title"
status=0
wait "$pid" || status=$?
pid=
echo "Zantelo quit through its Quit command, exit code $status"
