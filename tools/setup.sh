#!/bin/sh
# Installs what the build and the tests need on Debian 12 (as root), skipping what is there.
set -eu
cd "$(dirname "$0")/.."

# wine64 and the mingw-w64 compilers: the bridge that hosts a Windows selection library, the
# Windows builds of the stand-in, and their tests. LibreOffice Calc and its development kit:
# the offer export's helper and template, and its Russian language pack, so that Calc opens the
# offer in Russian; python3-xlrd reads the workbooks back in its tests.
# dpkg-dev, file, lintian, desktop-file-utils and man-db: making and checking the package.
# clang-tidy-14 (which brings python3) for tools/tidy.sh. libcpp-httplib-dev: the selection
# service's HTTP server; wrk: its load benchmark.
PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite
  libgl-dev libsqlite3-dev zlib1g-dev libssl-dev fonts-wine fonts-dejavu-core mdbtools clang libclang-rt-14-dev xvfb
  clang-tidy-14 libcpp-httplib-dev wrk ccache
  xauth poppler-utils qt6-translations-l10n openbox wmctrl x11-utils
  fonts-liberation fonts-liberation2 fonts-crosextra-carlito fonts-crosextra-caladea
  fonts-ipafont-gothic
  wine64 gcc-mingw-w64-x86-64 gcc-mingw-w64-i686 g++-mingw-w64-x86-64 g++-mingw-w64-i686
  libreoffice-calc libreoffice-l10n-ru libreoffice-dev python3-xlrd
  dpkg-dev file lintian desktop-file-utils man-db"
missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
# Node.js may come from elsewhere with its own npm; the Debian packages only when it's absent.
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
fi

# mdb-reader (npm) is a second reader the tests compare our files with.
if [ ! -d tests/oracle/node_modules/mdb-reader ]; then
    (cd tests/oracle && npm ci --no-audit --no-fund --loglevel=error)
fi
