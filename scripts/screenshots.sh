#!/bin/sh
# Runs each example against a real movra under a private Xvfb and saves what
# the window shows into docs/, so the README's pictures stay true:
#   scripts/screenshots.sh
# As root it runs in a network namespace of its own, so a movra already
# listening on port 3124 is not disturbed.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -eq 0 ] && [ -z "$MOVRA_SHOTS_INSIDE" ]; then
    export MOVRA_SHOTS_INSIDE=1
    exec unshare -n sh -c 'ip link set lo up && exec sh "$0"' "$0"
fi
build="$here/build-screenshots"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
"$here/scripts/deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs" --target movra movra-send movra-life movra-shot >/dev/null

work=$(mktemp -d)
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -noreset -screen 0 640x640x24 3>"$work/displayfd" >/dev/null 2>&1 &
xvfb=$!
movra=
trap 'kill $movra $xvfb 2>/dev/null; rm -rf "$work"' EXIT INT TERM
read -r number <"$work/displayfd"
export DISPLAY=":$number"

# shot NAME COMMAND...: a fresh movra, the example run to its end, then the
# window as it was left.
shot() {
    name=$1
    shift
    "$build/movra" >"$work/report" &
    movra=$!
    "$build/tools/movra-send" --wait 10 </dev/null 2>/dev/null  # until it listens
    "$@"
    sleep 0.5  # the last frame reaches the X server a moment after "F"
    "$build/tools/movra-shot" "$here/docs/$name.png"
    kill $movra
    wait $movra 2>/dev/null || true
    echo "docs/$name.png"
}
shot example-session sh "$here/examples/session.sh"
shot example-bounce python3 "$here/examples/bounce.py" --frames 90
shot example-life "$build/tools/movra-life" localhost 3124 120
