#!/usr/bin/env bash
# Scan benchmark. Two measurements, each warm (every command runs once before it is timed):
#  1. local: the directories-only "-scan" of a generated tree of directories that carry a few
#     POSIX ACL entries each, against `getfacl -R` over the same tree and against the floor
#     (bench/scan_floor.cpp: a walk that opens each directory from its parent's descriptor and
#     reads both access-list attributes, plus a one-transaction insert of the scan's rows), in
#     the same run; the scan may take at most BENCH_MAX_RATIO times as long as getfacl and
#     BENCH_MAX_FLOOR_RATIO times as long as the floor;
#  2. SMB: the same scan of a generated share on the test Samba server on loopback
#     (tests/samba/fixture.sh), with every SID named by the server; it must read at least
#     BENCH_MIN_SMB_RATE directories per second (directories stored / wall time of the scan).
#     Shown beside it: the same program without its reader processes (one directory at a
#     time) and smbclient's recursive listing of the tree; then all three again with a delay
#     each way between the clients and the server for every delay of BENCH_SMB_DELAY: tc netem
#     on the namespace's loopback when the kernel has netem, else through bench/delay_proxy.cpp
#     (clients in a network namespace of their own whose 127.0.0.2:445 is the proxy, which
#     holds every chunk for the delay and passes it on to the server). The delayed rounds run
#     without a warm-up round (the server's caches are warm from the loopback rounds).
#
#   bench/scan_bench.sh [PROGRAM_FOLDER]
#
# Without PROGRAM_FOLDER the project is built into build/ (scripts/build.sh) and build/bin is
# measured; the program folder is copied, never run in place. Settings (environment):
#   BENCH_DIRS=100000      directories of the local tree (the root not counted)
#   BENCH_SMB_DIRS=3000    directories of the share's tree
#   BENCH_ROUNDS=5         timed rounds; the median of each time counts
#   BENCH_SMB=1            0 skips the SMB part (it needs root, unshare/nsenter and samba)
#   BENCH_SMB_DELAY=1ms    delays each way, one measurement per delay ("0.25ms 1ms"; empty: none)
#   BENCH_SMB_DELAY_ROUNDS=3   timed rounds with a delay
#   BENCH_MAX_RATIO=3      BENCH_MAX_FLOOR_RATIO=1.5    BENCH_MIN_SMB_RATE=400   the limits
#                          (the SMB rate limit holds on loopback without delay)
#   DELAY_PROXY=<path>     the delaying forwarder (default: delay_proxy of the build)
#   SCAN_FLOOR=<path>      the floor program (default: scan_floor of the build, built when missing)
#   BENCH_WORK=/tmp        where the scratch folder is made (its file system must take ACLs)
# Prints both times, the ratio and the SMB rate; exits 1 when a limit is missed or a scan fails.
set -euo pipefail

top="$(cd "$(dirname "$0")/.." && pwd)"
dirs=${BENCH_DIRS:-100000}
smb_dirs=${BENCH_SMB_DIRS:-3000}
rounds=${BENCH_ROUNDS:-5}
max_ratio=${BENCH_MAX_RATIO:-3}
max_floor_ratio=${BENCH_MAX_FLOOR_RATIO:-1.5}
min_rate=${BENCH_MIN_SMB_RATE:-400}
fixture="$top/tests/samba/fixture.sh"

die() { echo "scan_bench: $*" >&2; exit 2; }
if [ "$dirs" -lt 1 ] || [ "$smb_dirs" -lt 1 ] || [ "$rounds" -lt 1 ]; then
    die "BENCH_DIRS, BENCH_SMB_DIRS and BENCH_ROUNDS must be at least 1"
fi
for tool in getfacl setfacl sqlite3 awk; do
    command -v "$tool" >/dev/null || die "needs $tool (packages acl, sqlite3)"
done

