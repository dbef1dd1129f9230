#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Krelvan needs.
# Idempotent: packages already present are not fetched again.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
  libsqlite3-dev sqlite3
  libacl1-dev
  libsmbclient-dev samba-dev libkrb5-dev
  unixodbc-dev
  libgtest-dev libgmock-dev googletest
  # run (cron: the scheduled scan's crontab)
  acl attr smbclient samba-common-bin cron
  # tests: a private Samba server on loopback (samba-vfs-modules holds acl_xattr, which
  # the test server loads: a Recommends that --no-install-recommends would skip)
  samba samba-vfs-modules libnss-wrapper iproute2 util-linux
  # tests: a private Active Directory domain controller with its own Kerberos realm (without
  # recommended packages: libnss-winbind would add winbind to this computer's passwd and group
  # lookups, krb5-config would write its /etc/krb5.conf)
  samba-ad-dc samba-ad-provision samba-dsdb-modules krb5-user
  # tests: the built program on a real X server with a window manager
  xvfb openbox xdotool x11-utils imagemagick fonts-dejavu-core dbus at-spi2-core
  gir1.2-atspi-2.0 python3 python3-gi
  # update signatures (Ed25519 through libcrypto)
  libssl-dev
  # tests: the ODBC path of the database layer, through the SQLite ODBC driver
  libsqliteodbc
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
