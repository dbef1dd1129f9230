#!/bin/bash
# A private Samba server for the tests: a classic NT4-style domain controller in its own network
# and mount namespace, reached by its clients at 127.0.0.2:445.
#
#   fixture.sh up [OWNER_PID]     starts a server in a new scratch folder and prints the folder;
#                                 with OWNER_PID the server is taken down when that process ends
#   fixture.sh down FOLDER        stops the server of FOLDER and removes the folder
#   fixture.sh exec FOLDER CMD... runs CMD inside the server's namespaces
#   fixture.sh check              says in one line what this machine lacks to run the server
#                                 (programs, Samba's VFS module, Python bindings), exit 1 then;
#                                 "up" runs it first. KRELVAN_SAMBA_VFS_DIR names another folder
#                                 to look for the VFS modules in (to see the message on purpose).
#
# Needs root, unshare/nsenter, samba, smbclient, libnss-wrapper and acl. Each "up" has a folder
# of its own (mktemp -d), so parallel test runs never share a server, a port or a file.
#
# What the server holds (the tests rely on these names):
#   domain KRTESTDOM, server KRSRV, every password $PW below
#   users   kradmin (Domain Admins), kralice ("Alice Adams", "Developer account", a last logon),
#           krbob (password never expires, "Bob Brown"), krcarol (disabled, "Left the company"),
#           krdave ("Dave O'Brien", "Tester in Zürich")
#   groups  domain: Domain Admins, Domain Users, krdev (kralice, krbob), kropps (krbob, krdave)
#           local:  krlocal (KRTESTDOM\krdev, KRTESTDOM\krdave)
#   shares  data, pub (guest ok, listed anonymously too), ADMIN$ (kradmins only), IPC$,
#           limited (the folder of data, read only, at most 3 connections at once)
#           team (team/Staff: NT ACL Domain Admins full, BUILTIN\Users read (OI|CI), and
#           nothing else; the server has no alias BUILTIN\Users, so only kradmin may enter)
#   data/Projects      NT ACL, auto-inherited: deny krcarol write, Domain Admins full, krdev
#                      modify, kralice read (all OI|CI), Everyone read on this folder only
#   data/Projects/Alpha, Alpha/Design, Alpha/Design/Drafts, .cache, "Dave's Fürth"
#                      created through SMB: every entry inherited (flags OI|CI|ID)
#   data/Projects/Beta inherited entries plus an explicit "krbob full" entry
#   data/Posix         POSIX ACL only (u:krbob:rwx, g:kropps:r-x, default g:krdev:r-x)
#   data/Public, data/readme.txt, data/Projects/notes.txt (files are not directories)
# Files in the folder: auth.txt (kradmin's credentials in smbclient's format, mode 0600),
# sids.txt ("name SID" per user and group), smb.conf (the server's), log/ (server logs).
# Inside the namespaces /etc/samba holds a client smb.conf (workgroup KRTESTDOM, name resolution
# by lmhosts then DNS) and an lmhosts naming 127.0.0.2 KRSRV and the domain's controllers.
set -eEuo pipefail

PW='Krelvan-Test1'
DOM=KRTESTDOM
NB=KRSRV
ADDR=127.0.0.2
MARK=.krelvan-samba-fixture
# What smbd logs when it cannot serve at all (a module that does not load).
FATAL_LOG='error probing vfs module|vfs_init failed|Error loading module|smb_probe_module|Failed to load'
SELF=$(readlink -f "$0")

# shellcheck source=../support/namespace-fixture.sh
. "$(dirname "$SELF")/../support/namespace-fixture.sh"

