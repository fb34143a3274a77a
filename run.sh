#!/bin/sh
# Builds movra and runs it: ./run.sh [WIDTH HEIGHT]
# With no display, starts a private Xvfb for it and says how to look and how
# to stop it.
set -e
here=$(cd "$(dirname "$0")" && pwd)
step() { echo "run.sh: $*"; }

step "checking the packages that building and running need"
"$here/scripts/deps.sh" build run
step "configuring $here/build"
# The tests are not built here: ./test.sh does that, with its own packages.
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVRA_TESTS=OFF >/dev/null
step "building with $(nproc) jobs"
cmake --build "$here/build" -j"$(nproc)"

# A path as the shell reads it back: in single quotes unless it needs none.
quote() {
    case $1 in
        *[!A-Za-z0-9_./-]*) printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")" ;;
        *) printf '%s' "$1" ;;
    esac
}
shot=$(quote "$here/build/tools/movra-shot")
# What to do once movra runs, each a command that works as printed.
hints() {
    echo "movra listens on TCP port 3124. Draw the demo from another terminal:"
    echo "  nc -q1 localhost 3124 < $(quote "$here/docs/demo.txt")"
    if [ -x "$here/build/tools/movra-shot" ]; then
        echo "Screenshot:  DISPLAY=$DISPLAY $shot shot.png"
    fi
}

if [ -n "$DISPLAY" ]; then
    step "starting movra on $DISPLAY"
    hints
    exec "$here/build/movra" "$@"
fi

fifo=$(mktemp -u)
mkfifo "$fifo"
# A session of its own: Ctrl-C in this terminal must reach movra alone, not
# take the X server away from under it.
setsid Xvfb -displayfd 4 -noreset -screen 0 1280x1024x24 4>"$fifo" >/dev/null 2>&1 &
xvfb=$!
# Waited for, so no X server is left when run.sh returns.
trap 'kill $xvfb 2>/dev/null && wait $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
read -r number <"$fifo" || true
rm -f "$fifo"
if [ -z "$number" ]; then
    echo "run.sh: Xvfb did not start" >&2
    exit 1
fi
export DISPLAY=":$number"
echo "No display: movra runs under a private Xvfb on $DISPLAY."
hints
"$here/build/movra" "$@" &
movra=$!
# SIGTERM ends movra as closing its window does, with status 0, with or
# without a window manager; an Escape sent with xdotool races the X server's
# shutdown right after and can fail with a broken connection.
echo "Stop it:     kill $movra   (or Ctrl-C)"
# A job started with & ignores SIGINT, so Ctrl-C is passed on as SIGTERM,
# which movra catches itself: it ends as if its window were closed, with
# status 0.
trap 'interrupted=yes; kill -TERM $movra 2>/dev/null || true' INT TERM HUP
while :; do
    interrupted=no
    status=0
    wait $movra || status=$?
    # A signal also ends the wait; then wait again, for movra's own status.
    [ $interrupted = yes ] || break
done
exit $status
