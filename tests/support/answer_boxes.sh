#!/bin/sh
# answer_boxes.sh COUNT PROGRAM ARGS...: runs PROGRAM on an X display of its own and answers COUNT
# boxes it shows, one after the other, by pressing Return in each. A box is a visible window with
# one of telmira's captions (its title, or the kind of a plug-in dialog), so that no other window
# of Wine's is taken for one. Prints "box: <window name>" for every box answered and ends with the
# program's exit code: 125 when Wine's start-up stalled (the warm-up program did not end within
# 20 s, or the program's process mapped no kernel32.dll within 20 s), 124 when a box did not come
# within 20 s of the one before. Under Wine, the prefix's wineserver is ended at the end.
#
# The display is the first free one, taken by Xvfb itself (-displayfd): two runs that start at the
# same moment never share one, as they may when a free number is looked for before the server
# starts.
boxes='^(TELMIRA|Warning|Error|Information|Confirmation)'

count=$1
shift
display=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display" 2>/dev/null &
xvfb=$!
end=$(($(date +%s) + 20))
while [ ! -s "$display" ] && kill -0 "$xvfb" 2>/dev/null && [ "$(date +%s)" -lt "$end" ]; do
  sleep 0.05
done
if [ ! -s "$display" ]; then
  echo "answer_boxes: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null
  rm -f "$display"
  exit 126
fi
DISPLAY=:$(head -n 1 "$display")
export DISPLAY
rm -f "$display"
code=0
# Under Wine a small program (WINE_WARMUP) runs first and ends: it starts the prefix's wineserver
# and its services, and asks for the desktop, so explorer's desktop on this display starts too:
# these now and then deadlock
# at their start, every process of the prefix waiting for another. That stall is told by its own
# code (125) after 20 s; the program under test then starts in a prefix that is up.
if [ -n "${WINE_WARMUP:-}" ]; then
  timeout 20 "$1" "$WINE_WARMUP" /desktop </dev/null >/dev/null 2>&1
  if [ $? -eq 124 ]; then
    echo "answer_boxes: Wine's start-up stalled (the warm-up did not end within 20 s)" >&2
    wineserver -k 2>/dev/null
    kill "$xvfb" 2>/dev/null
    exit 125
  fi
fi
"$@" &
pid=$!
# Under Wine the program has started once its process maps kernel32.dll.
case "$1" in
*wine)
  end=$(($(date +%s) + 20))
  while ! grep -qi 'kernel32\.dll' "/proc/$pid/maps" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do
    if [ "$(date +%s)" -ge "$end" ]; then
      echo "answer_boxes: the program did not start within 20 s" >&2
      code=125
      break
    fi
    sleep 0.1
  done
  ;;
esac
i=0
while [ "$code" -eq 0 ] && [ "$i" -lt "$count" ]; do
  window=$(timeout 20 xdotool search --sync --onlyvisible --name "$boxes" 2>/dev/null | head -n 1)
  if [ -z "$window" ]; then
    echo "answer_boxes: box $((i + 1)) of $count did not come within 20 s" >&2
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
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit "$code"
