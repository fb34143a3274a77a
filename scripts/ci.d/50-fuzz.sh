#!/bin/sh
# Runs each libFuzzer target for a short, bounded time from its seed corpus,
# the three at once: sh scripts/ci.d/50-fuzz.sh [seconds, default 20];
# MOVRA_FUZZ_BUILD names another build directory. With MOVRA_FUZZ_PREBUILT=yes
# the targets already in its fuzz/ run as they are, unbuilt, as the check's
# own test (tests/fuzz_check_test.sh) runs it on stand-ins.
# Needs clang and its fuzzer runtime (clang, libclang-rt-dev in deps.txt);
# without clang it is skipped, and says so. Fails on a finding (left in the
# build directory as a crash-*, leak-*, timeout-* or oom-* file, with the
# command that reproduces it), on a target that ends with a status other
# than 0, and on one whose log does not end its run with a DONE line of at
# least minimumUnits executed inputs (one that could not start, or ran next
# to nothing).
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/ci-common.sh"
seconds=${1:-20}
# Inputs each target must have run: far below what the slowest of them
# (framing_fuzz, some thousands a second on one core) runs in the shortest
# run, far above what a target that stopped at once has run (its seeds).
minimumUnits=1000
targets="framing parser arguments"
dir=${MOVRA_FUZZ_BUILD:-"$here/build-test-fuzz"}
if [ "${MOVRA_FUZZ_PREBUILT:-}" != yes ]; then
    if ! command -v clang++ >/dev/null 2>&1; then
        skip "no clang++ here to build the fuzz targets with (apt-get install clang libclang-rt-dev)"
    fi
    CC=clang CXX=clang++ cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DMOVRA_FUZZ=ON -DMOVRA_TESTS=OFF >/dev/null
    cmake --build "$dir" -j"$jobs" --target framing_fuzz parser_fuzz arguments_fuzz >/dev/null
fi
rm -f "$dir/fuzz"/crash-* "$dir/fuzz"/leak-* "$dir/fuzz"/timeout-* "$dir/fuzz"/oom-*
for target in $targets; do
    # New inputs go to a scratch copy, so the committed seeds stay as they are.
    work="$dir/fuzz/corpus-$target"
    rm -rf "$work"
    mkdir -p "$work"
    cp "$here/fuzz/corpus/$target/"* "$work/"
    # The framing table's cases, written by the build (fuzz/framing_seeds.cpp).
    [ $target != framing ] || cp "$dir/fuzz/corpus-table/"* "$work/"
    echo "-- ${target}_fuzz for ${seconds}s"
    (cd "$dir/fuzz" && exec ./${target}_fuzz -max_total_time="$seconds" -max_len=16384 -timeout=10 \
        -print_final_stats=1 "$work" >"$dir/fuzz/$target.log" 2>&1) &
    eval "pid_$target=$!"
done

failed=""
for target in $targets; do
    log="$dir/fuzz/$target.log"
    status=0
    eval "wait \$pid_$target" || status=$?
    echo "-- ${target}_fuzz: status $status"
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units)' "$log" || true
    unit=$(sed -n 's/.*Test unit written to \.\/\([^ ]*\).*/\1/p' "$log" | head -1)
    if [ -n "$unit" ]; then
        tail -n 40 "$log" >&2
        echo "${target}_fuzz found a fault; reproduce with: $dir/fuzz/${target}_fuzz $dir/fuzz/$unit" >&2
        failed="$failed $target"
        continue
    fi
    # libFuzzer's line for a run that ended as asked, before its final
    # statistics: "#N DONE ...", N being the inputs executed.
    units=$(sed -n 's/^#\([0-9][0-9]*\)[[:space:]][[:space:]]*DONE .*/\1/p' "$log" | tail -1)
    if [ $status -ne 0 ] || [ -z "$units" ] || [ "$units" -lt $minimumUnits ]; then
        ran="${units:-no DONE line, no} inputs run"
        tail -n 20 "$log" >&2
        echo "${target}_fuzz failed without a finding: status $status, $ran (at least $minimumUnits wanted); see $log" >&2
        failed="$failed $target"
    fi
done
found=$(find "$dir/fuzz" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | head -1)
if [ -n "$found" ]; then
    echo "a fuzz target left a finding, $found: see $dir/fuzz/*.log" >&2
    exit 1
fi
[ -z "$failed" ] || fail "fuzz targets failed:$failed"
