#!/bin/bash
# Runs the end-to-end and stress suites of the plain and the sanitizer build
# again, with movra loaded against sdl12-compat (SDL 1.2's interface over
# SDL 2) instead of the installed SDL 1.2, and the VNC check, in which
# sdl12-compat centres the window: bash .ci/sdl12-compat.sh. The library is
# unpacked into the build tree, not installed, so the machine's SDL stays as
# it is; LD_LIBRARY_PATH makes the loader pick it.
# Expects ./test.sh --all to have built build-test-plain, build-test-sanitize
# and, through the VNC check's ./run.sh, build.
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/ci-common.sh"

. /etc/os-release
if [ "${VERSION_CODENAME:-}" != bookworm ]; then
    # From Debian 13 on, libsdl1.2-dev is sdl12-compat already: ./test.sh
    # has run against it.
    echo "sdl12-compat: not Debian 12, where the SDL 1.2 in use is already sdl12-compat; skipped"
    exit 0
fi

# SDL 2 itself is an ordinary install beside SDL 1.2; sdl12-compat is not,
# since its package replaces libsdl1.2debian.
installed libsdl2-2.0-0 ||
    apt_get install -y -q --no-install-recommends libsdl2-2.0-0 >/dev/null ||
    fail "could not install libsdl2-2.0-0"
unpacked="$here/build-sdl12-compat"
rm -rf "$unpacked"
mkdir -p "$unpacked"
# As root into a directory the _apt user cannot write: no sandbox, and no
# warning about it.
(cd "$unpacked" && apt_get -o APT::Sandbox::User=root download libsdl1.2-compat >/dev/null) ||
    fail "could not download libsdl1.2-compat"
dpkg -x "$unpacked"/libsdl1.2-compat_*.deb "$unpacked/root"
libdir=$(dirname "$(find "$unpacked/root" -name 'libSDL-1.2.so.0' | head -1)")
[ -e "$libdir/libSDL-1.2.so.0" ] || fail "libSDL-1.2.so.0 not found in the libsdl1.2-compat package"
echo "sdl12-compat $(dpkg-deb -f "$unpacked"/libsdl1.2-compat_*.deb Version) from $libdir"

for variant in plain sanitize; do
    dir="$here/build-test-$variant"
    [ -x "$dir/movra" ] || fail "$dir/movra not built: run ./test.sh --all first"
    # The loader must take SDL 1.2 from the unpacked package and SDL 2 under it,
    # or the run below would test the installed SDL 1.2 once more.
    loaded=$(LD_LIBRARY_PATH="$libdir" ldd "$dir/movra" | awk '$1 == "libSDL-1.2.so.0" { print $3 }')
    [ "$loaded" = "$libdir/libSDL-1.2.so.0" ] ||
        fail "$variant movra loads SDL 1.2 from '$loaded', not from $libdir"
    echo "== $variant build against sdl12-compat"
    (cd "$dir" && LD_LIBRARY_PATH="$libdir" ctest --output-on-failure -j"$tests" -L 'e2e|stress')
done

[ -x "$here/build/movra" ] || fail "$here/build/movra not built: run ./test.sh --all first"
loaded=$(LD_LIBRARY_PATH="$libdir" ldd "$here/build/movra" | awk '$1 == "libSDL-1.2.so.0" { print $3 }')
[ "$loaded" = "$libdir/libSDL-1.2.so.0" ] || fail "run.sh's movra loads SDL 1.2 from '$loaded', not from $libdir"
echo "== the VNC check against sdl12-compat"
LD_LIBRARY_PATH="$libdir" sh "$here/scripts/ci.d/55-vnc.sh"
