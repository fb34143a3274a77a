#!/bin/sh
# Builds movra in Release and benchmarks it against the rendering floor and
# the line-end yardstick under a private Xvfb, on llvmpipe with and without
# Mesa's threaded front end: ./scripts/bench.sh [RUNS [WORKLOAD...]]
# RUNS (default 9) runs per workload of the server, the floor and the
# yardstick, in turn; naming workloads (frame, small, rects, anim) runs only
# those and skips the memory and Escape checks.
# Run as root (or with user namespaces) to get a private network namespace;
# otherwise port 3124 must be free.
#   ./scripts/bench.sh channel [RUNS [WORKLOAD...]]
# instead measures the reader, the turn and the command set alone over
# loopback, beside a receiver that only receives and one that also finds
# line ends, first with a canvas that draws nothing, then with the real
# canvas code over OpenGL calls that do nothing (frame, small, rects, long):
# no X, any free port.
#   ./scripts/bench.sh latency [TRIALS [WIDTHxHEIGHT...]]
# measures only how soon a present shows (F to the window, after one pixel
# and after a full canvas) in a 512 x 512 window and the sizes given, which
# the full run does for 512 x 512 and 1024 x 1024.
#   ./scripts/bench.sh idle [SECONDS]
# measures only the server at rest (its wake-ups and CPU over SECONDS,
# default 10, with nobody connected and with a client that sends nothing, a
# connect served, Escape), which the full run does last.
#   ./scripts/bench.sh stream [RUNS]
# measures only the stream of 200 pixel frames sent from a core of its own
# to the server and its renderer on two cores, quiet and with a busy loop on
# each of the server's cores, beside the receive and line-end yardsticks on
# the server's cores, RUNS rounds (default 7); the full run does it with its
# RUNS after the workloads, with the round trips below.
#   ./scripts/bench.sh profile [RUNS]
# records perf of the server over that stream, quiet and busy, RUNS times
# each (default 1), and prints its CPU's shares and ns a pixel command by
# owner.
#   ./scripts/bench.sh roundtrips
# counts the X requests that wait for a reply per present over that stream,
# by caller, with a counter preloaded into the server.
# For these three, MOVRA_BENCH_BASELINE=SERVER names a server built from another
# tree, run beside this one (in the same rounds, for the stream).
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/ci-common.sh"
"$here/scripts/deps.sh"
dir="$here/build-bench"
cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ "${1:-}" = channel ]; then
    shift
    cmake --build "$dir" -j"$jobs" --target movra_channel movra_channel_gl >/dev/null
    "$dir/bench/movra_channel" "$@"
    echo
    exec "$dir/bench/movra_channel_gl" "$@"
fi
# movra_stream [OPTION...] SERVER [RUNS]: the stream's benchmark of this
# tree's server, and of the baseline where one is named.
stream() {
    if [ -n "${MOVRA_BENCH_BASELINE:-}" ]; then
        set -- --baseline "$MOVRA_BENCH_BASELINE" "$@"
    fi
    "$dir/bench/movra_stream" "$@"
}
case ${1:-} in
    stream | profile | roundtrips)
        cmake --build "$dir" -j"$jobs" --target movra movra_stream >/dev/null
        case $1 in
            profile) option=--profile ;;
            roundtrips) option=--round-trips ;;
            *) option="" ;;
        esac
        shift
        stream $option "$dir/movra" "$@"
        exit
        ;;
esac
if [ "${1:-}" = latency ]; then
    shift
    cmake --build "$dir" -j"$jobs" --target movra movra_latency >/dev/null
    exec "$dir/bench/movra_latency" "$dir/movra" "$@"
fi
if [ "${1:-}" = idle ]; then
    shift
    cmake --build "$dir" -j"$jobs" --target movra movra_idle >/dev/null
    exec "$dir/bench/movra_idle" "$dir/movra" "$@"
fi
cmake --build "$dir" -j"$jobs" --target movra movra_floor movra_bench movra_load movra_latency \
    movra_idle movra_stream >/dev/null
runs=${1:-9}
[ $# -gt 0 ] && shift
"$dir/bench/movra_bench" "$dir/movra" "$dir/bench/movra_floor" "$runs" "$@"
[ $# -gt 0 ] && exit 0
echo
stream "$dir/movra" "$runs"
echo
stream --round-trips "$dir/movra"
echo
"$dir/bench/movra_latency" "$dir/movra" 20 1024x1024
echo
exec "$dir/bench/movra_idle" "$dir/movra"
