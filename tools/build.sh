#!/bin/sh
# Configures and builds one preset of CMakePresets.json (default: dev). Extra arguments go to
# cmake's configure step.
set -eu
cd "$(dirname "$0")/.."
preset=${1:-dev}
[ $# -gt 0 ] && shift
# ccache (tools/setup.sh installs it) makes rebuilds cheap, also in another clone of the tree:
# paths under the top are hashed relative to it, and the build folder's own path is left out
# of the hash (the debugging information then names the clone that first compiled an object).
launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
    CCACHE_BASEDIR=$PWD
    CCACHE_NOHASHDIR=1
    export CCACHE_BASEDIR CCACHE_NOHASHDIR
fi
# shellcheck disable=SC2086
cmake --preset "$preset" $launcher "$@" >/dev/null
cmake --build --preset "$preset"
