#!/bin/sh
# The same tests, built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."
sh tools/build.sh asan
ctest --preset asan
