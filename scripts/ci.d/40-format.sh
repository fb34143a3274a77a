#!/bin/sh
# Checks that every C++ source of the server, its tests, the benchmark, the
# tools, the fuzz targets and the support library keeps the layout that
# .clang-format describes: sh scripts/ci.d/40-format.sh. Lists each file
# that does not and fails. Needs clang-format (in deps.txt).
# To apply the layout: clang-format -i on the files named.
# The files are laid out with clang-format 14 (Debian 12's); other major
# versions place some constructs differently, so with one of them the check
# says so and passes.
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/ci-common.sh"
layoutVersion=14
if ! command -v clang-format >/dev/null 2>&1; then
    echo "clang-format not found: apt-get install clang-format" >&2
    exit 1
fi
version=$(clang-format --version | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p')
if [ "$version" != "$layoutVersion" ]; then
    echo "clang-format $version, not $layoutVersion: the layout is checked with $layoutVersion only"
    exit 0
fi
cd "$here"
files=$(find src tools bench tests fuzz support -name '*.cpp' -o -name '*.h' | sort)
bad=""
for f in $files; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
    echo "not in the layout of .clang-format:$bad" >&2
    exit 1
fi
echo "$(echo "$files" | wc -l) files in the layout of .clang-format"
