#!/bin/bash
# A private Active Directory domain controller for the tests: realm ADTEST.LAN, short name ADTEST,
# controller dc1.adtest.lan at 127.0.0.11, NetBIOS off, the domain's own DNS, in a network and
# mount namespace of its own.
#
#   fixture.sh up [OWNER_PID]     provisions and starts a controller in a new scratch folder and
#                                 prints the folder; with OWNER_PID it is taken down when that
#                                 process ends
#   fixture.sh down FOLDER        stops the controller of FOLDER and removes the folder
#   fixture.sh exec FOLDER CMD... runs CMD inside the controller's namespaces
#   fixture.sh big FOLDER         adds the big groups below to the running controller of FOLDER
#                                 (about 20 s; each scan of the domain then reads 1,000 users
#                                 more, so only a test's own controller gets them)
#   fixture.sh check              says in one line what this machine lacks, exit 1 then
#
# Needs root, unshare/nsenter, samba-ad-dc, samba-ad-provision, samba-dsdb-modules, krb5-user,
# smbclient. Provisioning and starting take about 10 s: start it once per test run.
#
# Nothing outside the folder is written. Inside the mount namespace /etc is an overlay whose
# upper layer (FOLDER/etc) holds hosts, resolv.conf (the controller's DNS), krb5.conf (realm
# ADTEST.LAN) and samba/smb.conf (a client configuration like Debian's stock one: workgroup
# WORKGROUP, no realm); FOLDER/member.conf is the configuration of a computer joined to the
# domain (workgroup ADTEST, realm ADTEST.LAN, security ads) for tests that bind it over
# /etc/samba/smb.conf. Samba's default folders (/var/lib/samba, ...) are the folder's own too.
#
# What the domain holds (the tests rely on these names; every password is $PW below):
#   users   Administrator, Guest, krbtgt (built in); adalice ("Alice Adams", "Developer"),
#           adbob, adcarol (disabled)
#           adu3, adu2, adu0 (members of the chain below, one each)
#   groups  addev (adbob), adops (adalice, adcarol), adall (the group addev: nested),
#           a chain of global groups adg3 (adu3) in adg2 (adu2) in adg1 in adg0 (adu0), and the
#           domain local group addl1 holding adg2,
#           the domain's built-in groups and the BUILTIN aliases (Administrators, Users, ...)
#   share   data on dc1: public (adalice full, addev read, Domain Admins full),
#           ntacl/deny (adbob denied write, adalice full, adall read, Domain Admins full),
#           readonly (adops read, Domain Admins full), every entry OI|CI;
#           nested (Everyone read, not inherited; Domain Admins full) with nested/direct (adg3
#           read), nested/nest (adg1 read), nested/dl (addl1 change), nested/deep (adg0 full),
#           nested/open (Everyone read), each also Domain Admins full, entries OI|CI
# "big" adds: usub (with the password) in the global group gsub; big (global: 1,001 users
# bigu0000..bigu1000 and gsub); big5k (global) and bigdl (domain local), each of 5,000 members:
# those of big and the 3,998 empty global groups bigg0000..bigg3997 (the bulk accounts have no
# password); the share's directory d_big (big read, Domain Admins full, OI|CI). Their SIDs go to
# sids.txt.
# Files in the folder: auth.txt (ADTEST\Administrator in smbclient's format, mode 0600),
# sids.txt ("name SID" per account), member.conf, td/ (the controller's own files), log/.
set -eEuo pipefail

PW='Krelvan-Ad1!'
REALM=ADTEST.LAN
DOM=ADTEST
HOST=dc1
FQDN=dc1.adtest.lan
ADDR=127.0.0.11
MARK=.krelvan-ad-fixture
SELF=$(readlink -f "$0")

# shellcheck source=../support/namespace-fixture.sh
. "$(dirname "$SELF")/../support/namespace-fixture.sh"

check() {
    local missing=() p
    has() { command -v "$1" >/dev/null 2>&1 || [ -x "/usr/sbin/$1" ] || [ -x "/sbin/$1" ]; }
    for p in unshare:util-linux nsenter:util-linux ip:iproute2 samba:samba-ad-dc \
             samba-tool:samba-ad-provision kinit:krb5-user smbclient:smbclient \
             smbcacls:smbclient net:samba-common-bin; do
        has "${p%%:*}" || missing+=("${p%%:*} (package ${p#*:})")
    done
    /usr/bin/python3 -c 'import samba.dsdb' >/dev/null 2>&1 ||
        missing+=("Samba's directory modules (package samba-dsdb-modules)")
    [ -d /usr/share/samba/setup ] || missing+=("/usr/share/samba/setup (package samba-ad-provision)")
    say_missing "${missing[@]}"
}

