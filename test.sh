#!/bin/sh
# Builds movra with its tests and runs them: ./test.sh [--all]
#   ./test.sh        the plain build and the whole suite, and the check that
#                    every test has a time limit;
#   ./test.sh --all  also the suite again under AddressSanitizer and
#                    UndefinedBehaviorSanitizer, and the further checks of
#                    scripts/ci.d/ (the layout, fuzzing, the VNC view, the
#                    package), as CI runs it on its host.
# Installs what is missing first: the build, run and test packages of
# deps.txt, and with --all those of its all role too. Where this user cannot
# make a private network namespace, the tests that need one (label netns)
# are left out, and what stands in the way is said. The last line is the
# verdict over every test and check: "N passed, N failed, N skipped", a test
# left out or a check that cannot run here (status 77, its reason on its
# own line and again above the verdict) counting as skipped.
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
# The end-to-end and stress tests each make a private network namespace, as
# root or in a user namespace of their own, as unshare(1) does here.
exclude=""
if ! netns=$(sh "$here/scripts/netns.sh"); then
    exclude="-LE netns"
    echo "test.sh: this user cannot make a private network namespace, so the end-to-end and"
    echo "  stress tests, which need one, are left out and counted as skipped. Found here:"
    echo "$netns" | sed 's/^/  /'
fi
passed=0
failed=0
skipped=0
failures=""
# What was skipped and why, a line each, said again above the verdict.
skips=""
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
    step "$variant build"
    cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVRA_SANITIZE=$flag >/dev/null
    build "$dir"
    step "$variant suite"
    if [ -n "$exclude" ]; then
        left=$(cd "$dir" && ctest -N -L netns | sed -n 's/^Total Tests: //p')
        echo "left out: $left tests that need a private network namespace"
        skipped=$((skipped + left))
        skips="$skips
skipped: $left tests of the $variant suite that need a private network namespace: $(echo "$netns" | head -n 1)"
    fi
    # ctest's summary gives the counts: "N% tests passed, F tests failed out
    # of T", T counting the tests it skipped (status 77) as passed, and a
    # line for each test that did not run, skipped or disabled, after "The
    # following tests did not run:".
    {
        status=0
        (cd "$dir" && ctest --output-on-failure -j"$tests" $exclude) 2>&1 || status=$?
        echo $status >"$dir/suite-status"
    } | tee "$dir/suite.log"
    counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests* failed out of \([0-9]*\)$/\1 \2/p' "$dir/suite.log")
    sed -n '/^The following tests did not run:$/,/^$/p' "$dir/suite.log" >"$work/not-run"
    byStatus=$(grep -c -E '\(Skipped\)$' "$work/not-run" || true)
    disabled=$(grep -c -E '\(Disabled\)$' "$work/not-run" || true)
    if [ -n "$counts" ]; then
        set -- $counts
        passed=$((passed + $2 - $1 - byStatus))
        failed=$((failed + $1))
        skipped=$((skipped + byStatus + disabled))
        # One line each: "skipped: NAME (the plain suite, Skipped)".
        lines=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(Skipped\|Disabled\))$/skipped: \1 (the '"$variant"' suite, \2)/p' "$work/not-run")
        [ -z "$lines" ] || skips="$skips
$lines"
    fi
    if [ "$(cat "$dir/suite-status")" -ne 0 ] || [ -z "$counts" ]; then
        [ -n "$counts" ] || failed=$((failed + 1))
        failures="$failures $variant-suite"
    fi
done

# Further checks, each a script of its own, passed (status 0), skipped
# (status 77, scripts/ci-common.sh's skip) or failed. The time limits guard
# every run of the suite; the rest need the all role's packages.
for step in "$here"/scripts/ci.d/*.sh; do
    [ -e "$step" ] || continue
    name=$(basename "$step")
    case $name in
        45-time-limits.sh) ;;
        *) [ $all = yes ] || continue ;;
    esac
    step "$name"
    {
        status=0
        sh "$step" 2>&1 || status=$?
        echo $status >"$work/status"
    } | tee "$work/check.log"
    case $(cat "$work/status") in
        0) passed=$((passed + 1)) ;;
        77)
            skipped=$((skipped + 1))
            skips="$skips
skipped: $name: $(sed -n 's/^[^ ]*: skipped: //p' "$work/check.log" | tail -n 1)"
            ;;
        *)
            failed=$((failed + 1))
            failures="$failures $name"
            ;;
    esac
done

step "verdict: each test of the suite and each check counts one"
[ -z "$skips" ] || echo "${skips#?}"
[ -z "$failures" ] || echo "failed:$failures"
echo "$passed passed, $failed failed, $skipped skipped"
[ -z "$failures" ]
