#!/usr/bin/env bash
# Analysis views benchmark: the report of all access rights per directory over 1,000,000
# Permissions rows (limit 10 s and 1 GiB of memory), the rights tree of a group over 100,000
# directories (limit 1 s, then "Expand all" and "Expand one level"), and the user details list
# of 100,000 users (limit 2 s), each until painted on the offscreen platform.
#
#   bench/views_bench.sh [PROGRAM_FOLDER]
#
# Without PROGRAM_FOLDER the project is built into build/ and build/bin's empty database and
# templates are used. Settings (environment): BENCH_VIEW_DIRS=100000 BENCH_VIEW_MEMBERS=10
# BENCH_VIEW_USERS=100000. Exits 1 when a limit is missed.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1:-}"
if [ -z "$folder" ]; then
    "$top/scripts/build.sh" >/dev/null
    folder="$top/build/bin"
fi
bench="$top/build/bench/views_bench"
[ -x "$bench" ] || cmake --build "$top/build" --target views_bench >/dev/null
QT_QPA_PLATFORM=offscreen "$bench" "$folder/NetworkInfo.mdb" "${BENCH_VIEW_DIRS:-100000}" \
    "${BENCH_VIEW_MEMBERS:-10}" "${BENCH_VIEW_USERS:-100000}"
