#!/bin/sh
# clang-tidy over every source of the program and its tests (the checks are in .clang-tidy);
# fails on any finding. Uses the dev build's compile commands.
set -eu
cd "$(dirname "$0")/.."
[ -f build/compile_commands.json ] || sh tools/build.sh dev
files=$(git ls-files '*.cpp' | grep -v -e '^tests/fuzz/' -e '_win\.cpp$')
# shellcheck disable=SC2086
run-clang-tidy-14 -quiet -p build -j 2 $files 2>&1 | grep -v -e '^[0-9]* warnings\? generated' \
    -e '^Suppressed' -e '^Use -header-filter' -e 'Enabled checks' -e '^ *$' > build/tidy.log || true
if grep -q -e 'warning:' -e 'error:' build/tidy.log; then
    grep -e 'warning:' -e 'error:' build/tidy.log | sort -u
    echo "tidy: findings above"
    exit 1
fi
echo "tidy: no findings"
