# Helpers of the demo scripts that drive Zantelo's windows on an X display
# (sourced, not run): find a window by its title, save its picture.

# Waits (30 s at most) for a shown window of that title; prints its id.
window() {
  for _ in $(seq 1 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "no window \"$1\"" >&2
  return 1
}

# Saves a window's picture to a file and prints the file's name.
shot() {
  sleep 0.8
  local geometry size at
  geometry=$(xdotool getwindowgeometry "$1")
  size=$(awk '/Geometry/ { print $2 }' <<<"$geometry")
  at=$(awk -F'[ ,]+' '/Position/ { print $3 "+" $4 }' <<<"$geometry")
  import -window root -crop "$size+$at" "$2"
  echo "  $2"
}
