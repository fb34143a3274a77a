#!/bin/bash
# A fresh machine of one Debian release: bash .ci/fresh-root.sh bookworm|trixie
#
# Makes a minimal root with debootstrap from the Debian mirror this machine
# uses (once: a pristine copy is kept under $MOVRA_CI_CACHE and copied for
# each run), clones the commit under test into it and, as root with a clean
# environment and no DISPLAY, runs the README's commands there, which only a
# fresh machine can prove: that they need nothing the README does not say.
#   1. ./run.sh, drawing one rectangle with nc, reading a pixel back, running
#      the drawing and screenshot commands it prints, and the README's
#      movra-send commands, whose picture must be the window's as the demo
#      left it; ending movra with the quit hint it prints, then once more
#      with Ctrl-C;
#   2. the README's install commands: the Debian package, built in a
#      directory of its own and installed with apt-get, then the manual
#      pages read with man, from the source tree and as installed;
#   3. as a user who is not root: what scripts/netns.sh finds (this chroot)
#      and the install line scripts/deps.sh prints, which root then runs as
#      printed to install the test role's packages;
#   4. on a release other than the host's, ./test.sh: the plain build and
#      the whole suite, and the checks of ./test.sh --all whose outcome
#      depends on the release (the layout, the VNC view, the package); on
#      the host's own release, where .ci/run runs all of ./test.sh --all
#      already, the plain build and a short suite: the unit tests and an
#      end-to-end test for each package the test role brings. The
#      sanitizers and fuzzing run once, on the host.
# Everything runs in a mount, PID and network namespace of its own, so the
# mounts and every process started inside end with this script, whatever
# happens, and port 3124 there is the root's alone. The network namespace
# reaches the mirror through slirp4netns (user-mode NAT: no change to this
# machine's network, and its loopback out of reach).
here=$(cd "$(dirname "$0")/.." && pwd)
release=${1:?usage: bash .ci/fresh-root.sh bookworm|trixie}
ci_name=$release
. "$here/scripts/ci-common.sh"
cache=${MOVRA_CI_CACHE:-/var/cache/movra-ci}
work=${MOVRA_CI_WORK:-/var/tmp/movra-ci}/$release
# The host's own release has had its whole suite run by .ci/run.
suite=full
[ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" != "$release" ] || suite=short

# The mirror this machine's own apt uses, so nothing else is reached.
mirror() {
    local uri
    uri=$(grep -hs -E '^URIs:' /etc/apt/sources.list.d/*.sources | awk '$2 ~ /\/debian\/?$/ { print $2; exit }')
    [ -n "$uri" ] || uri=$(grep -hs -E '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
        awk '$2 ~ /\/debian\/?$/ { print $2; exit }')
    echo "${uri:-http://deb.debian.org/debian}"
}

pristine="$cache/$release"
if [ ! -d "$pristine" ]; then
    command -v debootstrap >/dev/null || fail "debootstrap is not installed"
    url=$(mirror)
    mkdir -p "$cache"
    for try in 1 2 3; do
        step "making a minimal Debian $release root from $url (try $try)"
        rm -rf "$pristine.partial"
        if debootstrap --variant=minbase "$release" "$pristine.partial" "$url" >"$cache/$release.log" 2>&1; then
            mv "$pristine.partial" "$pristine"
            break
        fi
        tail -n 5 "$cache/$release.log" >&2
        sleep 10
    done
    [ -d "$pristine" ] || fail "debootstrap $release failed three times: see $cache/$release.log"
fi

command -v slirp4netns >/dev/null || fail "slirp4netns is not installed"
step "copying the pristine root to $work"
rm -rf "$work"
mkdir -p "$(dirname "$work")"
cp -a "$pristine" "$work"
network=
slirp=
trap 'kill $slirp $network 2>/dev/null || true; rm -rf "$work" "$work.slirp.log"' EXIT

# What any installed system has and debootstrap leaves out.
cat >"$work/etc/hosts" <<'HOSTS'
127.0.0.1	localhost
::1		localhost ip6-localhost ip6-loopback
ff02::1		ip6-allnodes
ff02::2		ip6-allrouters
HOSTS
# slirp4netns's forwarder to this machine's name servers.
echo 'nameserver 10.0.2.3' >"$work/etc/resolv.conf"
echo 'Acquire::Retries "5";' >"$work/etc/apt/apt.conf.d/80movra-ci-retries"
# The yes a user types when apt-get asks before installing more than it was
# named, so the README's apt-get lines run as printed.
echo 'APT::Get::Assume-Yes "true";' >"$work/etc/apt/apt.conf.d/80movra-ci-yes"
# Downloaded packages are kept for the next run on this machine.
mkdir -p "$cache/apt-$release/partial"

step "cloning $(git -C "$here" rev-parse --short HEAD) into the root"
git clone -q "$here" "$work/root/movra"
git -C "$work/root/movra" checkout -q "$(git -C "$here" rev-parse HEAD)"

# The steps inside the root, run by bash there with nothing inherited.
cat >"$work/root/ci-steps.sh" <<'STEPS'
cd /root/movra
ci_name=$release
. scripts/ci-common.sh

# A pixel of the movra window, "r g b", from an XWD dump of it (perl is in
# every Debian root; the header is big-endian, the pixels in the image's
# byte order).
pixel() {
    xwd -silent -name 'Drevik Movra GUI' | perl -e '
        local $/; my $d = <STDIN>;
        my @h = unpack("N25", $d);
        my ($size, $order, $bpp, $line, $ncolors) = @h[0, 7, 11, 12, 19];
        my @masks = @h[14, 15, 16];
        my ($x, $y) = @ARGV;
        my @b = unpack("C*", substr($d, $size + $ncolors * 12 + $y * $line + $x * $bpp / 8, $bpp / 8));
        @b = reverse @b if $order == 0;
        my $v = 0; $v = $v * 256 + $_ for @b;
        print join(" ", map { my $m = $_; my $s = 0; $s++ until ($m >> $s) & 1; ($v & $m) >> $s } @masks), "\n";
    ' "$1" "$2"
}

# The commands of the README's first sh block after the line HEADING, as
# printed, into the file FILE: readme_block HEADING FILE.
readme_block() {
    awk -v heading="$1" '
        $0 == heading { found = 1; next }
        found && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside { print }
    ' README.md >"$2"
    [ -s "$2" ] || fail "the README has no sh block after '$1'"
}

# Runs FILE as the README's reader would, stopping at the first command that
# fails; its output goes to OUT: run_block FILE OUT.
run_block() {
    step "the README's commands:"
    sed 's/^/    /' "$1"
    sh -e "$1" >"$2" 2>&1 || { cat "$2" >&2; fail "a command of the README failed (above)"; }
}

# An XWD dump of the movra window, into FILE, once the window has shown the
# same picture twice in a row 0.1 s apart (a frame reaches the X server a
# moment after the program presents it).
settled_dump() {
    local last=/tmp/dump.last
    xwd -silent -name 'Drevik Movra GUI' >"$last"
    for i in $(seq 1 100); do
        sleep 0.1
        xwd -silent -name 'Drevik Movra GUI' >"$1"
        cmp -s "$1" "$last" && return 0
        cp "$1" "$last"
    done
    fail "the window's picture did not settle within 10 s"
}

# ./run.sh as a terminal starts it: a process group of its own (the one
# Ctrl-C goes to), SIGINT not ignored.
start_run() {
    perl -e '$SIG{INT} = "DEFAULT"; setpgrp(0, 0); exec @ARGV' ./run.sh >"$1" 2>&1 </dev/null &
    run=$!
    i=0
    until grep -q '^Stop it:' "$1"; do
        kill -0 $run 2>/dev/null || { cat "$1" >&2; fail "./run.sh ended before movra started"; }
        i=$((i + 1))
        [ $i -lt 1800 ] || { cat "$1" >&2; fail "./run.sh did not start movra within 30 minutes"; }
        sleep 1
    done
    display=$(sed -n 's/^No display: movra runs under a private Xvfb on \(:[0-9]*\)\.$/\1/p' "$1")
    [ -n "$display" ] || { cat "$1" >&2; fail "./run.sh did not say which display it started"; }
}

# run.sh's status and that its private X server is gone.
end_run() {
    status=0
    wait $run || status=$?
    [ $status -eq 0 ] || { cat "$2" >&2; fail "./run.sh ended with status $status after $1"; }
    # A zombie counts too: run.sh is to have waited for its X server.
    for comm in /proc/[0-9]*/comm; do
        [ "$(cat "$comm" 2>/dev/null)" != Xvfb ] || fail "an Xvfb is left after $1"
    done
}

step "./run.sh on a fresh machine"
# movra listens on port 3124 of the root's network namespace, which nothing
# else has.
if (exec 3<>/dev/tcp/127.0.0.1/3124) 2>/dev/null; then fail "port 3124 is already in use here"; fi
start_run /tmp/run.out
sed 's/^/    /' /tmp/run.out | grep -v '^    \[' || true
for p in libgtest-dev clang libxtst-dev; do
    if dpkg-query -W -f='${Status}' $p 2>/dev/null | grep -q "install ok installed"; then
        fail "./run.sh installed $p, which only the tests need"
    fi
done
# xwd to read the window back: not something running movra needs.
apt_get install -y -qq --no-install-recommends x11-apps >/dev/null || fail "could not install x11-apps"
export DISPLAY=$display
printf 'C\nR 100 100 199 199 255 0 0\nF\n' | nc -q1 localhost 3124 || fail "nc could not draw"
i=0
until [ "$(pixel 150 150)" = "255 0 0" ]; do
    i=$((i + 1))
    [ $i -lt 100 ] || fail "pixel (150, 150) is '$(pixel 150 150)', not the red of the rectangle"
    sleep 0.1
done
[ "$(pixel 300 300)" = "0 0 0" ] || fail "pixel (300, 300) is '$(pixel 300 300)', not black"
step "the rectangle is on the window; the printed drawing and screenshot commands"
draw=$(sed -n 's/^  \(nc .*\)$/\1/p' /tmp/run.out)
shot=$(sed -n 's/^Screenshot: *//p' /tmp/run.out)
[ -n "$draw" ] && [ -n "$shot" ] || fail "./run.sh printed no drawing or no screenshot command"
(cd /tmp && sh -c "$draw" && sh -c "$shot") || fail "the printed commands failed: $draw; $shot"
[ "$(head -c 4 /tmp/shot.png | od -An -c | tr -d ' ')" = "211PNG" ] || fail "the screenshot is no PNG"
# The printed nc line drew the demo; the README's movra-send commands end by
# drawing docs/screenshot.png, the demo's picture, pixel for pixel.
settled_dump /tmp/demo.xwd
readme_block '## Sending drawings: movra-send' /tmp/send.sh
run_block /tmp/send.sh /tmp/send.out
grep -q '^movra-send: sent ' /tmp/send.out || { cat /tmp/send.out >&2; fail "movra-send said nothing of what it sent"; }
settled_dump /tmp/sent.xwd
cmp -s /tmp/demo.xwd /tmp/sent.xwd || fail "movra-send --image docs/screenshot.png did not draw the demo's picture"
step "movra-send drew docs/screenshot.png as the demo's picture"
step "ending movra with the quit hint"
hint=$(sed -n 's/^Stop it: *\(.*\)   (or Ctrl-C)$/\1/p' /tmp/run.out)
[ -n "$hint" ] || fail "./run.sh printed no quit hint"
sh -c "$hint" >/tmp/hint.out 2>&1 || { cat /tmp/hint.out >&2; fail "the quit hint failed: $hint"; }
[ ! -s /tmp/hint.out ] || { cat /tmp/hint.out >&2; fail "the quit hint printed errors: $hint"; }
end_run "the quit hint" /tmp/run.out
unset DISPLAY

step "./run.sh again, ended with Ctrl-C"
start_run /tmp/run2.out
kill -INT -$run
end_run "Ctrl-C" /tmp/run2.out
grep -q 'X connection' /tmp/run2.out && { cat /tmp/run2.out >&2; fail "movra lost its X server on Ctrl-C"; }

step "the README's install commands"
readme_block '### Debian 12 and 13: the package' /tmp/install.sh
# As a terminal leaves it: no answers but the ones apt-get asks for.
export DEBIAN_FRONTEND=noninteractive
run_block /tmp/install.sh /tmp/install.out
dpkg-query -W -f='${Status}' movra 2>/dev/null | grep -q "install ok installed" || fail "the package movra is not installed"
for program in movra movra-send; do
    [ "$(command -v $program)" = /usr/bin/$program ] || fail "$program is not /usr/bin/$program but '$(command -v $program)'"
done
movra-send --help | grep -q '^Usage: movra-send' || fail "the installed movra-send gives no usage"
readme_block '### Manual pages' /tmp/manuals.sh
run_block /tmp/manuals.sh /tmp/manuals.out
# Each page twice: from the source tree (man -l) and as installed.
for name in 'movra \S* display server drawing what a TCP' 'movra-send \S* stream commands and pictures to a movra'; do
    [ "$(grep -Ec "$name" /tmp/manuals.out)" -ge 2 ] || { cat /tmp/manuals.out >&2; fail "man did not show the page from the tree and as installed: $name"; }
done
unset DEBIAN_FRONTEND
step "the package installed and the manual pages shown, from the tree and as installed"

step "as a user who is not root: why no network namespace, and the install line it is given"
# What scripts/deps.sh and scripts/netns.sh read, copied where that user can
# read it (/root is root's alone).
mkdir /tmp/user-tree
cp -r scripts deps.txt /tmp/user-tree/
chmod -R a+rX /tmp/user-tree
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
status=0
as_user sh /tmp/user-tree/scripts/netns.sh >/tmp/netns.out 2>&1 || status=$?
sed 's/^/    /' /tmp/netns.out
# The kernel refuses user namespaces in a chroot, and this root is one.
[ $status -eq 1 ] && grep -q '^this is a chroot ' /tmp/netns.out ||
    fail "scripts/netns.sh, as a user in this chroot, did not find the chroot (status $status)"
status=0
as_user sh /tmp/user-tree/scripts/deps.sh build run test >/tmp/deps.out 2>&1 || status=$?
line=$(tail -n 1 /tmp/deps.out | sed 's/^  //')
case "$status $line" in
    "1 su -c 'apt-get update && apt-get install -y --no-install-recommends "*"'") echo "    $line" ;;
    *) cat /tmp/deps.out >&2; fail "scripts/deps.sh, for a user on a machine without sudo, printed no su line (status $status)" ;;
