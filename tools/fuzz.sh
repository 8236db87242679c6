#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for the given seconds (default 60).
# A crash, an undefined-behaviour report or a leak of ours fails the run.
set -eu
cd "$(dirname "$0")/.."
secs=${1:-60}
cmake --preset fuzz >/dev/null
targets=$(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz-[a-z0-9-]*\):.*/\1/p')
[ -n "$targets" ] || { echo "fuzz: no targets"; exit 0; }
# shellcheck disable=SC2086
cmake --build build-fuzz --target $targets
# The font library and Qt's glyph cache keep what they load for the life of the process.
export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
failed=""
for name in $targets; do
    corpus=build-fuzz/corpus/$name
    log=build-fuzz/$name.log
    mkdir -p "$corpus"
    seeds=""
    [ -d "tests/fuzz/seeds/$name" ] && seeds="tests/fuzz/seeds/$name"
    echo "fuzz: $name for ${secs}s"
    status=0
    # shellcheck disable=SC2086
    "build-fuzz/bin/$name" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 "$corpus" $seeds >"$log" 2>&1 || status=$?
    # libFuzzer's summary: the last status line, the final statistics and any report.
    grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -n 1 || true
    grep -E '^(stat::|SUMMARY|==[0-9]+==ERROR|Done )|runtime error' "$log" || true
    if [ "$status" -ne 0 ]; then
        echo "fuzz: $name failed (status $status); the whole log is $log"
        tail -n 40 "$log"
        failed="$failed $name"
    fi
done
[ -z "$failed" ] || { echo "fuzz: failed:$failed"; exit 1; }
