#!/bin/sh
# Builds movra and runs every test, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer: ./test.sh
set -e
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/deps.sh" build run test
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
# Builds dir with the build's progress: a line for each target built, and
# every warning and error; the line for each file compiled is left out.
build() {
    { cmake --build "$1" -j"$jobs" 2>&1; echo $? >"$1/build-status"; } |
        grep --line-buffered -v -E '^\[ *[0-9]+%\] (Building|Linking|Generating|Scanning|Automatic)' || true
    return "$(cat "$1/build-status")"
}
for variant in plain sanitize; do
    dir="$here/build-test-$variant"
    flag=OFF
    [ $variant = sanitize ] && flag=ON
    echo "== $variant build"
    cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVRA_SANITIZE=$flag >/dev/null
    build "$dir"
    (cd "$dir" && ctest --output-on-failure -j"$jobs")
done

# Further checks (fuzzing smoke runs, packaging), each a script of its own.
for step in "$here"/scripts/ci.d/*.sh; do
    [ -e "$step" ] || continue
    echo "== $(basename "$step")"
    sh "$step"
done
