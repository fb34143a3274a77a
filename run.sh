#!/bin/sh
# Builds movra, its tools (movra-send, movra-shot, movra-life) and the
# benchmarks in build/, without the tests, and runs movra:
# ./run.sh [--vnc] [WIDTH HEIGHT]
# With no display, starts a private Xvfb for it and says how to look and how
# to stop it. With --vnc, whatever DISPLAY says, starts a private Xvnc in
# place of the Xvfb, which VNC viewers on this machine, or elsewhere through
# an SSH forward, can watch live, several at once.
set -e
here=$(cd "$(dirname "$0")" && pwd)
step() { echo "run.sh: $*"; }
vnc=no
if [ "${1:-}" = --vnc ]; then
    vnc=yes
    shift
fi

step "checking the packages that building and running need"
if [ $vnc = yes ]; then
    "$here/scripts/deps.sh" build run vnc
else
    "$here/scripts/deps.sh" build run
fi
step "configuring $here/build"
# The tests are not built here: ./test.sh does that, with its own packages.
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DMOVRA_TESTS=OFF >/dev/null
step "building movra, its tools and the benchmarks with $(nproc) jobs"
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

if [ -n "$DISPLAY" ] && [ $vnc = no ]; then
    step "starting movra on $DISPLAY"
    hints
    exec "$here/build/movra" "$@"
fi

fifo=$(mktemp -u)
mkfifo "$fifo"
log=$(mktemp)
# A session of its own: Ctrl-C in this terminal must reach movra alone, not
# take the X server away from under it.
if [ $vnc = yes ]; then
    server=Xvnc
    # Listening on the loopback interface only, with no password: open to
    # this machine's users, as the X server's own socket is, and to others
    # only through an SSH forward. Every viewer shares the screen, so one
    # that asks for it alone (TigerVNC's vncviewer does unless told -Shared)
    # does not disconnect the others.
    setsid Xvnc -displayfd 4 -noreset -geometry 1280x1024 -depth 24 -localhost \
        -SecurityTypes None -AlwaysShared 4>"$fifo" >/dev/null 2>"$log" &
else
    server=Xvfb
    setsid Xvfb -displayfd 4 -noreset -screen 0 1280x1024x24 4>"$fifo" >/dev/null 2>"$log" &
fi
xserver=$!
# Waited for, so no X server is left when run.sh returns.
trap 'kill $xserver 2>/dev/null && wait $xserver 2>/dev/null; rm -f "$fifo" "$log"' EXIT
read -r number <"$fifo" || true
rm -f "$fifo"
if [ -z "$number" ]; then
    echo "run.sh: $server did not start:" >&2
    tail -n 5 "$log" >&2
    exit 1
fi
export DISPLAY=":$number"
if [ $vnc = yes ]; then
    # Xvnc says which port it took (5900 plus the display's number) before
    # it reports the display ready.
    port=$(sed -n 's/.*Listening for VNC connections on .* port \([0-9]*\)$/\1/p' "$log" | head -n 1)
    [ -n "$port" ] || port=$((5900 + number))
    echo "movra runs under a private Xvnc on $DISPLAY, for VNC viewers on localhost port $port."
    echo "Watch it:    vncviewer localhost::$port   (on this machine; any VNC viewer will do)"
    echo "From another machine, forward the port, then view localhost::5900 there:"
    echo "  ssh -L 5900:localhost:$port $(id -un)@$(hostname)"
else
    echo "No display: movra runs under a private Xvfb on $DISPLAY."
fi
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
