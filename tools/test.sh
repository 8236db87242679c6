#!/bin/sh
# Sets everything up, builds, and runs every test.
set -eu
cd "$(dirname "$0")/.."
sh tools/setup.sh
sh tools/build.sh dev
ctest --preset dev
# The Debian package, unpacked and run as a user would run it.
sh tools/test-package.sh build
