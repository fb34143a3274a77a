#!/bin/sh
# Builds movra and runs it: ./run.sh [WIDTH HEIGHT]
# With no display, starts a private Xvfb for it and says how to look.
set -e
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"$(nproc)" >/dev/null
if [ -z "$DISPLAY" ]; then
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 4 -noreset -screen 0 1280x1024x24 4>"$fifo" >/dev/null 2>&1 &
    xvfb=$!
    read -r number <"$fifo"
    rm -f "$fifo"
    trap 'kill $xvfb 2>/dev/null' EXIT INT TERM
    export DISPLAY=":$number"
    echo "No display: movra runs under a private Xvfb on $DISPLAY."
    echo "Screenshot:  DISPLAY=$DISPLAY import -window 'Drevik Movra GUI' shot.png   (imagemagick)"
    echo "Stop it:     DISPLAY=$DISPLAY xdotool search --name 'Drevik Movra GUI' key Escape, or Ctrl-C"
    "$here/build/movra" "$@"
    exit $?
fi
exec "$here/build/movra" "$@"