esac
# Run as printed, by root, whom su asks for no password, with no yes
# configured: the line itself must keep apt-get from asking.
mv /etc/apt/apt.conf.d/80movra-ci-yes /tmp/
DEBIAN_FRONTEND=noninteractive sh -c "$line" </dev/null >/tmp/su.out 2>&1 || { cat /tmp/su.out >&2; fail "the printed line failed: $line"; }
mv /tmp/80movra-ci-yes /etc/apt/apt.conf.d/
as_user sh /tmp/user-tree/scripts/deps.sh build run test || fail "the printed line left packages of the test role missing"
step "the printed line installed the test role's packages"

if [ "$suite" = full ]; then
    step "./test.sh"
    ./test.sh | tee /tmp/test.out
    # As root here only the test that needs a user namespace of root's own
    # is skipped: the kernel refuses one in a chroot.
    skips=$(grep '^skipped: ' /tmp/test.out || true)
    tail -n 1 /tmp/test.out | grep -Eq '^[0-9]+ passed, 0 failed, 1 skipped$' &&
        [ "$skips" = "skipped: netns_reason_settings (the plain suite, Skipped)" ] ||
        fail "./test.sh as root skipped other than netns_reason_settings: $(tail -n 1 /tmp/test.out); $skips"
    # The rest of ./test.sh --all that the host's run does not stand for: a
    # window placed by sdl12-compat on the VNC screen, the package built
    # against this release's libraries, and the layout check, which runs
    # with clang-format 14 alone. The sanitizer suite runs on the host and
    # against sdl12-compat there (.ci/sdl12-compat.sh), fuzzing on the host.
    step "the checks of ./test.sh --all that depend on the release: layout, VNC view, package"
    scripts/deps.sh all
    for check in 40-format 55-vnc 60-package 65-package-install; do
        step "scripts/ci.d/$check.sh"
        status=0
        sh scripts/ci.d/$check.sh || status=$?
        case "$check $status" in
            *" 0") ;;
            # Skipped only where the release has no clang-format 14.
            "40-format 77")
                if apt-cache policy clang-format-14 | grep -q '^  Candidate: [^(]'; then
                    fail "the layout check was skipped though $release has clang-format-14"
                fi
                ;;
            *) fail "scripts/ci.d/$check.sh ended with status $status" ;;
        esac
    done
