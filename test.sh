#!/bin/sh
# Builds movra with its tests and runs them: ./test.sh [--all]
#   ./test.sh        the plain build and the whole suite, and the check that
#                    every test has a time limit;
#   ./test.sh --all  also the suite again under AddressSanitizer and
#                    UndefinedBehaviorSanitizer, and the further checks of
#                    scripts/ci.d/ (the layout, fuzzing, the package), as
#                    CI runs it on its host.
# Installs what is missing first: the build, run and test packages of
# deps.txt, and with --all those of its all role too. Where this user cannot
# make a private network namespace, the tests that need one (label netns)
# are left out, and that is said once. The last line is the verdict over
# every test and check run: "N passed, N failed".
set -e
here=$(cd "$(dirname "$0")" && pwd)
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
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
# Tests run two to a core: most of them wait (for an X server, a client, a
# timer) far longer than they compute.
tests=$((jobs * 2))
# The end-to-end and stress tests each make a private network namespace, as
# root or in a user namespace of their own, as unshare(1) does here.
exclude=""
if ! unshare -n true 2>/dev/null && ! unshare -U -n true 2>/dev/null; then
    exclude="-LE netns"
    echo "test.sh: this user cannot make a private network namespace (not as root, and no"
    echo "  user namespace either), so the end-to-end and stress tests, which need one, are"
    echo "  left out. To run them, run ./test.sh as root, or allow unprivileged user"
    echo "  namespaces: sysctl user.max_user_namespaces above 0 and, on Debian's kernels,"
    echo "  kernel.unprivileged_userns_clone=1 (a container may refuse them all the same)."
fi
passed=0
failed=0
failures=""
# Builds dir with the build's progress: a line for each target built, and
# every warning and error; the line for each file compiled is left out.
build() {
    # set -e would end the group at a failure before its status is written.
    { status=0; cmake --build "$1" -j"$jobs" 2>&1 || status=$?; echo $status >"$1/build-status"; } |
        grep --line-buffered -v -E '^\[ *[0-9]+%\] (Building|Linking|Generating|Scanning|Automatic)' || true
    return "$(cat "$1/build-status")"
}
variants=plain
[ $all = yes ] && variants="plain sanitize"
for variant in $variants; do
    dir="$here/build-test-$variant"
    flag=OFF
    [ $variant = sanitize ] && flag=ON
    echo "== $variant build ($(date -u +%T))"
    cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVRA_SANITIZE=$flag >/dev/null
    build "$dir"
    echo "== $variant suite ($(date -u +%T))"
    if [ -n "$exclude" ]; then
        echo "left out: $(cd "$dir" && ctest -N -L netns | sed -n 's/^Total Tests: //p') tests that need a private network namespace"
    fi
    # ctest's summary gives the counts: "N% tests passed, F tests failed out of T".
    {
        status=0
        (cd "$dir" && ctest --output-on-failure -j"$tests" $exclude) 2>&1 || status=$?
        echo $status >"$dir/suite-status"
    } | tee "$dir/suite.log"
    counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests* failed out of \([0-9]*\)$/\1 \2/p' "$dir/suite.log")
    if [ -n "$counts" ]; then
        set -- $counts
        passed=$((passed + $2 - $1))
        failed=$((failed + $1))
    fi
    if [ "$(cat "$dir/suite-status")" -ne 0 ] || [ -z "$counts" ]; then
        [ -n "$counts" ] || failed=$((failed + 1))
        failures="$failures $variant-suite"
    fi
done

# Further checks, each a script of its own. The time limits guard every run
# of the suite; the rest need the all role's packages.
for step in "$here"/scripts/ci.d/*.sh; do
    [ -e "$step" ] || continue
    case $(basename "$step") in
        45-time-limits.sh) ;;
        *) [ $all = yes ] || continue ;;
    esac
    echo "== $(basename "$step") ($(date -u +%T))"
    if sh "$step"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        failures="$failures $(basename "$step")"
    fi
done

echo "== verdict ($(date -u +%T)): each test of the suite and each check counts one"
[ -z "$failures" ] || echo "failed:$failures"
echo "$passed passed, $failed failed"
[ -z "$failures" ]
