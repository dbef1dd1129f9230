#!/usr/bin/env bash
# Report benchmark: "-report" over a large generated database, wall time and peak memory.
#  1. "-report" of every stored entry: BENCH_REPORT_DIRS directories with BENCH_REPORT_MEMBERS
#     entries each (1,000,000 rows by default);
#  2. "-report -UsersIncluded" of one tenth of them (100,000 rows), where every member group is
#     expanded to its users (about 1,000,000 report rows).
# The rows lie on a network share (\\srv\data) of a domain DOM. The database holds
# BENCH_REPORT_USERS users and BENCH_REPORT_GROUPS groups; each user belongs to "Users" and to one
# group, and every tenth group holds the next one as a member group. Every directory's last
# entry is Everyone's in one directory of two and Authenticated Users' in one of four, which the
# report lists without users.
#
#   bench/report_bench.sh [PROGRAM_FOLDER]
#
# Without PROGRAM_FOLDER the project is built into build/ (scripts/build.sh) and build/bin is
# measured; the program folder is copied, never run in place. Settings (environment):
#   BENCH_REPORT_DIRS=100000  BENCH_REPORT_MEMBERS=10  BENCH_REPORT_USERS=20000
#   BENCH_REPORT_GROUPS=2000
#   BENCH_REPORT_MAX_SECONDS=10   BENCH_REPORT_MAX_MB=500   the limits of each run
#   BENCH_WORK=/tmp           where the scratch folder is made
# Prints rows, report size, wall time and peak memory of each run; exits 1 when a run fails or
# misses a limit.
set -euo pipefail

top="$(cd "$(dirname "$0")/.." && pwd)"
dirs=${BENCH_REPORT_DIRS:-100000}
members=${BENCH_REPORT_MEMBERS:-10}
users=${BENCH_REPORT_USERS:-20000}
groups=${BENCH_REPORT_GROUPS:-2000}
max_seconds=${BENCH_REPORT_MAX_SECONDS:-10}
max_mb=${BENCH_REPORT_MAX_MB:-500}

die() { echo "report_bench: $*" >&2; exit 2; }
for tool in sqlite3 awk /usr/bin/time; do
    command -v "$tool" >/dev/null || die "$tool is needed"
done
[ "$dirs" -ge 10 ] || die "BENCH_REPORT_DIRS must be at least 10"

if [ $# -ge 1 ]; then
    bin="$(cd "$1" && pwd)"
else
    "$top/scripts/build.sh" >/dev/null
    bin="$top/build/bin"
fi
[ -x "$bin/krelvan" ] || die "no krelvan in $bin"

work="$(mktemp -d "${BENCH_WORK:-/tmp}/report_bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp -r "$bin" "$work/program"
db="$work/program/NetworkInfo.mdb"

# The rows, written by SQLite itself; the indexes of the schema are made afterwards, as an
# existing database gets them from the structure check.
schema="$top/resources/schema.sql"
echo "generating $((dirs * members)) permission rows, $users users, $groups groups..."
sqlite3 "$db" >/dev/null <<SQL
$(sed -n 's/^CREATE INDEX IF NOT EXISTS \([A-Za-z_]*\) .*/DROP INDEX IF EXISTS \1;/p' "$schema")
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $users)
INSERT INTO Users SELECT 'user' || i, 'DOM\\user' || i, 'False', 'False', '01/01/1000',
    'Description of user ' || i, 'User Number ' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $users)
INSERT INTO UserGroup SELECT 'DOM\\user' || i, 'Users' FROM n
    UNION ALL SELECT 'DOM\\user' || i, 'DOM\\group' || (i % $groups) FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $groups)
INSERT INTO Groups SELECT 'DOM\\group' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $groups)
INSERT INTO GroupRelations SELECT 'DOM\\group' || i, 'DOM\\group' || ((i + 1) % $groups)
    FROM n WHERE i % 10 = 0;
WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM d WHERE i + 1 < $dirs),
     m(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM m WHERE j + 1 < $members)
INSERT INTO Permissions
    SELECT '\\\\srv\\data\\part' || (i * 10 / $dirs) || '\\d' || (i / 1000) || '\\dir' || i,
           CASE WHEN j < $members - 2 THEN 'DOM\\group' || ((i * 8 + j) % $groups)
                WHEN j = $members - 1 AND i % 2 = 0 THEN 'Everyone'
                WHEN j = $members - 1 AND i % 4 = 1 THEN 'NT AUTHORITY\\Authenticated Users'
                ELSE 'DOM\\user' || ((i * 2 + j) % $users) END,
           CASE (i + j) % 4 WHEN 0 THEN 'Read&Execute' WHEN 1 THEN 'Modify'
                WHEN 2 THEN 'List' ELSE 'Full' END,
           '0', '0'
    FROM d, m;
COMMIT;
$(grep '^CREATE INDEX' "$schema")
PRAGMA wal_checkpoint(TRUNCATE);
SQL

status=0
# measure NAME ARGS...: runs the report twice (the first warms the file cache), times the second.
measure() {
    local name="$1"
    shift
    local out="$work/$name.html"
    (cd "$work/program" && env -u DISPLAY -u WAYLAND_DISPLAY ./krelvan "$@" -Output "$out") ||
        { echo "$name: the report failed" >&2; status=1; return; }
    rm -f "$out"
    if ! (cd "$work/program" && env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/time -v -o "$work/time.txt" \
        ./krelvan "$@" -Output "$out"); then
        echo "$name: the report failed" >&2
        status=1
        return
    fi
    local wall kb rows bytes
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (k = 1; k <= n; k++) s = s * 60 + p[k]; print s }' \
        "$work/time.txt")
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    rows=$(grep -o '<tr>' "$out" | wc -l)
    bytes=$(stat -c %s "$out")
    printf '%-22s %9d report rows  %7.1f MB  %6.2f s  peak %6.1f MB\n' "$name" "$rows" \
        "$(awk -v b="$bytes" 'BEGIN {print b / 1048576}')" "$wall" \
        "$(awk -v k="$kb" 'BEGIN {print k / 1024}')"
    if awk -v w="$wall" -v m="$max_seconds" 'BEGIN {exit !(w > m)}'; then
        echo "$name: slower than $max_seconds s" >&2
        status=1
    fi
    if awk -v k="$kb" -v m="$max_mb" 'BEGIN {exit !(k / 1024 > m)}'; then
        echo "$name: more than $max_mb MB" >&2
        status=1
    fi
}

measure "report" -report -Dir '\\srv\data'
measure "report-users-included" -report -Dir '\\srv\data\part0' -UsersIncluded
exit "$status"
