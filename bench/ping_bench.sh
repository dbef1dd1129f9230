#!/usr/bin/env bash
# Echo-request benchmark: the computer search of the installed-software task over a list of
# computers most of which never answer. bench/ping_bench (built from bench/ping_bench.cpp) makes
# a network namespace of its own and pings only loopback and addresses routed into loopback
# there, so nothing leaves the machine. The search asks every computer at once, so the whole
# list must cost about one time-out; K silent computers asked one after another are timed too,
# for comparison.
#
#   bench/ping_bench.sh [PROGRAM_FOLDER]
#
# Without PROGRAM_FOLDER the project is built into build/ (scripts/build.sh) and
# build/bench/ping_bench runs; with it, the ping_bench of the build that made that folder
# (PROGRAM_FOLDER/../bench/ping_bench, built when missing). Settings (environment):
#   BENCH_PING_SILENT=500       computers that never answer
#   BENCH_PING_ANSWERING=20     computers that answer (loopback addresses)
#   BENCH_PING_TIMEOUT=2000     time-out of an echo request in ms
#   BENCH_PING_SEQUENTIAL=3     silent computers asked one after another for the comparison
#   BENCH_PING_MAX_SECONDS      the limit of the search (default: 2.5 time-outs)
# Needs root (a network namespace). Exits 1 when the search misses its limit or lists the
# wrong computers, 2 when it cannot run.
set -euo pipefail

top="$(cd "$(dirname "$0")/.." && pwd)"
die() { echo "ping_bench: $*" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || die "needs root (it makes a network namespace of its own)"
command -v ip >/dev/null || die "needs ip (package iproute2)"

if [ $# -ge 1 ]; then
    build=$(cd "$1/.." && pwd)
    if [ ! -x "$build/bench/ping_bench" ] && [ -f "$build/CMakeCache.txt" ]; then
        cmake --build "$build" --target ping_bench >/dev/null
    fi
else
    "$top/scripts/build.sh" >/dev/null
    build="$top/build"
fi
bin="$build/bench/ping_bench"
[ -x "$bin" ] || die "no ping_bench in $build/bench"

timeout=${BENCH_PING_TIMEOUT:-2000}
args=(--silent "${BENCH_PING_SILENT:-500}" --answering "${BENCH_PING_ANSWERING:-20}"
      --timeout "$timeout" --sequential "${BENCH_PING_SEQUENTIAL:-3}")
if [ -n "${BENCH_PING_MAX_SECONDS:-}" ]; then
    args+=(--max-seconds "$BENCH_PING_MAX_SECONDS")
fi
QT_QPA_PLATFORM=offscreen exec "$bin" "${args[@]}"