if [ $# -ge 1 ]; then
    program=$(cd "$1" && pwd)
else
    "$top/scripts/build.sh" >/dev/null
    program="$top/build/bin"
fi
[ -x "$program/krelvan" ] || die "no krelvan in $program"
floor=${SCAN_FLOOR:-$top/build/bench/scan_floor}
proxy=${DELAY_PROXY:-$top/build/bench/delay_proxy}
for target in "$floor" "$proxy"; do
    if [ ! -x "$target" ]; then
        [ -d "$top/build" ] || "$top/scripts/build.sh" >/dev/null
        cmake --build "$top/build" --target "$(basename "$target")" >/dev/null
    fi
    [ -x "$target" ] || die "no program $target"
done

work=$(mktemp -d "${BENCH_WORK:-/tmp}/krelvan-bench.XXXXXX")
fx=""
proxy_pid=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; fi
    if [ -n "$fx" ]; then "$fixture" down "$fx" >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# make_tree DIR COUNT: COUNT directories below DIR, in two levels (up to 100 on the first).
make_tree() {
    local dir=$1 count=$2 firsts i each extra n
    firsts=$(( count < 100 ? count : 100 ))
    each=$(( (count - firsts) / firsts ))
    extra=$(( (count - firsts) % firsts ))
    mkdir -p "$dir"
    for (( i = 0; i < firsts; i++ )); do
        mkdir "$dir/t$i"
        n=$(( each + (i < extra ? 1 : 0) ))
        if [ "$n" -gt 0 ]; then (cd "$dir/t$i" && mkdir $(seq -f 'd%g' 0 $(( n - 1 )))); fi
    done
}

# program_folder DIR ROOT: a copy of the program whose settings scan ROOT, directories only.
program_folder() {
    mkdir -p "$1"
    cp -a "$program/." "$1/"
    rm -f "$1/Krelvan.ini" "$1/EventLog.txt" "$1/ScanLog.log"
    printf '%s\r\n' '[Options]' 'ScanUsers=0' 'ScanDirectories=1' 'ScanPrograms=0' \
        'AllSubdirectories=1' 'SubdirectoryCount=100' 'OverwriteData=1' \
        '[Directories]' 'DirectoryCount=1' "Directory1=$2" > "$1/Krelvan.ini"
}

# Seconds since the epoch with microseconds.
now() { echo "${EPOCHREALTIME/,/.}"; }

# timed VAR CMD...: runs CMD, stores its wall time in seconds in VAR; a failure ends the bench.
timed() {
    local var=$1 t0 t1
    shift
    t0=$(now)
    if ! "$@"; then
        echo "scan_bench: failed: $*" >&2
        exit 1
    fi
    t1=$(now)
    printf -v "$var" '%s' "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# check_scan FOLDER DIRS: the scan ended well and stored every directory (DIRS and the root).
check_scan() {
    local stored
    grep -q 'Directories scanned successfully\.' "$1/ScanLog.log" ||
        { echo "scan_bench: the scan in $1 did not end well:" >&2; tail -n 5 "$1/ScanLog.log" >&2; exit 1; }
    stored=$(sqlite3 "$1/NetworkInfo.mdb" 'SELECT count(DISTINCT Path) FROM Permissions')
    [ "$stored" -eq $(( $2 + 1 )) ] ||
        { echo "scan_bench: $stored directories stored in $1, $(( $2 + 1 )) expected" >&2; exit 1; }
}

status=0

# ---- 1. Local tree: "-scan" against getfacl -R ----
tree="$work/tree"
make_tree "$tree" "$dirs"
# A named user and group (daemon, adm) in the access list and in the default list: ten entries
# per directory, every one with a name (an id without one would slow getfacl's look-ups down).
setfacl -R -m u:1:rwx,g:4:r-x,d:u:1:rwx,d:g:4:r-x "$tree"
sync # the new tree on disk, so that its write-back does not run during the measurement
program_folder "$work/local" "$tree"

# run_logged LOG CMD...: runs CMD with its output in LOG; shows the end of LOG when CMD fails.
run_logged() {
    local log=$1
    shift
    "$@" >>"$log" 2>&1 || { local rc=$?; tail -n 20 "$log" >&2; return "$rc"; }
}

scan_local() { run_logged "$work/local.log" env QT_QPA_PLATFORM=offscreen "$work/local/krelvan" -scan; }
getfacl_tree() { getfacl -R "$tree" >/dev/null 2>&1; }

# floor_local: the floor's walk, and its replacement of the rows of a database that holds what the
# scan found before (as the scan's own database does when it starts); its total time is the
# measured time (the copies of the databases are not timed).
floor_local() {
    cp "$work/local/NetworkInfo.mdb" "$work/floor.mdb"
    cp "$work/local/NetworkInfo.mdb" "$work/floor-rows.mdb"
    floor_out=$("$floor" "$tree" "$work/floor-rows.mdb" "$work/floor.mdb") || return 1
    rm -f "$work/floor.mdb" "$work/floor.mdb-wal" "$work/floor.mdb-shm" "$work/floor-rows.mdb"
}

getfacl_tree
scan_local
floor_local
getfacl_times=()
scan_times=()
floor_times=()
for (( r = 0; r < rounds; r++ )); do
    timed t getfacl_tree
    getfacl_times+=("$t")
    timed t scan_local
    scan_times+=("$t")
    floor_local || { echo "scan_bench: the floor failed" >&2; exit 1; }
    floor_times+=("$(awk '{ print $6 }' <<<"$floor_out")")
done
check_scan "$work/local" "$dirs"
g=$(median "${getfacl_times[@]}")
s=$(median "${scan_times[@]}")
f=$(median "${floor_times[@]}")
ratio=$(awk -v s="$s" -v g="$g" 'BEGIN { printf "%.2f", s / g }')
floor_ratio=$(awk -v s="$s" -v f="$f" 'BEGIN { printf "%.2f", s / f }')
rows=$(sqlite3 "$work/local/NetworkInfo.mdb" 'SELECT count(*) FROM Permissions')
echo "Local tree: $dirs directories below the root, $rows access entries stored"
echo "  getfacl -R:     $g s   (rounds: ${getfacl_times[*]})"
echo "  floor:          $f s   (rounds: ${floor_times[*]}; last: $floor_out)"
echo "  krelvan -scan:  $s s   (rounds: ${scan_times[*]})"
echo "  ratio to getfacl: $ratio   (limit $max_ratio)"
echo "  ratio to floor:   $floor_ratio   (limit $max_floor_ratio)"
if awk -v r="$ratio" -v m="$max_ratio" 'BEGIN { exit !(r > m) }'; then
    echo "  LIMIT MISSED: the scan takes more than $max_ratio times as long as getfacl -R"
    status=1
fi
if awk -v r="$floor_ratio" -v m="$max_floor_ratio" 'BEGIN { exit !(r > m) }'; then
    echo "  LIMIT MISSED: the scan takes more than $max_floor_ratio times as long as the floor"
    status=1
fi

# ---- 2. SMB on loopback: directories per second with names resolved ----
if [ "${BENCH_SMB:-1}" = 0 ]; then
    echo "SMB: skipped (BENCH_SMB=0)"
elif [ "$(id -u)" -ne 0 ] || ! command -v smbd >/dev/null || ! command -v nsenter >/dev/null; then
    echo "SMB: skipped (needs root, nsenter and samba for the test server)"
else
    fx=$("$fixture" up $$)
    share="$fx/share/data/Bench"
    make_tree "$share" "$smb_dirs"
    # Users and groups of the test domain (krbob, kropps, krdev) and an id without a name.
    chown -R 20001:20100 "$share"
    setfacl -R -m u:20003:rwx,g:20103:r-x,u:54321:r-x,d:u:20003:rwx,d:g:20102:r-x "$share"
    sync
    program_folder "$work/smb" '\\127.0.0.2\data\Bench'

    # The same program without its reader processes reads one directory at a time.
    mkdir -p "$work/smb-serial"
    cp -a "$work/smb/." "$work/smb-serial/"
    rm -f "$work/smb-serial/krelvan-smbread"

    # Where the clients run: the server's namespaces, or the delaying proxy's network.
    inside=("$fixture" exec "$fx")
    # scan_smb FOLDER: "-scan" of the program in FOLDER inside the server's namespaces.
    scan_smb() {
        run_logged "$work/smb.log" "${inside[@]}" env KRELVAN_AUTH_FILE="$fx/auth.txt" \
            QT_QPA_PLATFORM=offscreen "$1/krelvan" -scan
    }
    # smbclient's own recursive listing of the same tree (no access lists), for comparison.
    list_smb() {
        run_logged "$work/smb.log" "${inside[@]}" smbclient //127.0.0.2/data \
            -A "$fx/auth.txt" -c 'recurse; ls Bench\*' >/dev/null
    }

    # measure_smb LABEL ROUNDS WARM: the median times of both scans and of smbclient (in
    # list_time), with the rate; WARM=1 runs each once first.
    measure_smb() {
        local label=$1 n=$2 times_pool=() times_serial=() times_list=() p q l rate
        if [ "$3" = 1 ]; then
            scan_smb "$work/smb"
            scan_smb "$work/smb-serial"
            list_smb
        fi
        for (( r = 0; r < n; r++ )); do
            timed t scan_smb "$work/smb"
            times_pool+=("$t")
            timed t scan_smb "$work/smb-serial"
            times_serial+=("$t")
            timed t list_smb
            times_list+=("$t")
        done
        check_scan "$work/smb" "$smb_dirs"
        check_scan "$work/smb-serial" "$smb_dirs"
        p=$(median "${times_pool[@]}")
        q=$(median "${times_serial[@]}")
        l=$(median "${times_list[@]}")
        rate=$(awk -v n=$(( smb_dirs + 1 )) -v t="$p" 'BEGIN { printf "%.0f", n / t }')
        echo "SMB share, $label: $(( smb_dirs + 1 )) directories, every member named"
        echo "  krelvan -scan:                 $p s   (rounds: ${times_pool[*]})"
        echo "  krelvan -scan, one at a time:  $q s   (rounds: ${times_serial[*]})"
        echo "  smbclient recursive listing:   $l s   (rounds: ${times_list[*]})"
        echo "  rate: $rate directories per second (limit $min_rate without delay); to smbclient:" \
            "$(awk -v p="$p" -v l="$l" 'BEGIN { printf "%.2f", p / l }');" \
            "readers gain: $(awk -v p="$p" -v q="$q" 'BEGIN { printf "%.2f", q / p }')x"
        list_time=$l
        rate_smb=$rate
    }

    # same_rows DB...: every database holds the rows of the scan one at a time, in its order.
    same_rows() {
        local want db
        want=$(sqlite3 "$work/smb-serial/NetworkInfo.mdb" 'SELECT * FROM Permissions ORDER BY rowid' | md5sum)
        for db in "$@"; do
            [ "$(sqlite3 "$db" 'SELECT * FROM Permissions ORDER BY rowid' | md5sum)" = "$want" ] ||
                { echo "scan_bench: $db holds other rows than the scan one at a time" >&2; exit 1; }
        done
    }

    measure_smb "loopback" "$rounds" 1
    if [ "$rate_smb" -lt "$min_rate" ]; then
        echo "  LIMIT MISSED: fewer than $min_rate directories per second over SMB"
        status=1
    fi
    direct_list=$list_time
    unnamed=$(sqlite3 "$work/smb/NetworkInfo.mdb" \
        "SELECT count(*) FROM Permissions WHERE Member LIKE 'S-1-%'")
    [ "$unnamed" -eq 0 ] || { echo "scan_bench: $unnamed entries kept a SID as member" >&2; exit 1; }
    # Both programs stored the same rows in the same order.
    same_rows "$work/smb/NetworkInfo.mdb"
    cp "$work/smb/NetworkInfo.mdb" "$work/smb-loopback.mdb"

    # The same with a delay each way: tc netem on the namespace's loopback when the kernel has
    # it, else the delaying proxy.
    delay_rounds=${BENCH_SMB_DELAY_ROUNDS:-3}
    for delay in ${BENCH_SMB_DELAY-1ms}; do
        if "$fixture" exec "$fx" tc qdisc add dev lo root netem delay "$delay" 2>/dev/null; then
            measure_smb "loopback with $delay delay each way (tc netem)" "$delay_rounds" 0
            "$fixture" exec "$fx" tc qdisc del dev lo root 2>/dev/null || true
        else
            rm -f "$work/proxy.ready"
            "$fixture" exec "$fx" "$proxy" --own-network --ready "$work/proxy.ready" \
                127.0.0.2:445 127.0.0.2:445 "$delay" &
            proxy_pid=$!
            for (( i = 0; i < 400; i++ )); do
                [ -s "$work/proxy.ready" ] && break
                kill -0 "$proxy_pid" 2>/dev/null || die "the delaying proxy did not start"
                sleep 0.025
            done
            [ -s "$work/proxy.ready" ] || die "the delaying proxy did not start"
            inside=(nsenter -t "$proxy_pid" -n -m --wd="$PWD")
            measure_smb "$delay delay each way (delay_proxy; no tc netem in this kernel)" \
                "$delay_rounds" 0
            kill "$proxy_pid"
            wait "$proxy_pid" 2>/dev/null || true
            proxy_pid=""
            inside=("$fixture" exec "$fx")
        fi
        same_rows "$work/smb/NetworkInfo.mdb" "$work/smb-loopback.mdb"
        echo "  smbclient's round trips (4 per directory) took" \
            "$(awk -v d="$direct_list" -v l="$list_time" -v n=$(( smb_dirs + 1 )) \
                'BEGIN { printf "%.3f", (l - d) * 1000 / (4 * n) }') ms longer each"
        # The delay is real: smbclient waits for at least one round trip per directory.
        awk -v d="$direct_list" -v l="$list_time" -v n=$(( smb_dirs + 1 )) -v delay="$delay" \
            'BEGIN { v = delay + 0; if (delay ~ /us$/) v /= 1000; exit !(l >= d + n * 2 * v / 1000) }' ||
            { echo "scan_bench: smbclient took $list_time s with a $delay delay, $direct_list s without" >&2; exit 1; }
    done
fi

exit "$status"
