#!/bin/sh
# Configures and builds into the given folder (default: build). Extra arguments go to cmake.
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build}
[ $# -gt 0 ] && shift
cmake -S . -B "$dir" -G Ninja -DVDY_WERROR=ON "$@" >/dev/null
cmake --build "$dir"
