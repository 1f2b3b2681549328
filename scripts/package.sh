#!/usr/bin/env bash
# Builds a Debian package of telmira (dpkg-deb): the programs, the example plug-ins and their
# header, the docs and man pages, the gantrel systemd unit with its settings in /etc/default/gantrel,
# and a logrotate snippet for /var/log/telmira. Then checks it with lintian (no error allowed).
#
#   scripts/package.sh [--build-dir DIR] [--out DIR] [--no-lintian] [--quick]
#
# --quick compresses the package lightly (gzip -1) for the tests that list its contents.
# Without --build-dir it makes an optimised build in build-package/; with it, it packages that
# build as it is (the tests package their own build). Prints the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=""
out=$root/dist
lintian=1
compression=(-Zxz)
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --no-lintian) lintian=0; shift ;;
    --quick) compression=(-Zgzip -z1); shift ;;
    *) echo "usage: scripts/package.sh [--build-dir DIR] [--out DIR] [--no-lintian] [--quick]" >&2
       exit 2 ;;
  esac
done

if [ -z "$build" ]; then
  build=$root/build-package
  # Debian's hardening flags (fortified functions, stack protector, full RELRO with BIND_NOW).
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"
  rm -rf "$build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELMIRA_TESTS=OFF -DTELMIRA_WERROR=ON \
        -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
        -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" >/dev/null
  cmake --build "$build" -j"${JOBS:-6}" >/dev/null
fi
build=$(cd "$build" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(sed -n 's/^project(telmira VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg=$stage/debian/telmira

DESTDIR=$pkg cmake --install "$build" --prefix /usr >/dev/null
# The system-wide configuration of the prefix /usr lives in /etc.
if [ -d "$pkg/usr/etc" ]; then
  mkdir -p "$pkg/etc"
  cp -a "$pkg/usr/etc/." "$pkg/etc/"
  rm -rf "$pkg/usr/etc"
fi

# What the package adds around the installed tree.
install -D -m 644 packaging/debian/gantrel.service "$pkg/lib/systemd/system/gantrel.service"
install -D -m 644 packaging/debian/gantrel.default "$pkg/etc/default/gantrel"
if [ -e "$pkg/usr/bin/telmirad" ]; then
  install -D -m 644 packaging/debian/telmirad.service "$pkg/lib/systemd/system/telmirad.service"
  install -D -m 644 packaging/debian/telmira.sysusers "$pkg/usr/lib/sysusers.d/telmira.conf"
  install -D -m 644 packaging/telmirad.conf "$pkg/etc/telmira/telmirad.conf"
fi
install -D -m 644 packaging/debian/telmira.logrotate "$pkg/etc/logrotate.d/telmira"
doc=$pkg/usr/share/doc/telmira
install -D -m 644 packaging/debian/copyright "$doc/copyright"
gzip -9n -c packaging/debian/changelog >"$doc/changelog.gz"
chmod 644 "$doc/changelog.gz"

# Debian's form: stripped programs and plug-ins, compressed man pages, no stray modes.
for file in "$pkg"/usr/bin/* "$pkg"/usr/lib/telmira/plugins/*.plg; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$file"
done
chmod 755 "$pkg"/usr/bin/*
chmod 644 "$pkg"/usr/lib/telmira/plugins/*.plg
find "$pkg/usr/share/man" -type f -exec gzip -9n {} +
find "$pkg" -type d -exec chmod 755 {} +

# The shared libraries the programs and plug-ins need.
mkdir -p "$stage/debian"
cp packaging/debian/changelog "$stage/debian/changelog"
cat >"$stage/debian/control" <<CONTROL
Source: telmira

Package: telmira
Architecture: any
CONTROL
objects=()
for file in "$pkg"/usr/bin/* "$pkg"/usr/lib/telmira/plugins/*.plg; do objects+=("-e$file"); done
depends=$(cd "$stage" && dpkg-shlibdeps -O "${objects[@]}" 2> >(grep -v 'should already be installed' >&2) |
          sed -n 's/^shlibs:Depends=//p')

mkdir -p "$pkg/DEBIAN"
size=$(du -k -s --exclude=DEBIAN "$pkg" | cut -f1)
cat >"$pkg/DEBIAN/control" <<CONTROL
Package: telmira
Version: $version
Architecture: $arch
Maintainer: TELMIRA developers <telmira@example.org>
Installed-Size: $size
Depends: $depends
Recommends: logrotate
Section: comm
Priority: optional
Description: send SMS through a GSM modem from the command line
 telmira sends SMS through a GSM modem or mobile phone on a serial port,
 talking AT commands in PDU mode: GSM 7-bit, 8-bit and UCS2 text,
 concatenated and flash messages, a dated log, a time limit, exit codes for
 scripts (200 = sent) and plug-ins. It tells on standard error why a run did
 not send.
 .
 gantrel is a relay server that sends what smscntr hands it over TCP; a
 systemd unit runs it as an unprivileged user (not enabled by default: the
 relay has no login). telmirad is a sending service that drains a durable
 queue (SQLite, or PostgreSQL shared by several hosts) through a pool of
 modems; its unit runs it as the user telmira. modemsim simulates a modem
 for tests, pdutool builds and reads SMS PDUs.
CONTROL
cat >"$pkg/DEBIAN/conffiles" <<CONFFILES
/etc/default/gantrel
/etc/logrotate.d/telmira
/etc/telmira/telmira.INI
CONFFILES
[ -e "$pkg/etc/telmira/telmirad.conf" ] && echo /etc/telmira/telmirad.conf >>"$pkg/DEBIAN/conffiles"
(cd "$pkg" && find . -type f ! -path './DEBIAN/*' ! -path './etc/*' -printf '%P\0' | sort -z |
   xargs -0 md5sum >DEBIAN/md5sums)
chmod 644 "$pkg"/DEBIAN/*
if [ -e "$pkg/usr/bin/telmirad" ]; then
  install -m 755 packaging/debian/postinst "$pkg/DEBIAN/postinst"
fi

deb=$out/telmira_${version}_${arch}.deb
dpkg-deb --root-owner-group "${compression[@]}" --build "$pkg" "$deb" >/dev/null
if [ $lintian -eq 1 ]; then
  # Errors fail the build; warnings and notes are shown.
  status=0
  report=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1) || status=$?
  grep -v 'running with root privileges' <<<"$report" >&2 || true
  if [ $status -ne 0 ]; then
    echo "lintian found errors in $deb" >&2
    exit 1
  fi
fi
echo "$deb"
