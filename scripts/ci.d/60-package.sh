#!/bin/sh
# Builds the Debian package, checks that it names the libraries the programs
# need and holds the copyright file and its README in /usr/share/doc/movra/,
# a README that links only what the package holds and names none of the
# source tree's paths, and that `cmake --install` lays out programs, manual
# pages and those. Installing the package is 65-package-install.sh's.
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/ci-common.sh"
build="$here/build-package"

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
for names in libc6 libstdc++6 libsdl1.2debian libsdl-net1.2 libgl1 libx11-6 libstb0/libstb0t64; do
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
gzip -dc "$staging/usr/share/doc/movra/README.md.gz" | cmp -s - "$here/cmake/package-README.md" ||
    { echo "FAIL: the installed README is not cmake/package-README.md" >&2; exit 1; }

# Each relative link of the package's README is a file beside it in the
# package, as it is or compressed; and it names no path of the source tree.
readme=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/movra/README.md.gz | gzip -dc)
links=$(printf '%s\n' "$readme" | grep -o '](\([^)]*\))' | sed 's/^](//; s/)$//; s/#.*//' |
    grep -v -e '^[a-z][a-z]*:' -e '^$' || true)
[ -n "$links" ] || { echo "FAIL: the package's README links nothing, not even its copyright file" >&2; exit 1; }
for link in $links; do
    echo "$contents" | grep -qx -e "./usr/share/doc/movra/$link" -e "./usr/share/doc/movra/$link.gz" ||
        { echo "FAIL: the package's README links $link, which the package does not hold" >&2; exit 1; }
done
if printf '%s\n' "$readme" | grep -nE '(build|docs|examples|scripts|tools|man)/|run\.sh|test\.sh|deps\.txt' >&2; then
    echo "FAIL: the package's README names the source tree's paths (above), which the package does not hold" >&2
    exit 1
fi
echo "the package and cmake --install hold the programs, the manual pages, the copyright file and the package's README, which links only what the package holds"
