#!/bin/sh
# Runs the commands the README shows beside its pictures, each against a
# fresh movra under a private Xvfb, and saves what the window shows into
# docs/, so the pictures are what those commands draw:
#   scripts/screenshots.sh
# The programs are built in build/ as run.sh builds them, so the README's
# paths (build/tools/movra-life) are the ones run here. As root it runs in a
# network namespace of its own, so a movra already listening on port 3124 is
# not disturbed.
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/ci-common.sh"
if [ "$(id -u)" -eq 0 ] && [ -z "$MOVRA_SHOTS_INSIDE" ]; then
    export MOVRA_SHOTS_INSIDE=1
    exec unshare -n sh -c 'ip link set lo up && exec sh "$0"' "$0"
fi
cd "$here"
build=build
"$here/scripts/deps.sh" build run test all
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVRA_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target movra movra-send movra-life movra-shot >/dev/null

work=$(mktemp -d)
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -noreset -screen 0 640x640x24 3>"$work/displayfd" >/dev/null 2>&1 &
xvfb=$!
movra=
trap 'kill $movra $xvfb 2>/dev/null; rm -rf "$work"' EXIT INT TERM
read -r number <"$work/displayfd"
export DISPLAY=":$number"

closed="Error Reading from Socket - Connection Closed."
# shot NAME COMMAND: a fresh movra, COMMAND (as the README shows it) run to
# its end and the server done with it, then the window as it was left.
shot() {
    name=$1
    command=$2
    grep -qF -- "$command" README.md || {
        echo "the README does not show: $command" >&2
        exit 1
    }
    "$build/movra" >"$work/report" &
    movra=$!
    "$build/tools/movra-send" --wait 10 </dev/null 2>/dev/null # until it listens
    sh -c "$command"
    # The command's client is the second to leave, after movra-send's.
    tries=0
    until [ "$(grep -cxF "$closed" "$work/report")" -ge 2 ]; do
        tries=$((tries + 1))
        [ $tries -lt 300 ] || {
            echo "movra did not see the end of: $command" >&2
            exit 1
        }
        sleep 0.1
    done
    sleep 0.5 # the last frame reaches the X server a moment after "F"
    "$build/tools/movra-shot" "docs/$name.png"
    kill $movra
    wait $movra 2>/dev/null || true
    echo "docs/$name.png: $command"
}
shot screenshot "nc -q1 localhost 3124 < docs/demo.txt"
shot example-session "examples/session.sh"
shot example-bounce "examples/bounce.py --frames 500"
shot example-life "build/tools/movra-life localhost 3124 300"
