#!/bin/sh
# Builds the Debian package, checks that it names the libraries the programs
# need and holds the copyright file and the README in /usr/share/doc/movra/,
# that `cmake --install` lays out programs, manual pages and those, and, as
# root, installs the package and runs the installed movra once under a
# private Xvfb until a client has connected.
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build="$here/build-package"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMOVRA_TESTS=OFF >/dev/null
# What the package holds, and nothing else the tree builds.
cmake --build "$build" -j"$jobs" --target movra movra-send documents >/dev/null
rm -f "$build"/movra_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/movra_*.deb)
echo "built $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Each entry: the names one library's package has; Debian 13 renamed some in
# its 64-bit time_t transition (libstb0 is libstb0t64 there).
for names in libc6 libstdc++6 libsdl1.2debian libsdl-net1.2 libgl1 libstb0/libstb0t64; do
    found=no
    for lib in $(echo "$names" | tr / ' '); do
        case ", $depends," in
            *", $lib "*|*", $lib,"*) found=yes ;;
        esac
    done
    [ $found = yes ] || { echo "FAIL: the package does not depend on $names" >&2; exit 1; }
done

# Debian's copyright file, uncompressed and machine-readable, and the README
# compressed as Debian compresses documents.
contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for f in ./usr/share/doc/movra/copyright ./usr/share/doc/movra/README.md.gz; do
    echo "$contents" | grep -qx "$f" || { echo "FAIL: the package holds no $f" >&2; exit 1; }
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/movra/copyright | head -n 1 |
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    { echo "FAIL: the package's copyright file is not in Debian's machine-readable format" >&2; exit 1; }

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cmake --install "$build" --prefix "$staging/usr" >/dev/null
for f in bin/movra bin/movra-send share/man/man1/movra.1.gz share/man/man1/movra-send.1.gz \
    share/doc/movra/copyright share/doc/movra/README.md.gz; do
    [ -e "$staging/usr/$f" ] || { echo "FAIL: cmake --install did not install $f" >&2; exit 1; }
done
gzip -dc "$staging/usr/share/man/man1/movra-send.1.gz" | grep -q '^\.SH EXIT STATUS' ||
    { echo "FAIL: movra-send(1) has no EXIT STATUS section" >&2; exit 1; }
gzip -dc "$staging/usr/share/doc/movra/README.md.gz" | cmp -s - "$here/README.md" ||
    { echo "FAIL: the installed README is not the tree's" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped the install step: installing the package needs root"
    exit 0
fi

was_installed=no
dpkg-query -W -f='${Status}' movra 2>/dev/null | grep -q "install ok installed" && was_installed=yes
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
