#!/bin/sh
# Configures and builds one preset of CMakePresets.json (default: dev). Extra arguments go to
# cmake's configure step.
set -eu
cd "$(dirname "$0")/.."
preset=${1:-dev}
[ $# -gt 0 ] && shift
# ccache, where installed, makes rebuilds in several clones of the tree cheap.
launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake --preset "$preset" $launcher "$@" >/dev/null
cmake --build --preset "$preset"
