#!/usr/bin/env bash
# Shows the widget gallery and saves a screenshot of it.
#   screenshot.sh BINDIR OUT.png
# Without a display it runs itself under Xvfb.
set -euo pipefail
bin=$(cd "$1" && pwd) out=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "${BASH_SOURCE[0]}" "$@"
fi
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
layout=$work/layout.txt
"$here/scripts/wine-run" "$bin/widget_gallery.exe" --layout "Z:${layout//\//\\}" --exit-after 60000 >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 300); do [ -f "$layout" ] && break; sleep 0.1; done
[ -f "$layout" ] || { echo "the gallery did not start"; exit 1; }
# Rest the pointer on the hover-image button, so one hover state shows too.
read -r x0 y0 x1 y1 < <(awk '$1 == "img_hover" { print $2, $3, $4, $5 }' "$layout")
command -v xdotool >/dev/null && xdotool mousemove $(((x0 + x1) / 2)) $(((y0 + y1) / 2))
sleep 1
read -r w h < <(awk '{ if ($4 > w) w = $4; if ($5 > h) h = $5 } END { print w + 12, h + 12 }' "$layout")
import -window root -crop "${w}x${h}+0+0" "$out"
echo "widget gallery: $out (${w}x${h}); widgets at:"
sed 's/^/  /' "$layout"
