#!/bin/sh
# Builds the Debian package from a build folder (default: the dev build, built first when
# missing) and checks it with lintian and desktop-file-validate. Prints the package's path.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/CPackConfig.cmake" ] || sh tools/build.sh dev
cmake --build "$build" >/dev/null
out=$build/package
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack --config CPackConfig.cmake -B "$(pwd)/package" >package/cpack.log 2>&1) || {
    cat "$out/cpack.log"
    exit 1
}
deb=$(ls "$out"/*.deb)
desktop-file-validate dist/vdy.desktop
# Errors fail the build; warnings are listed for the reader.
lintian --fail-on error --tag-display-limit 0 "$deb" >&2
echo "$deb"
