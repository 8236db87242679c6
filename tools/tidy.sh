#!/bin/sh
# clang-tidy over the sources of the program and its tests that the dev build compiles (the
# checks are in .clang-tidy, tests/.clang-tidy); fails on any finding. Brings the dev tree up
# to date first (nothing to do after tools/test.sh) and uses its compile commands and generated
# headers. Arguments: only these sources. TIDY_JOBS: parallel runs (default: all cores).
# Clean results are remembered in the user's cache folder (keyed by content, not by the
# clone), so a second run, or CI in a fresh clone, checks only what changed.
set -eu
cd "$(dirname "$0")/.."
if ! command -v clang-tidy-14 >/dev/null 2>&1; then
    echo "tidy: clang-tidy-14 is missing (sh tools/setup.sh installs it)" >&2
    exit 1
fi
sh tools/build.sh dev
# The benchmarks are left out of the test command's build; their sources are checked too.
cmake --build --preset dev --target benchmarks
exec python3 tools/tidy.py "$@"
