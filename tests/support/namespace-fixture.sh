# Sourced by the test servers' scripts (tests/samba/fixture.sh, tests/ad/fixture.sh): what they
# share. A scratch folder marked as a fixture's, a network and mount namespace held by a sleeping
# process, a watcher that takes the server down when its owner ends, the end of everything that
# runs in the namespace, and the command line. The sourcing script sets MARK (the marker file's
# name) and SELF (its own path), and defines check, up and down_folder.

die() { echo "fixture.sh: $*" >&2; exit 1; }

# Runs a command inside the namespaces of the folder $FX.
nsx() { nsenter -t "$(cat "$FX/ns.pid")" -n -m --wd=/ "$@"; }

# The smb.conf lines of a client inside the namespaces that keeps its state, caches and log in
# the folder $FX.
client_folders() {
    cat <<EOF
   private dir = $FX/client/private
   lock directory = $FX/client/lock
   state directory = $FX/client/state
   cache directory = $FX/client/cache
   ncalrpc dir = $FX/client/ncalrpc
   log file = $FX/log/client.log
   max log size = 1000
EOF
}

# Waits until the file $1 exists (a process started in the background wrote its pid).
wait_file() { local i; for i in $(seq 400); do [ -s "$1" ] && return 0; sleep 0.025; done; return 1; }

# Says in one line what this machine lacks (the arguments, "what (package p)" each) and fails;
# succeeds without a word when nothing is named.
say_missing() {
    [ $# -eq 0 ] && return 0
    local text="" m
    for m in "$@"; do text+="${text:+, }$m"; done
    echo "fixture.sh: this machine lacks $text; scripts/install-deps.sh installs them" >&2
    return 1
}

# Makes the scratch folder $FX from the mktemp template $1 and marks it as a fixture's. From then
# on everything the set-up prints goes to $FX/log/setup.log (fd 3 and 4 stay the caller's stdout
# and stderr), and a failing command ends "up" with the end of that log on the caller's stderr
# and takes down what was started.
new_folder() {
    FX=$(mktemp -d "$1")
    chmod 755 "$FX"
    touch "$FX/$MARK"
    mkdir -p "$FX/log"
    exec 3>&1 4>&2 >"$FX/log/setup.log" 2>&1
    trap 'echo "fixture.sh: up failed at: $BASH_COMMAND; end of $FX/log/setup.log:" >&4
          tail -n 20 "$FX/log/setup.log" >&4; down_folder >/dev/null 2>&1 || true; exit 1' ERR
}

# The namespaces, held by a sleeping process that writes its own pid to $FX/ns.pid; loopback up.
start_namespace() {
    setsid unshare --net --mount --propagation private \
        sh -c 'echo $$ > "$1"; exec sleep infinity' sh "$FX/ns.pid" </dev/null >/dev/null 2>&1 3>&- 4>&- &
    wait_file "$FX/ns.pid"
    nsx ip link set lo up
}

# With an owner's pid ($1), takes the server down when the owner ends, also when it crashed or
# was killed. Ends "up": the caller gets the folder alone.
finish_up() {
    if [ -n "${1:-}" ]; then
        setsid sh -c 'tail --pid="$1" -f /dev/null & echo "$$ $!" > "$4"; wait $!; exec "$2" down "$3"' \
            sh "$1" "$SELF" "$FX" "$FX/watch.pid" </dev/null >/dev/null 2>&1 3>&- 4>&- &
        wait_file "$FX/watch.pid"
    fi
    trap - ERR
    echo "$FX" >&3
}

# Ends the watcher of "up OWNER_PID" (unless it is what runs this): it is not needed any more.
stop_watcher() {
    local w t
    if [ -f "$FX/watch.pid" ] && read -r w t < "$FX/watch.pid"; then
        if [ "$w" != "$$" ] && tr '\0' ' ' 2>/dev/null < "/proc/$w/cmdline" | grep -qF -- "$FX"; then
            kill "$w" 2>/dev/null || true
        fi
        [ "$(cat "/proc/$t/comm" 2>/dev/null)" = tail ] && kill "$t" 2>/dev/null || true
    fi
}

# Ends every process left in the folder's network namespace (everything there was started by
# "up"): TERM, then KILL for what is still there; then the process that holds the namespace.
end_namespace() {
    local p q left i
    p=$(cat "$FX/ns.pid" 2>/dev/null) || p=""
    [ -n "$p" ] && [ "$(cat "/proc/$p/comm" 2>/dev/null)" = sleep ] || return 0
    for i in 1 2; do
        left=""
        for q in /proc/[0-9]*; do
            q=${q#/proc/}
            [ "$q" = "$p" ] && continue
            # (the shell's own -ef test: one fork per process is slow on a busy machine)
            [ "/proc/$q/ns/net" -ef "/proc/$p/ns/net" ] && left="$left $q"
        done
        [ -z "$left" ] && break
        if [ "$i" -eq 2 ]; then kill -KILL $left 2>/dev/null || true
        else kill -TERM $left 2>/dev/null || true; sleep 0.5; fi
    done
    kill "$p" 2>/dev/null || true
}

# The command line of a fixture script.
fixture_main() {
    case "${1:-}" in
        up) shift; up "$@" ;;
        down) [ $# -ge 2 ] || die "usage: fixture.sh down FOLDER"; FX=$2; down_folder ;;
        exec) [ $# -ge 3 ] || die "usage: fixture.sh exec FOLDER CMD..."; FX=$2; shift 2
              [ -f "$FX/$MARK" ] || die "not a fixture folder: $FX"
              exec nsenter -t "$(cat "$FX/ns.pid")" -n -m --wd="$PWD" "$@" ;;
        check) check ;;
        *) die "usage: fixture.sh up [OWNER_PID] | down FOLDER | exec FOLDER CMD... | check" ;;
    esac
}
