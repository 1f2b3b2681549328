#!/bin/sh
# answer_boxes.sh COUNT PROGRAM ARGS...: runs PROGRAM on the X display of the caller (xvfb-run -a),
# and answers COUNT boxes it shows, one after the other, by pressing Return in each. A box is a
# visible window with one of telmira's captions (its title, or the kind of a plug-in dialog), so
# that no other window of Wine's is taken for one. Prints "box: <window name>" for every box
# answered and ends with the program's exit code (124 when a box did not come within 20 s). Under
# Wine, the prefix's wineserver is ended at the end.
boxes='^(TELMIRA|Warning|Error|Information|Confirmation)'

count=$1
shift
# The program starts the copy's wineserver itself: a server started just before it on the display
# left the program waiting for its first answer now and then, past every time limit.
"$@" &
pid=$!
code=0
i=0
while [ "$i" -lt "$count" ]; do
  window=$(timeout 20 xdotool search --sync --onlyvisible --name "$boxes" 2>/dev/null | head -n 1)
  if [ -z "$window" ]; then
    code=124
    break
  fi
  echo "box: $(xdotool getwindowname "$window")"
  # The window takes the key once it has the focus (no window manager: the newest window has it);
  # a key that came too early (a busy machine) is pressed again until the window has gone, so the
  # next search does not find it again.
  attempt=0
  while [ "$attempt" -lt 10 ]; do
    sleep 0.3
    xdotool key Return
    n=0
    while xdotool search --onlyvisible --name "$boxes" 2>/dev/null | grep -qx "$window" && [ "$n" -lt 20 ]; do
      sleep 0.05
      n=$((n + 1))
    done
    xdotool search --onlyvisible --name "$boxes" 2>/dev/null | grep -qx "$window" || break
    attempt=$((attempt + 1))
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