# Runs a command inside the namespaces with the fixture's users (nss_wrapper) and its smb.conf.
srv() { nsx env LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$FX/passwd" \
            NSS_WRAPPER_GROUP="$FX/group" "$@"; }

# A client command inside the namespaces, as kradmin.
cli() { nsx "$@" -A "$FX/auth.txt"; }

# The folder of smbd's VFS modules (acl_xattr.so), as smbd itself reports it.
vfs_dir() {
    if [ -n "${KRELVAN_SAMBA_VFS_DIR:-}" ]; then echo "$KRELVAN_SAMBA_VFS_DIR"; return; fi
    local m
    m=$(smbd -b 2>/dev/null | sed -n 's/^ *MODULESDIR: *//p')
    echo "${m:-/usr/lib/$(uname -m)-linux-gnu/samba}/vfs"
}

# Everything the server and its set-up load at run time, each with the Debian package that
# brings it. Prints one line naming what is missing and fails; prints nothing when all is there.
check() {
    local missing=() p
    has() { command -v "$1" >/dev/null 2>&1 || [ -x "/usr/sbin/$1" ] || [ -x "/sbin/$1" ]; }
    for p in unshare:util-linux nsenter:util-linux ip:iproute2 setfacl:acl smbd:samba \
             pdbedit:samba net:samba-common-bin smbclient:smbclient rpcclient:smbclient \
             smbcacls:smbclient; do
        has "${p%%:*}" || missing+=("${p%%:*} (package ${p#*:})")
    done
    [ -x /usr/libexec/samba/samba-dcerpcd ] ||
        missing+=("/usr/libexec/samba/samba-dcerpcd (package samba-common-bin)")
    # The share's "vfs objects = acl_xattr": without the module smbd refuses every share.
    has smbd && { [ -f "$(vfs_dir)/acl_xattr.so" ] ||
        missing+=("Samba's VFS module $(vfs_dir)/acl_xattr.so (package samba-vfs-modules)"); }
    [ -n "$(ldconfig -p 2>/dev/null | grep -F 'libnss_wrapper.so ')" ] ||
        ls /usr/lib/*/libnss_wrapper.so >/dev/null 2>&1 ||
        missing+=("libnss_wrapper.so (package libnss-wrapper)")
    /usr/bin/python3 -c 'import samba.samba3.libsmb_samba_internal, samba.samba3.passdb' \
        >/dev/null 2>&1 || missing+=("Samba's Python bindings (package python3-samba)")
    say_missing "${missing[@]}"
}

# The first line of the server's logs that tells why it failed (a module it cannot load, a
# share it cannot set up), or a pointer to the logs.
log_reason() {
    local line
    line=$( (grep -h -A1 -E "$FATAL_LOG" "$FX"/log/log.* 2>/dev/null || true) |
        grep -v -e '^\[' -e '^--' | head -n1 | sed 's/^ *//') || true
    echo "${line:-see the logs in $FX/log}"
}

# Ends "up" with one line on the caller's stderr and takes down what was started.
up_fail() {
    trap - ERR
    echo "fixture.sh: $*" >&4
    down_folder >/dev/null 2>&1 || true
    exit 1
}

# Sets the NT ACL of the directory $2 of share $1 to the SDDL $3 over SMB as kradmin, with the
# auto-inherit flags (what Windows' own editor sends; smbcacls keeps the old control flags), so
# that what is created below it through SMB carries inherited entries.
nt_acl() {
    nsx /usr/bin/python3 -c 'import sys
from samba.samba3 import libsmb_samba_internal as libsmb, param as s3param
from samba import credentials
from samba.dcerpc import security as sec
server, share, path, sddl, auth = sys.argv[1:6]
lp = s3param.get_context(); lp.load("/etc/samba/smb.conf")
creds = credentials.Credentials(); creds.guess(lp); creds.parse_file(auth)
c = libsmb.Conn(server, share, lp, creds)
f = c.create(path, DesiredAccess=sec.SEC_STD_WRITE_DAC | sec.SEC_STD_WRITE_OWNER | sec.SEC_STD_READ_CONTROL,
             CreateDisposition=1, CreateOptions=1)
sd = sec.descriptor.from_sddl(sddl, sec.dom_sid("S-1-5-32"))
sd.type |= sec.SEC_DESC_DACL_AUTO_INHERIT_REQ | sec.SEC_DESC_DACL_AUTO_INHERITED
c.set_sd(f, sd, sec.SECINFO_OWNER | sec.SECINFO_GROUP | sec.SECINFO_DACL)
c.close(f)' "$ADDR" "$1" "$2" "$3" "$FX/auth.txt"
}

up() {
    [ "$(id -u)" -eq 0 ] || die "needs root"
    check || exit 1
    local owner=${1:-}
    new_folder /tmp/krelvan-samba.XXXXXX
    mkdir -p "$FX"/{private,lock,state,cache,pid,ncalrpc} \
             "$FX"/sys/{etc,lib,cache,run,log} "$FX"/client/{private,lock,state,cache,ncalrpc} \
             "$FX"/share/{data,pub/Open,admin,team/Staff}
    chmod 700 "$FX/private"
    start_namespace
    # Inside: Samba's default folders and /etc/samba belong to this folder, so neither the
    # server nor a client started inside writes to the host's, and clients read our smb.conf.
    local d
    for d in etc:/etc/samba lib:/var/lib/samba cache:/var/cache/samba run:/run/samba log:/var/log/samba; do
        [ -d "${d#*:}" ] || continue
        nsx mount --bind "$FX/sys/${d%%:*}" "${d#*:}"
    done

    printf '%s\n' root:x:0:0::/root:/bin/sh nobody:x:65534:65534::/:/bin/false \
        kradmin:x:20001:20100::/:/bin/false \
        kralice:x:20002:20100::/:/bin/false krbob:x:20003:20100::/:/bin/false \
        krcarol:x:20004:20100::/:/bin/false krdave:x:20005:20100::/:/bin/false > "$FX/passwd"
    printf '%s\n' root:x:0: nogroup:x:65534: krusers:x:20100: kradmins:x:20101:kradmin \
        krdev:x:20102:kralice,krbob kropps:x:20103:krbob,krdave krlocal:x:20104: > "$FX/group"

    cat > "$FX/smb.conf" <<EOF
[global]
   workgroup = $DOM
   netbios name = $NB
   server role = classic primary domain controller
   passdb backend = tdbsam:$FX/private/passdb.tdb
   private dir = $FX/private
   lock directory = $FX/lock
   state directory = $FX/state
   cache directory = $FX/cache
   pid directory = $FX/pid
   ncalrpc dir = $FX/ncalrpc
   log file = $FX/log/log.%m
   max log size = 1000
   interfaces = lo
   bind interfaces only = no
   disable netbios = yes
   smb ports = 445
   load printers = no
   printcap name = /dev/null
   disable spoolss = yes
   map to guest = never
   guest account = nobody
   rpc start on demand helpers = no
   usershare max shares = 0
   vfs objects = acl_xattr
   unix charset = UTF-8
[data]
   path = $FX/share/data
   read only = no
   admin users = kradmin
[limited]
   path = $FX/share/data
   read only = yes
   max connections = 3
[team]
   path = $FX/share/team
   read only = no
[pub]
   path = $FX/share/pub
   read only = yes
   guest ok = yes
[ADMIN\$]
   path = $FX/share/admin
   read only = yes
   valid users = @kradmins
EOF
    # The configuration that clients inside the namespaces read as /etc/samba/smb.conf.
    cat > "$FX/sys/etc/smb.conf" <<EOF
[global]
   workgroup = $DOM
   client min protocol = SMB2
   interfaces = lo
   name resolve order = lmhosts host
$(client_folders)
EOF
    printf '%s\n' "$ADDR $NB" "$ADDR $DOM#1B" "$ADDR $DOM#1C" > "$FX/sys/etc/lmhosts"
    (umask 077; printf 'username=kradmin\npassword=%s\ndomain=%s\n' "$PW" "$DOM" > "$FX/auth.txt")

    local C="-s $FX/smb.conf" u
    for u in kradmin kralice krbob krcarol krdave; do
        printf '%s\n%s\n' "$PW" "$PW" | srv pdbedit $C -a -t -u "$u" 
    done
    srv pdbedit $C -r -u kralice -f "Alice Adams" -N "Developer account" >/dev/null
    srv pdbedit $C -r -u krbob -f "Bob Brown" -c "[X]" >/dev/null         # password never expires
    srv pdbedit $C -r -u krcarol -N "Left the company" -c "[D]" >/dev/null # disabled
    srv pdbedit $C -r -u krdave -f "Dave O'Brien" -N "Tester in Zürich" >/dev/null
    # A last logon for kralice: 2026-01-01 00:00:00 UTC.
    srv /usr/bin/python3 -c 'import sys
from samba.samba3 import param, passdb
lp = param.get_context(); lp.load(sys.argv[1]); passdb.set_secrets_dir(lp.get("private dir"))
p = passdb.PDB(lp.get("passdb backend")); u = p.getsampwnam("kralice"); u.logon_time = 1767225600
p.update_sam_account(u)' "$FX/smb.conf"

    srv net $C groupmap add ntgroup="Domain Admins" rid=512 unixgroup=kradmins type=domain >/dev/null
    srv net $C groupmap add ntgroup="Domain Users" rid=513 unixgroup=krusers type=domain >/dev/null
    local g
    for g in krdev kropps; do srv net $C groupmap add ntgroup=$g unixgroup=$g type=domain >/dev/null; done
    srv net $C groupmap add ntgroup=krlocal unixgroup=krlocal type=local >/dev/null
    srv net $C sam addmem krlocal "$DOM\\krdev" >/dev/null     # a domain group inside a local group
    srv net $C sam addmem krlocal "$DOM\\krdave" >/dev/null

    # Names and SIDs, for the tests.
    for u in kradmin kralice krbob krcarol krdave; do
        printf '%s %s\n' "$u" "$(srv pdbedit $C -L -v -u "$u" | sed -n 's/^User SID: *//p')"
    done > "$FX/sids.txt"
    srv net $C groupmap list | sed -n 's/^\(.*\) (\(S-[0-9-]*\)) -> .*$/\1 \2/p' >> "$FX/sids.txt"
    sid() { sed -n "s/^$1 //p" "$FX/sids.txt"; }

    # Files on the server, made before smbd starts.
    cd "$FX/share/data"
    mkdir Projects Posix Public
    echo "read me" > readme.txt
    echo "notes" > "$FX/notes.txt"
    chown -R 20001:20100 "$FX/share/data"
    chown 20002:20102 Posix
    setfacl -m u:20003:rwx,g:20103:r-x,d:g:20102:r-x Posix
    chown -R 20001:20100 "$FX/share/team"
    chmod 0755 "$FX/share/team"
    cd /

    setsid nsenter -t "$(cat "$FX/ns.pid")" -n -m env LD_PRELOAD=libnss_wrapper.so \
        NSS_WRAPPER_PASSWD="$FX/passwd" NSS_WRAPPER_GROUP="$FX/group" \
        sh -c 'echo $$ > "$1"; shift; exec "$@"' sh "$FX/dcerpcd.pid" \
        /usr/libexec/samba/samba-dcerpcd -F --no-process-group --libexec-rpcds $C -l "$FX/log" \
        </dev/null >/dev/null 2>&1 3>&- 4>&- &
    setsid nsenter -t "$(cat "$FX/ns.pid")" -n -m env LD_PRELOAD=libnss_wrapper.so \
        NSS_WRAPPER_PASSWD="$FX/passwd" NSS_WRAPPER_GROUP="$FX/group" \
        sh -c 'echo $$ > "$1"; shift; exec "$@"' sh "$FX/smbd.pid" \
        smbd -F --no-process-group $C \
        </dev/null >/dev/null 2>&1 3>&- 4>&- &
    wait_file "$FX/dcerpcd.pid"
    wait_file "$FX/smbd.pid"
    local ok="" f
    for u in $(seq 400); do
        if cli smbclient -L "//$ADDR" >/dev/null 2>&1 && cli rpcclient -c "lookupnames kralice" "$ADDR" >/dev/null 2>&1; then ok=1; break; fi
        # A server that ended, or that cannot load what it serves with, will not answer
        # later: say why now instead of waiting.
        for f in smbd dcerpcd; do
            kill -0 "$(cat "$FX/$f.pid")" 2>/dev/null || up_fail "$f ended while starting: $(log_reason)"
        done
        if grep -q -E "$FATAL_LOG" "$FX"/log/log.* 2>/dev/null; then
            up_fail "smbd cannot serve: $(log_reason)"
        fi
        sleep 0.025
    done
    [ -n "$ok" ] || up_fail "the server did not answer: $(log_reason)"
    # smbd loads a share's modules only when a client connects to the share.
    cli smbclient "//$ADDR/data" -c "ls" >/dev/null 2>&1 ||
        up_fail "smbd refuses the share data: $(log_reason)"

    # The NT ACL of Projects, auto-inherited: what is created below it through SMB inherits.
    nt_acl data Projects \
        "O:$(sid kradmin)G:$(sid 'Domain Admins')D:AI(D;OICI;0x00000116;;;$(sid krcarol))(A;OICI;0x001f01ff;;;$(sid 'Domain Admins'))(A;OICI;0x001301bf;;;$(sid krdev))(A;OICI;0x001200a9;;;$(sid kralice))(A;;0x001200a9;;;WD)"
    # An entry for BUILTIN\Users (S-1-5-32-545), an alias this server does not have.
    nt_acl team Staff \
        "O:$(sid kradmin)G:$(sid 'Domain Users')D:AI(A;OICI;0x001f01ff;;;$(sid 'Domain Admins'))(A;OICI;0x001200a9;;;BU)"
    cli smbclient "//$ADDR/data" -c "mkdir Projects/Alpha; mkdir Projects/Alpha/Design; \
mkdir Projects/Alpha/Design/Drafts; mkdir Projects/Beta; mkdir Projects/.cache; \
mkdir \"Projects/Dave's Fürth\"; put $FX/notes.txt Projects/notes.txt" >/dev/null
    cli smbcacls "//$ADDR/data" Projects/Beta -a "ACL:$DOM\\krbob:ALLOWED/OI|CI/FULL" >/dev/null

    finish_up "$owner"
}

# Stops the server of $FX, then whatever is left in its namespace, and removes the folder.
down_folder() {
    [ -f "$FX/$MARK" ] || die "not a fixture folder: $FX"
    local f p ps="" i
    stop_watcher
    for f in smbd dcerpcd; do
        p=$(cat "$FX/$f.pid" 2>/dev/null) || continue
        if tr '\0' ' ' 2>/dev/null < "/proc/$p/cmdline" | grep -qF -- "$FX/smb.conf"; then
            kill -TERM "$p" 2>/dev/null || true; ps="$ps $p"
        fi
    done
    for p in $ps; do
        for i in $(seq 400); do kill -0 "$p" 2>/dev/null || break; sleep 0.025; done
        kill -KILL "$p" 2>/dev/null || true
    done
    end_namespace
    rm -rf "$FX"
}

fixture_main "$@"
