#!/usr/bin/env bash
# The gallery on screen: each widget's states (normal, hovered by moving the
# pointer with xdotool, pressed, disabled, focused), checked by probing pixels
# of screenshots at points given by the gallery's own layout and comparing
# them with the skin's bitmap files.
#   gallery_states_test.sh BINDIR SKINDIR WINE_RUN
set -uo pipefail
bin=$1 skin=$2 wine_run=$3
if [ -z "${DISPLAY:-}" ] || ! command -v xdotool >/dev/null || ! command -v import >/dev/null; then
  echo "needs a display, xdotool and ImageMagick"; exit 77
fi
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

layout=$work/layout.txt
"$wine_run" "$bin/widget_gallery.exe" --layout "Z:${layout//\//\\}" --exit-after 120000 >"$work/gallery.log" 2>&1 &
pid=$!
for _ in $(seq 1 300); do [ -f "$layout" ] && break; sleep 0.1; done
[ -f "$layout" ] || { echo "the gallery did not start"; cat "$work/gallery.log"; exit 1; }

failures=0
# A state shows once Wine has handled the pointer and the window has painted;
# under load that takes a while, so each check takes screenshots until the
# state shows or this many seconds have passed (a wrong state fails then).
settle=${ZV_SETTLE_SECONDS:-8}
rect() { awk -v n="$1" '$1 == n { print $2, $3, $4, $5 }' "$layout"; }
shot() { import -window root "$work/shot.png"; }
pixel() { # FILE X Y -> "r,g,b"
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r+0.5)],%[fx:int(255*p{$2,$3}.g+0.5)],%[fx:int(255*p{$2,$3}.b+0.5)]" info:
}
check() { # WHAT GOT WANT
  if [ "$2" = "$3" ]; then echo "ok   $1 ($2)"; else echo "FAIL $1: got $2, want $3"; failures=$((failures + 1)); fi
}
# WHAT X Y WANT: the screen shows WANT at X,Y.
until_pixel() {
  local got deadline=$((SECONDS + settle))
  while :; do
    shot
    got=$(pixel "$work/shot.png" "$2" "$3")
    [ "$got" = "$4" ] || [ "$SECONDS" -ge "$deadline" ] && break
    sleep 0.2
  done
  check "$1" "$got" "$4"
}
# WHAT X1 Y1 X2 Y2: the screen shows the same colour at both points.
until_same() {
  local got want deadline=$((SECONDS + settle))
  while :; do
    shot
    got=$(pixel "$work/shot.png" "$2" "$3")
    want=$(pixel "$work/shot.png" "$4" "$5")
    [ "$got" = "$want" ] || [ "$SECONDS" -ge "$deadline" ] && break
    sleep 0.2
  done
  check "$1" "$got" "$want"
}
# WHAT WIDGET DX DY BITMAP BX BY: the widget shows that pixel of the bitmap there.
shows() {
  read -r x0 y0 _ _ < <(rect "$2")
  until_pixel "$1" $((x0 + $3)) $((y0 + $4)) "$(pixel "$skin/bitmap_$5.bmp" "$6" "$7")"
}
at() { # WHAT WIDGET DX DY "r,g,b"
  read -r x0 y0 _ _ < <(rect "$2")
  until_pixel "$1" $((x0 + $3)) $((y0 + $4)) "$5"
}
centre() { read -r x0 y0 x1 y1 < <(rect "$1"); echo $(((x0 + x1) / 2)) $(((y0 + y1) / 2)); }
point_at() { read -r cx cy < <(centre "$1"); xdotool mousemove "$cx" "$cy"; }
picture_offset() { read -r x0 y0 x1 y1 < <(rect box_picture); echo $(((x1 - x0 - 50) / 2)) $(((y1 - y0 - 50) / 2)); }

# Away from every widget first.
xdotool mousemove 1000 700
for p in "3 3" "80 20"; do
  set -- $p
  shows "image button, normal" img_normal "$1" "$2" 145 "$1" "$2"
  shows "image button, disabled" img_disabled "$1" "$2" 146 "$1" "$2"
  shows "image button, pressed by program" img_pressed "$1" "$2" 147 "$1" "$2"
  shows "image button with hover image, not hovered" img_hover "$1" "$2" 145 "$1" "$2"
done
shows "hover button, normal" hover 2 2 234 2 2
shows "hover button, disabled" hover_disabled 2 2 234 2 65
read -r ox oy < <(picture_offset)
shows "box picture, normal image" box_picture $((ox + 24)) $((oy + 3)) 298 24 3
read -r x0 y0 _ _ < <(rect box_plain)
until_same "box button, not hot: no box" "$x0" "$y0" $((x0 + 3)) $((y0 + 3))
at "styled button, focused: black frame" styled_focus 0 5 "0,0,0"
at "gradient label starts red" label_gradient 0 5 "255,0,0"
at "black status field" grad_solid 118 1 "0,0,0"

point_at img_hover
shows "image button with hover image, hovered" img_hover 3 3 147 3 3
point_at img_normal
shows "image button without hover image, hovered" img_normal 3 3 145 3 3
point_at hover
shows "hover button, hovered" hover 2 2 234 2 44
point_at box_picture
read -r ox oy < <(picture_offset)
shows "box picture, hot image" box_picture $((ox + 24)) $((oy + 3)) 296 24 3
at "box picture, transparent: no box" box_picture 0 0 "255,255,255"
point_at box_plain
at "box button, hot: black outline" box_plain 0 0 "0,0,0"
at "box button, hot: box colour" box_plain 3 3 "255,224,128"

point_at hover
xdotool mousedown 1
shows "hover button, pressed" hover 2 2 234 2 23
xdotool mouseup 1
point_at img_normal
xdotool mousedown 1
shows "image button, pressed" img_normal 3 3 147 3 3
xdotool mouseup 1
xdotool mousemove 1000 700
shows "image button, released" img_normal 3 3 145 3 3
read -r fx fy _ _ < <(rect styled_focus)
read -r px py _ _ < <(rect styled_plain)
until_same "styled button lost the focus to the click" "$fx" $((fy + 5)) "$px" $((py + 5))

if [ "$failures" -ne 0 ]; then
  cp "$work/shot.png" "${TMPDIR:-/tmp}/gallery-states-failure.png" 2>/dev/null && echo "last screenshot: ${TMPDIR:-/tmp}/gallery-states-failure.png"
  exit 1
fi
echo "all states as expected"
