#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for the given seconds (default 60).
set -eu
cd "$(dirname "$0")/.."
secs=${1:-60}
cmake --preset fuzz >/dev/null
targets=$(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz-[a-z0-9-]*\):.*/\1/p')
[ -n "$targets" ] || { echo "fuzz: no targets"; exit 0; }
# shellcheck disable=SC2086
cmake --build build-fuzz --target $targets
for name in $targets; do
    corpus=build-fuzz/corpus/$name
    mkdir -p "$corpus"
    seeds=""
    [ -d "tests/fuzz/seeds/$name" ] && seeds="tests/fuzz/seeds/$name"
    echo "fuzz: $name for ${secs}s"
    # shellcheck disable=SC2086
    ASAN_OPTIONS=detect_leaks=0 "build-fuzz/bin/$name" -max_total_time="$secs" -rss_limit_mb=2048 \
        -timeout=10 -print_final_stats=1 "$corpus" $seeds 2>&1 | tail -n 12
done