else
    step "the plain build and a short suite (the host runs the whole suite on $release)"
    scripts/deps.sh build run test
    build=build-test-plain
    cmake -S . -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/tmp/build.out 2>&1 &&
        cmake --build $build -j"$jobs" >>/tmp/build.out 2>&1 || { tail -n 60 /tmp/build.out >&2; fail "the build failed"; }
    # An end-to-end test for each package of the test role beyond GoogleTest:
    # the picture read back from the X server (libx11-dev), a key pressed
    # through XTest (libxtst-dev), OpenGL over Vulkan on lavapipe
    # (mesa-vulkan-drivers), a vanished client's packets dropped (nftables)
    # and examples/bounce.py drawing (python3). Each must name one test, so
    # that a renamed one fails here instead of dropping out (the name of a
    # parameterized test goes on after a space with its parameter).
    short=(
        'ServerTest\.ExposePresentsDrawing$'
        'Window/EndsCleanly\.WithStatusZero/Escape '
        'Lifecycle/Flood\.EscapeAnsweredWhileTheClientFloods/ZinkOverLavapipe_FullCanvasRectangles '
        'FaultTest\.VanishedPeerDroppedByKeepaliveAndTheNextClientServed$'
        'SendEndToEnd\.ExamplesDrawAgainstARealServer$'
    )
    for test in "${short[@]}"; do
        [ "$(cd $build && ctest -N -R "$test" | sed -n 's/^Total Tests: //p')" = 1 ] || fail "no single test matches $test"
    done
    (cd $build && ctest --output-on-failure --no-tests=error -j"$tests" -LE 'e2e|stress')
    (cd $build && ctest --output-on-failure --no-tests=error -j"$tests" -R "$(IFS='|'; echo "${short[*]}")")
    sh scripts/ci.d/45-time-limits.sh "$PWD/$build"
