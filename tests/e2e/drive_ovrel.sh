#!/bin/bash
# Uses the real ovrel as a person would, on the X display of xvfb-run:
# Import walk.pc2 through the file dialog, check the title, Export to out.mdd,
# then Escape. Fails unless ovrel exits with code 0 and leaves no window.
#   drive_ovrel.sh OVREL DIR [GRABBER PNG]
set -euo pipefail
ovrel=$1
dir=$2
grabber=${3:-}
shot=${4:-}

export XDG_CONFIG_HOME="$dir/config"
mkdir -p "$XDG_CONFIG_HOME"
"$ovrel" >"$dir/ovrel.log" 2>&1 &
pid=$!

fail() {
  echo "e2e: $*" >&2
  kill "$pid" 2>/dev/null || true
  cat "$dir/ovrel.log" >&2 || true
  exit 1
}

# Waits (up to about 20 s: a sanitizer build starts slowly on a busy machine)
# for a visible window with exactly this title; prints its id.
wait_window() {
  local id
  for _ in $(seq 400); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.05
  done
  return 1
}

# Waits until the window has gone.
wait_gone() {
  for _ in $(seq 400); do
    xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
    xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable' || return 0
    sleep 0.05
  done
  return 1
}

# Types a full path into the focused file dialog and accepts it.
choose_file() {
  local dialog
  dialog=$(wait_window Open) || fail "no file dialog"
  xdotool windowfocus --sync "$dialog"
  xdotool type --delay 10 "$1"
  xdotool key Return
  if ! wait_gone "$dialog"; then
    xdotool key Return  # the completer's list took the first Enter
    wait_gone "$dialog" || fail "file dialog stays open for $1"
  fi
}

main=$(wait_window Ovrel) || fail "no main window"
eval "$(xdotool getwindowgeometry --shell "$main")"
menubar=$((HEIGHT - 340))
[ "$WIDTH" -eq 330 ] || fail "window width $WIDTH, expected 330"
[ "$menubar" -gt 0 ] || fail "no menu bar above the 330 x 340 client area"

# Import: dialog units 20,17,80,13 are pixels 30..150 x 28..49.
xdotool mousemove --window "$main" 90 $((menubar + 38)) click 1
choose_file "$dir/walk.pc2"
for _ in $(seq 400); do
  title=$(xdotool getwindowname "$main")
  [ "$title" = "Ovrel [$dir/walk.pc2]" ] && break
  sleep 0.05
done
[ "$title" = "Ovrel [$dir/walk.pc2]" ] || fail "title '$title'"

if [ -n "$shot" ]; then
  "$grabber" "$main" "$shot" || fail "no screenshot"
fi

# Export: dialog units 19,177,80,13 are pixels 29..149 x 288..309.
xdotool mousemove --window "$main" 88 $((menubar + 298)) click 1
choose_file "$dir/out.mdd"
for _ in $(seq 400); do [ -s "$dir/out.mdd" ] && break; sleep 0.05; done

xdotool windowfocus --sync "$main"
xdotool key Escape
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status"
if xdotool search --name '^Ovrel' >/dev/null 2>&1; then
  fail "a window remains"
fi
exit 0
