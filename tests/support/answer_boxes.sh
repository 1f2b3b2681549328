#!/bin/sh
# answer_boxes.sh COUNT PROGRAM ARGS...: runs PROGRAM on the X display of the caller (xvfb-run -a),
# and answers COUNT windows it shows, one after the other, by pressing Return in each. Prints
# "box: <window name>" for every window answered and ends with the program's exit code (124 when
# a window did not come within 20 s). Under Wine, the prefix's wineserver is ended at the end.
count=$1
shift
"$@" &
pid=$!
code=0
i=0
while [ "$i" -lt "$count" ]; do
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '.+' 2>/dev/null | head -n 1)
  if [ -z "$window" ]; then
    code=124
    break
  fi
  echo "box: $(xdotool getwindowname "$window")"
  # The window takes the key once it has the focus (no window manager: the newest window has it).
  sleep 0.3
  xdotool key Return
  # Until it has gone, so the next search does not find it again.
  n=0
  while xdotool search --onlyvisible --name '.+' 2>/dev/null | grep -qx "$window" && [ "$n" -lt 100 ]; do
    sleep 0.05
    n=$((n + 1))
  done
  i=$((i + 1))
done
if [ "$code" -ne 0 ]; then
  kill "$pid" 2>/dev/null
fi
wait "$pid"
status=$?
[ "$code" -eq 0 ] && code=$status
if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null; fi
exit "$code"
