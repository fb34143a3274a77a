#!/bin/sh
# Runs each libFuzzer target for a short, bounded time from its seed corpus,
# the three at once: sh scripts/ci.d/50-fuzz.sh [seconds, default 20];
# MOVRA_FUZZ_BUILD names another build directory.
# Needs clang and its fuzzer runtime (clang, libclang-rt-dev in deps.txt);
# without them it says so and does nothing. Findings are left in the build
# directory as crash-* files, and the step fails.
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-20}
if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ not found: fuzzing skipped (apt-get install clang libclang-rt-dev)"
    exit 0
fi
dir=${MOVRA_FUZZ_BUILD:-"$here/build-test-fuzz"}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
CC=clang CXX=clang++ cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOVRA_FUZZ=ON -DMOVRA_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target framing_fuzz parser_fuzz arguments_fuzz >/dev/null
rm -f "$dir/fuzz"/crash-* "$dir/fuzz"/leak-* "$dir/fuzz"/timeout-*
for target in framing parser arguments; do
    # New inputs go to a scratch copy, so the committed seeds stay as they are.
    work="$dir/fuzz/corpus-$target"
    rm -rf "$work"
    mkdir -p "$work"
    cp "$here/fuzz/corpus/$target/"* "$work/"
    # The framing table's cases, written by the build (fuzz/framing_seeds.cpp).
    [ $target != framing ] || cp "$dir/fuzz/corpus-table/"* "$work/"
    echo "-- ${target}_fuzz for ${seconds}s"
    (cd "$dir/fuzz" && ./${target}_fuzz -max_total_time="$seconds" -max_len=16384 -timeout=10 \
        -print_final_stats=1 "$work" >"$dir/fuzz/$target.log" 2>&1) &
done
# A target that finds a fault ends early, with its finding in the build
# directory; the status of each run is not the verdict, its findings are.
wait
for target in framing parser arguments; do
    log="$dir/fuzz/$target.log"
    echo "-- ${target}_fuzz"
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units)' "$log" || true
done
for target in framing parser arguments; do
    log="$dir/fuzz/$target.log"
    unit=$(sed -n 's/.*Test unit written to \.\/\([^ ]*\).*/\1/p' "$log" | head -1)
    [ -n "$unit" ] || continue
    tail -n 40 "$log" >&2
    echo "${target}_fuzz found a fault; reproduce with: $dir/fuzz/${target}_fuzz $dir/fuzz/$unit" >&2
    exit 1
done
found=$(find "$dir/fuzz" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \) | head -1)
if [ -n "$found" ]; then
    echo "a fuzz target left a finding, $found: see $dir/fuzz/*.log" >&2
    exit 1
fi