fi
step "passed"
STEPS

# The root's network namespace, held by a process that waits in it, with
# slirp4netns's interface (10.0.2.100, the gateway and name server beside it)
# and the loopback up.
unshare --net sleep infinity &
network=$!
# Until unshare has made the namespace, the process is in this machine's.
for i in $(seq 1 100); do
    [ "$(readlink /proc/$network/ns/net)" = "$(readlink /proc/$$/ns/net)" ] || break
    [ $i -lt 100 ] || fail "unshare made no network namespace within 10 s"
    sleep 0.1
done
slirp4netns --configure --mtu=65520 --disable-host-loopback $network tap0 >"$work.slirp.log" 2>&1 &
slirp=$!
for i in $(seq 1 100); do
    nsenter --target $network --net ip route 2>/dev/null | grep -q '^default' && break
    kill -0 $slirp 2>/dev/null || { cat "$work.slirp.log" >&2; fail "slirp4netns ended"; }
    [ $i -lt 100 ] || fail "slirp4netns did not set up the root's network within 10 s"
    sleep 0.1
done
step "entering the root"
# In the namespaces: /proc for the root's own PID namespace, the machine's
# /sys and /dev (with /dev/pts), a private /tmp, and the package cache. The
# environment is that of the terminal the README's reader types into, whose
# emulator sets TERM (most of them to xterm). No step depends on TERM: the
# steps pass with it unset, and the start-up tests set or unset it
# themselves, since SDL 1.2's fallback on the terminal (caca, through
# ncurses) behaves by it.
nsenter --target $network --net unshare --mount --pid --fork --kill-child --propagation private /bin/bash -euc '
    root=$1 cache=$2 release=$3 suite=$4
    # The root a mount point of its own, as schroot makes one, and PID 1
    # outside it, as a machine'"'"'s init is: a user inside finds the chroot
    # as on such a machine, and mount namespaces made inside can have their
    # propagation changed on /.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    mount --bind "$cache" "$root/var/cache/apt/archives"
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=xterm release="$release" suite="$suite" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash /root/ci-steps.sh || exit $?
' sh "$work" "$cache/apt-$release" "$release" "$suite" || fail "the steps in the fresh $release root failed (see above)"
step "fresh $release root passed"
