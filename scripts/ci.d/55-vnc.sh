#!/bin/sh
# Checks that ./run.sh --vnc shows movra to VNC viewers: runs it as the
# README says, draws the demo with the nc line it prints, asks the X server
# where movra's window is (xwininfo: the X server or SDL places it, and
# sdl12-compat centres it on the screen), and has a viewer on this machine
# (tests/vnc_view.py, speaking RFB as any viewer does) read the screen until
# that region shows docs/screenshot.png, the demo's picture; then a second
# viewer asking for exclusive access, which must not drop the first. Ends
# movra with the printed quit hint and checks that run.sh ended with status
# 0 and that its Xvnc is gone. In a network namespace of its own, so port
# 3124 and the VNC port are free whatever else runs.
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/ci-common.sh"

if unshare -n true 2>/dev/null; then
    enter="unshare -n"
elif unshare -r -n true 2>/dev/null; then
    enter="unshare -r -n"
else
    skip "the check needs a private network namespace, which this user cannot make: $(sh "$here/scripts/netns.sh" | head -n 1)"
fi

# The window's title, as the server sets it.
title=$(sed -n 's/^constexpr char windowTitle\[\] = "\(.*\)";$/\1/p' "$here/src/protocol.h")
[ -n "$title" ] || fail "no window title in src/protocol.h"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
$enter sh -e -c '
    here=$1 out=$2 title=$3
    ip link set lo up
    # As a terminal starts it: Ctrl-C and the hint reach movra alone.
    setsid "$here/run.sh" --vnc >"$out" 2>&1 </dev/null &
    run=$!
    trap "kill $run 2>/dev/null || true" EXIT
    fail() { cat "$out" >&2; echo "FAIL: $*" >&2; exit 1; }
    # The first run builds movra: minutes on two cores.
    i=0
    until grep -q "^Stop it:" "$out"; do
        kill -0 $run 2>/dev/null || fail "./run.sh --vnc ended before movra started"
        i=$((i + 1))
        [ $i -lt 1200 ] || fail "./run.sh --vnc did not start movra within 20 minutes"
        sleep 0.5
    done
    port=$(sed -n "s/^  ssh -L 5900:localhost:\([0-9]*\) .*/\1/p" "$out")
    [ -n "$port" ] || fail "./run.sh --vnc printed no ssh -L line"
    grep -q "^Watch it: *vncviewer localhost::$port " "$out" || fail "./run.sh --vnc printed no viewer line"
    draw=$(sed -n "s/^  \(nc .*\)$/\1/p" "$out")
    [ -n "$draw" ] || fail "./run.sh --vnc printed no drawing command"
    display=$(sed -n "s/^movra runs under a private Xvnc on \(:[0-9]*\),.*/\1/p" "$out")
    [ -n "$display" ] || fail "./run.sh --vnc did not say which display it started"
    # run.sh prints its hints as it starts movra, which a person reads long
    # before movra listens; a script waits for the port first.
    i=0
    until nc -z localhost 3124 2>/dev/null; do
        kill -0 $run 2>/dev/null || fail "./run.sh --vnc ended before movra listened"
        i=$((i + 1))
        [ $i -lt 300 ] || fail "movra did not listen on port 3124 within 30 s"
        sleep 0.1
    done
    timeout 60 sh -c "$draw" || fail "the printed drawing command failed: $draw"
    # Where the window is on the screen, once it is mapped and has stayed in
    # one place for 0.2 s.
    at="" i=0
    while :; do
        info=$(xwininfo -display "$display" -name "$title" 2>/dev/null || true)
        last=$at
        at=$(echo "$info" | awk "/Map State: IsViewable/ { viewable = 1 }
            /Absolute upper-left X:/ { x = \$NF } /Absolute upper-left Y:/ { y = \$NF }
            END { if (viewable) print x, y }")
        [ -z "$at" ] || [ "$at" != "$last" ] || break
        i=$((i + 1))
        [ $i -lt 100 ] || fail "no window titled \"$title\" stayed mapped in one place on $display within 20 s"
        sleep 0.2
    done
    timeout 120 python3 "$here/tests/vnc_view.py" --second-viewer "$port" "$here/docs/screenshot.png" $at ||
        fail "VNC viewers did not see the demo in the window of movra at (${at% *}, ${at#* })"
    hint=$(sed -n "s/^Stop it: *\(.*\)   (or Ctrl-C)$/\1/p" "$out")
    [ -n "$hint" ] || fail "./run.sh --vnc printed no quit hint"
    sh -c "$hint" || fail "the quit hint failed: $hint"
    i=0
    while kill -0 $run 2>/dev/null; do
        i=$((i + 1))
        [ $i -lt 100 ] || fail "./run.sh --vnc did not end within 10 s of the quit hint"
        sleep 0.1
    done
    status=0
    wait $run || status=$?
    [ $status -eq 0 ] || fail "./run.sh --vnc ended with status $status"
    # run.sh waits for its X server: nothing listens on the port any more.
    ! nc -z localhost "$port" 2>/dev/null || fail "the Xvnc of ./run.sh --vnc is left"
' sh "$here" "$out" "$title"
echo "./run.sh --vnc: $(grep '^movra runs under a private Xvnc' "$out")"
