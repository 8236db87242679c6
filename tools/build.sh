#!/bin/sh
# Configures and builds into the given folder (default: build). Extra arguments go to cmake.
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build}
[ $# -gt 0 ] && shift
# ccache, where installed, makes rebuilds in several clones of the tree cheap.
launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S . -B "$dir" -G Ninja -DVDY_WERROR=ON $launcher "$@" >/dev/null
cmake --build "$dir"
