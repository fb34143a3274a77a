#!/bin/sh
# Installs the Debian package that 60-package.sh checks, as root, and runs
# the installed movra once under a private Xvfb until movra-send has drawn;
# removes the package again unless it was installed before. As another user
# the check is skipped.
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/ci-common.sh"
build="$here/build-package"
[ "$(id -u)" -eq 0 ] || skip "installing the package needs root"
if ! unshare -n true 2>/dev/null; then
    skip "the installed movra runs in a private network namespace, and root here cannot make one: $(sh "$here/scripts/netns.sh" | head -n 1)"
fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMOVRA_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target movra movra-send documents >/dev/null
rm -f "$build"/movra_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/movra_*.deb)
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

was_installed=no
installed movra && was_installed=yes
dpkg -i "$deb" >/dev/null
[ $was_installed = no ] && trap 'rm -rf "$staging"; dpkg -r movra >/dev/null 2>&1 || true' EXIT

# In a network namespace of its own, so port 3124 is free whatever else runs.
# The X server's socket is a file, so it stays reachable from inside.
unshare -n sh -e -c '
    ip link set lo up
    dir=$1
    mkfifo "$dir/displayfd"
    Xvfb -displayfd 3 -noreset -screen 0 640x640x24 3>"$dir/displayfd" >/dev/null 2>&1 &
    xvfb=$!
    read -r number <"$dir/displayfd"
    DISPLAY=":$number" /usr/bin/movra >"$dir/report" 2>"$dir/errors" &
    movra=$!
    trap "kill $movra $xvfb 2>/dev/null || true" EXIT
    printf "C\nR 0 0 100 100 255 0 0\nF\n" | /usr/bin/movra-send --wait 20 2>"$dir/send"
    kill $movra
    wait $movra || true
    grep -qx "Connection Established." "$dir/report"
    grep -qx "Error Reading from Socket - Connection Closed." "$dir/report"
    grep -q "sent 3 commands" "$dir/send"
' sh "$staging" || {
    echo "FAIL: the installed movra did not serve a client" >&2
    cat "$staging/report" "$staging/errors" "$staging/send" >&2 2>/dev/null || true
    exit 1
}
echo "the installed movra served movra-send: $(cat "$staging/send")"
