#!/usr/bin/env bash
# Runs Krelvan's benchmarks, one section after another; exits 1 when one misses its limit.
#   bench/run.sh [PROGRAM_FOLDER]   (without it each section measures a fresh build in build/)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
status=0

# ---- Scan: "-scan" against getfacl -R on a local tree; directories per second over SMB ----
echo "== Scan =="
"$here/scan_bench.sh" "$@" || status=1

# ---- Echo requests: the computer search of the installed-software task, most computers silent ----
echo "== Echo requests =="
"$here/ping_bench.sh" "$@" || status=1

# ---- Report: "-report" over a million rows, and with the users of each member included ----
echo "== Report =="
"$here/report_bench.sh" "$@" || status=1

# ---- Analysis views: report of all directories, rights tree, user list ----
echo "== Analysis views =="
"$here/views_bench.sh" "$@" || status=1

exit "$status"
