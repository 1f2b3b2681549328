#!/usr/bin/env bash
# Installs what the build, the tests, the fuzzers and the Windows cross build need, when it is missing.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in cmake ninja-build g++ clang-format libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev \
           g++-mingw-w64-i686-posix mingw-w64-tools time; do
  have_pkg "$pkg" || need+=("$pkg")
done
# GoogleTest's sources (/usr/src/googletest), which the Windows build compiles for its test program.
have_pkg googletest || need+=(googletest)
# The HTTP API of telmirad (cpp-httplib, nlohmann-json, OpenSSL) and its browser test (chromium).
for pkg in libcpp-httplib-dev nlohmann-json3-dev libssl-dev pkg-config chromium; do
  have_pkg "$pkg" || need+=("$pkg")
done
# The Debian package and its checks (scripts/package.sh, scripts/check-man.sh).
for pkg in dpkg-dev lintian man-db; do
  have_pkg "$pkg" || need+=("$pkg")
done
# The Windows installer and zip (scripts/package-windows.sh): wixl and msibuild of msitools, zip.
for pkg in msitools wixl zip; do
  have_pkg "$pkg" || need+=("$pkg")
done
# The Windows programs are tested under Wine (32-bit), with a virtual display for message boxes.
# locales: localedef and the locale sources, for the Cyrillic code page of the COM server's tests.
for pkg in wine wine32:i386 wine64 libwine-dev xvfb xauth xdotool locales; do
  have_pkg "$pkg" || need+=("$pkg")
done
# The message queue's engines, and the PostgreSQL server its tests start a private cluster of.
for pkg in libsqlite3-dev libpq-dev postgresql; do
  have_pkg "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${need[*]} (run as root, or install them with apt-get)" >&2
    exit 1
  fi
  echo "installing: ${need[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
