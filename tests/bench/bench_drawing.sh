#!/bin/sh
# /v1/select alone and beside 8 connections drawing datasheets, in one run of one server, in
# rounds that alternate: the select rate beside the sheets as a share of its rate alone.
# Drawing has a worker of its own; selections should keep their workers and most of their rate.
# Not a test: it measures and prints.
#   sh tests/bench/bench_drawing.sh [BUILD_DIR] [SECONDS] [ROUNDS]
set -eu
build=${1:-build}
seconds=${2:-20}
rounds=${3:-2}
bin=$build/bin
command -v wrk >/dev/null 2>&1 || { echo "bench_drawing: wrk is not installed" >&2; exit 77; }
work=$(mktemp -d)
name=bench_drawing server_prefix=""
. "$(dirname "$0")/server_start.sh"
start_server --db "$bin/vdy.mdb" --listen 127.0.0.1:0
url="http://127.0.0.1:$port"
select="$url/v1/select?series=0&flow=25000&pressure=1700&criterion=0&deviation=10"
sheet="$url/v1/fans/0/24/datasheet.pdf?flow=25000&pressure=1700"
curl -sf "$url/readyz" >/dev/null
cat >"$work/check.lua" <<'LUA'
done = function(summary, latency, requests)
  io.write(string.format("rate %.1f p50 %.1f p99 %.1f non200 %d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, summary.errors.status))
end
LUA
# connections, URL, seconds
measure() { wrk -t 1 -c "$1" -d "${3}s" --latency -s "$work/check.lua" "$2" | grep '^rate'; }
echo "vdy-server, default workers; select at 2 connections; sheets at 8; ${seconds}s each"
for round in $(seq "$rounds"); do
    alone=$(measure 2 "$select" "$seconds")
    echo "round $round, select alone:        $alone"
    # The sheets start first and end last: the selections run beside them throughout.
    measure 8 "$sheet" $((seconds + 2)) >"$work/sheets" &
    sheets=$!
    sleep 1
    beside=$(measure 2 "$select" "$seconds")
    wait $sheets
    echo "round $round, select beside sheets: $beside"
    echo "round $round, sheets:               $(cat "$work/sheets")"
    echo "$alone $beside" | awk -v r="$round" '{printf "round %s, select beside sheets / alone: %.0f %%\n", r, 100 * $10 / $2}'
done