up() {
    [ "$(id -u)" -eq 0 ] || die "needs root"
    check || exit 1
    local owner=${1:-}
    new_folder /tmp/krelvan-ad.XXXXXX
    mkdir -p "$FX"/{td,ovl-work,share/data} "$FX"/etc/samba "$FX"/sys/{lib,cache,run,log} \
             "$FX"/client/{private,lock,state,cache,ncalrpc}
    start_namespace
    nsx ip addr add "$ADDR/32" dev lo

    # This computer's own name resolves as on any Debian system (the clients look it up on every
    # connection; asking the controller's DNS for it would wait for a forwarder).
    printf '127.0.0.1 localhost\n127.0.1.1 %s\n%s %s %s\n' "$(hostname)" "$ADDR" "$FQDN" "$HOST" \
        > "$FX/etc/hosts"
    printf 'nameserver %s\nsearch adtest.lan\n' "$ADDR" > "$FX/etc/resolv.conf"
    cat > "$FX/etc/krb5.conf" <<K
[libdefaults]
    default_realm = $REALM
    dns_lookup_realm = false
    dns_lookup_kdc = true
    rdns = false
[realms]
    $REALM = {
        kdc = $FQDN
        admin_server = $FQDN
    }
[domain_realm]
    .adtest.lan = $REALM
    adtest.lan = $REALM
K
    local client="
   client min protocol = SMB2
$(client_folders)"
    printf '[global]\n   workgroup = WORKGROUP\n%s\n' "$client" > "$FX/etc/samba/smb.conf"
    printf '[global]\n   workgroup = %s\n   realm = %s\n   security = ads\n%s\n' \
        "$DOM" "$REALM" "$client" > "$FX/member.conf"
    # /etc inside: the host's, with the files above over it; nothing reaches the host's /etc.
    nsx mount -t overlay overlay -o "lowerdir=/etc,upperdir=$FX/etc,workdir=$FX/ovl-work" /etc
    local d
    for d in lib:/var/lib/samba cache:/var/cache/samba run:/run/samba log:/var/log/samba; do
        [ -d "${d#*:}" ] || continue
        nsx mount --bind "$FX/sys/${d%%:*}" "${d#*:}"
    done

    nsx samba-tool domain provision --realm=$REALM --domain=$DOM --server-role=dc \
        --dns-backend=SAMBA_INTERNAL --adminpass="$PW" --targetdir="$FX/td" \
        --host-name=$HOST --host-ip=$ADDR \
        --option="interfaces=lo" --option="bind interfaces only=yes" \
        --option="dns forwarder=127.0.0.1" --option="disable netbios=yes" \
        --option="load printers=no" --option="disable spoolss=yes" \
        --option="log file=$FX/log/log.%m" --option="max log size=1000" \
        --use-rfc2307 >/dev/null
    cat >> "$FX/td/etc/smb.conf" <<S
[data]
	path = $FX/share/data
	read only = no
S
    # The accounts, in one run of Samba's Python bindings (each samba-tool call costs seconds).
    nsx /usr/bin/python3 -c 'import sys, ldb
from samba.samdb import SamDB
from samba.auth import system_session
from samba.param import LoadParm
from samba.ndr import ndr_unpack
from samba.dcerpc import security
from samba import dsdb
conf, pw, out = sys.argv[1:4]
lp = LoadParm(); lp.load(conf)
db = SamDB(url=lp.samdb_url(), session_info=system_session(), lp=lp)
db.newuser("adalice", pw, givenname="Alice", surname="Adams", description="Developer")
db.newuser("adbob", pw)
db.newuser("adcarol", pw)
db.setexpiry("(sAMAccountName=adbob)", 0, no_expiry_req=True)
db.disable_account("(sAMAccountName=adcarol)")
for g in ("addev", "adops", "adall"):
    db.newgroup(g)
db.add_remove_group_members("addev", ["adbob"], add_members_operation=True)
db.add_remove_group_members("adops", ["adalice", "adcarol"], add_members_operation=True)
db.add_remove_group_members("adall", ["addev"], add_members_operation=True)
# Nesting at every depth: adg3 in adg2 in adg1 in adg0, and adg2 in the domain local addl1.
for u in ("adu3", "adu2", "adu0"):
    db.newuser(u, pw)
for g in ("adg0", "adg1", "adg2", "adg3"):
    db.newgroup(g)
db.newgroup("addl1", grouptype=dsdb.GTYPE_SECURITY_DOMAIN_LOCAL_GROUP)
for group, members in (("adg3", ["adu3"]), ("adg2", ["adu2", "adg3"]), ("adg1", ["adg2"]),
                       ("adg0", ["adu0", "adg1"]), ("addl1", ["adg2"])):
    db.add_remove_group_members(group, members, add_members_operation=True)
with open(out, "w") as f:
    for name in ("Administrator", "Guest", "krbtgt", "adalice", "adbob", "adcarol",
                 "Domain Admins", "Domain Users", "addev", "adops", "adall", "adu3", "adu2",
                 "adu0", "adg0", "adg1", "adg2", "adg3", "addl1"):
        r = db.search(expression="(sAMAccountName=%s)" % name, attrs=["objectSid"])[0]
        f.write("%s %s\n" % (name, ndr_unpack(security.dom_sid, r["objectSid"][0])))' \
        "$FX/td/etc/smb.conf" "$PW" "$FX/sids.txt"
    local C="-s $FX/td/etc/smb.conf" u

    setsid nsenter -t "$(cat "$FX/ns.pid")" -n -m \
        sh -c 'echo $$ > "$1"; shift; exec "$@"' sh "$FX/samba.pid" \
        samba -i --no-process-group $C -d1 </dev/null >"$FX/log/samba.out" 2>&1 3>&- 4>&- &
    wait_file "$FX/samba.pid"
    (umask 077; printf 'username=Administrator\npassword=%s\ndomain=%s\n' "$PW" "$DOM" > "$FX/auth.txt")
    local ok=""
    for u in $(seq 600); do
        if nsx smbclient -A "$FX/auth.txt" -L "//$FQDN" >/dev/null 2>&1; then ok=1; break; fi
        kill -0 "$(cat "$FX/samba.pid")" 2>/dev/null || { echo "samba ended while starting" >&4; false; }
        sleep 0.05
    done
    [ -n "$ok" ]
    local S="//$FQDN/data" A="-A $FX/auth.txt"
    nsx smbclient $A "$S" -c 'mkdir public; mkdir ntacl; mkdir ntacl\deny; mkdir readonly' >/dev/null
    local own="REVISION:1,OWNER:$DOM\\Administrator,GROUP:$DOM\\Domain Users"
    nsx smbcacls $A "$S" public -S "$own,ACL:$DOM\\adalice:ALLOWED/OI|CI/FULL,ACL:$DOM\\addev:ALLOWED/OI|CI/READ,ACL:$DOM\\Domain Admins:ALLOWED/OI|CI/FULL"
    nsx smbcacls $A "$S" ntacl/deny -S "$own,ACL:$DOM\\adbob:DENIED/OI|CI/0x00000116,ACL:$DOM\\adalice:ALLOWED/OI|CI/FULL,ACL:$DOM\\adall:ALLOWED/OI|CI/READ,ACL:$DOM\\Domain Admins:ALLOWED/OI|CI/FULL"
    nsx smbcacls $A "$S" readonly -S "$own,ACL:$DOM\\adops:ALLOWED/OI|CI/READ,ACL:$DOM\\Domain Admins:ALLOWED/OI|CI/FULL"
    local admins="ACL:$DOM\\Domain Admins:ALLOWED/OI|CI/FULL" d
    nsx smbclient $A "$S" -c 'mkdir nested; mkdir nested\direct; mkdir nested\nest; mkdir nested\dl; mkdir nested\deep; mkdir nested\open' >/dev/null
    # Everyone may read nested itself (not inherited), so that its members reach the directories
    # below it: the server opens them as the user.
    nsx smbcacls $A "$S" nested -S "$own,ACL:Everyone:ALLOWED/0x0/READ,$admins"
    for d in direct:adg3:READ nest:adg1:READ dl:addl1:CHANGE deep:adg0:FULL open:Everyone:READ; do
        local who=${d#*:}; who=${who%%:*}
        [ "$who" = Everyone ] || who="$DOM\\$who"
        nsx smbcacls $A "$S" "nested/${d%%:*}" -S "$own,ACL:$who:ALLOWED/OI|CI/${d##*:},$admins"
    done

    finish_up "$owner"
}

# Stops what runs in the folder's network namespace (everything there was started by "up") and
# removes the folder.
down_folder() {
    [ -f "$FX/$MARK" ] || die "not a fixture folder: $FX"
    local p q i
    stop_watcher
    p=$(cat "$FX/ns.pid" 2>/dev/null) || p=""
    if [ -n "$p" ] && [ "$(cat "/proc/$p/comm" 2>/dev/null)" = sleep ]; then
        # samba first (it stops its own children), then whatever is left in the namespace.
        q=$(cat "$FX/samba.pid" 2>/dev/null) || q=""
        if [ -n "$q" ]; then
            kill -TERM "$q" 2>/dev/null || true
            for i in $(seq 100); do kill -0 "$q" 2>/dev/null || break; sleep 0.05; done
        fi
    fi
    end_namespace
    rm -rf "$FX"
}

# Adds the big groups (see above) to the running controller of the folder $FX, in one run of
# Samba's Python bindings and one transaction (each samba-tool call costs seconds).
big() {
    [ -f "$FX/$MARK" ] || die "not a fixture folder: $FX"
    nsx /usr/bin/python3 -c 'import sys, ldb
from samba.samdb import SamDB
from samba.auth import system_session
from samba.param import LoadParm
from samba.ndr import ndr_unpack
from samba.dcerpc import security
from samba import dsdb
conf, pw, out = sys.argv[1:4]
lp = LoadParm(); lp.load(conf)
db = SamDB(url=lp.samdb_url(), session_info=system_session(), lp=lp)
db.newuser("usub", pw)
db.newgroup("gsub")
db.add_remove_group_members("gsub", ["usub"], add_members_operation=True)
db.newgroup("bigdl", grouptype=dsdb.GTYPE_SECURITY_DOMAIN_LOCAL_GROUP)
def dn(name):
    return "CN=%s,CN=Users,%s" % (name, db.domain_dn())
bulk = ["bigu%04d" % i for i in range(1001)]
fill = ["bigg%04d" % i for i in range(3998)]
db.transaction_start()
for name in bulk:
    db.add({"dn": dn(name), "objectClass": "user", "sAMAccountName": name})
for name in fill:
    db.add({"dn": dn(name), "objectClass": "group", "sAMAccountName": name})
members = [dn(m) for m in bulk + ["gsub"]]
db.add({"dn": dn("big"), "objectClass": "group", "sAMAccountName": "big", "member": members})
members += [dn(m) for m in fill]
db.add({"dn": dn("big5k"), "objectClass": "group", "sAMAccountName": "big5k", "member": members})
m = ldb.Message(ldb.Dn(db, dn("bigdl")))
m["member"] = ldb.MessageElement(members, ldb.FLAG_MOD_ADD, "member")
db.modify(m)
db.transaction_commit()
with open(out, "a") as f:
    for name in ("usub", "gsub", "big", "big5k", "bigdl"):
        r = db.search(expression="(sAMAccountName=%s)" % name, attrs=["objectSid"])[0]
        f.write("%s %s\n" % (name, ndr_unpack(security.dom_sid, r["objectSid"][0])))' \
        "$FX/td/etc/smb.conf" "$PW" "$FX/sids.txt"
    local S="//$FQDN/data" A="-A $FX/auth.txt"
    nsx smbclient $A "$S" -c 'mkdir d_big' >/dev/null
    nsx smbcacls $A "$S" d_big -S "REVISION:1,OWNER:$DOM\\Administrator,GROUP:$DOM\\Domain Users,ACL:$DOM\\big:ALLOWED/OI|CI/READ,ACL:$DOM\\Domain Admins:ALLOWED/OI|CI/FULL"
}

if [ "${1:-}" = big ]; then
    [ $# -ge 2 ] || die "usage: fixture.sh big FOLDER"
    FX=$2
    big
else
    fixture_main "$@"
fi
