#!/bin/sh
# Builds movra with its tests and runs them: ./test.sh [--all]
#   ./test.sh        the plain build and the whole suite, and the check that
#                    every test has a time limit;
#   ./test.sh --all  also the suite again under AddressSanitizer and
#                    UndefinedBehaviorSanitizer, and the further checks of
#                    scripts/ci.d/ (the layout, fuzzing, the package), as
#                    CI runs it on its host.
# Installs what is missing first: the build, run and test packages of
# deps.txt, and with --all those of its all role too.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/scripts/ci-common.sh"
all=no
case ${1:-} in
    "") ;;
    --all) all=yes ;;
    *)
        echo "usage: ./test.sh [--all]" >&2
        exit 2
        ;;
esac
if [ $all = yes ]; then
    "$here/scripts/deps.sh" build run test all
else
    "$here/scripts/deps.sh" build run test
fi
# Builds dir with the build's progress: a line for each target built, and
# every warning and error; the line for each file compiled is left out.
build() {
    { cmake --build "$1" -j"$jobs" 2>&1; echo $? >"$1/build-status"; } |
        grep --line-buffered -v -E '^\[ *[0-9]+%\] (Building|Linking|Generating|Scanning|Automatic)' || true
    return "$(cat "$1/build-status")"
}
variants=plain
[ $all = yes ] && variants="plain sanitize"
for variant in $variants; do
    dir="$here/build-test-$variant"
    flag=OFF
    [ $variant = sanitize ] && flag=ON
    step "$variant build"
    cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVRA_SANITIZE=$flag >/dev/null
    build "$dir"
    step "$variant suite"
    (cd "$dir" && ctest --output-on-failure -j"$tests")
done

# Further checks, each a script of its own. The time limits guard every run
# of the suite; the rest need the all role's packages.
for step in "$here"/scripts/ci.d/*.sh; do
    [ -e "$step" ] || continue
    case $(basename "$step") in
        45-time-limits.sh) ;;
        *) [ $all = yes ] || continue ;;
    esac
    step "$(basename "$step")"
    sh "$step"
done
