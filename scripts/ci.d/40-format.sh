#!/bin/sh
# Checks that every C++ source of the server, its tests, the benchmark, the
# tools, the fuzz targets and the support library keeps the layout that
# .clang-format describes: sh scripts/ci.d/40-format.sh. Lists each file
# that does not and fails. To apply the layout: clang-format-14 -i on the
# files named.
# The files are laid out with clang-format 14; other major versions place
# some constructs differently, so the check runs with 14 alone: clang-format-14
# (deps.txt's all role installs it where the release has it, as Debian 12
# does), or a clang-format of that version. Where there is none (Debian 13's
# is 19, and it has no 14), the check is skipped.
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/ci-common.sh"
layoutVersion=14
# The major version of the clang-format named $1, or "" where there is none.
major() {
    command -v "$1" >/dev/null 2>&1 || return 0
    "$1" --version | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p'
}
format=""
for candidate in clang-format-$layoutVersion clang-format; do
    if [ "$(major $candidate)" = $layoutVersion ]; then
        format=$candidate
        break
    fi
done
if [ -z "$format" ]; then
    other=$(major clang-format)
    skip "no clang-format $layoutVersion here${other:+ (clang-format is $other)}, and the layout is clang-format $layoutVersion's"
fi
cd "$here"
files=$(find src tools bench tests fuzz support -name '*.cpp' -o -name '*.h' | sort)
bad=""
for f in $files; do
    "$format" --dry-run -Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
    echo "not in the layout of .clang-format:$bad" >&2
    exit 1
fi
echo "$(echo "$files" | wc -l) files in the layout of .clang-format ($format, version $layoutVersion)"
