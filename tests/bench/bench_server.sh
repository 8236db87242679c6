#!/bin/sh
# Load on vdy-server with wrk: /v1/select, a catalogue row, a chart and a datasheet at 2 and 16
# connections, with requests per second, latency percentiles, errors and the server's memory.
# Not a test: it measures and prints. WORKERS 0: the server's default.
#   sh tests/bench/bench_server.sh [BUILD_DIR] [SECONDS] [WORKERS]
set -eu
build=${1:-build}
seconds=${2:-10}
workers=${3:-0}
bin=$build/bin
command -v wrk >/dev/null 2>&1 || { echo "bench_server: wrk is not installed" >&2; exit 77; }
work=$(mktemp -d)
set -- --db "$bin/vdy.mdb" --listen 127.0.0.1:0
[ "$workers" -gt 0 ] && set -- "$@" --workers "$workers"
name=bench_server server_prefix=""
. "$(dirname "$0")/server_start.sh"
start_server "$@"
rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$pid/status"; }
# Every request is checked: a status other than 200 counts as an error in wrk's summary.
cat >"$work/check.lua" <<'LUA'
errors = 0
response = function(status, headers, body)
  if status ~= 200 then errors = errors + 1 end
end
done = function(summary, latency, requests)
  io.write(string.format("non-200 answers: %d\n", summary.errors.status))
end
LUA
url="http://127.0.0.1:$port"
curl -sf "$url/readyz" >/dev/null
echo "vdy-server with ${workers} workers (0: its default); RSS at start: $(rss)"
# Fan 24 is the first selected at this duty point in the demo catalogue.
for target in "/v1/select?series=0&flow=25000&pressure=1700&criterion=0&deviation=10" \
              "/v1/fans/0/12" \
              "/v1/fans/0/12/chart.png?kind=aero&flow=25000&pressure=1700" \
              "/v1/fans/0/24/datasheet.pdf?flow=25000&pressure=1700"; do
    for c in 2 16; do
        echo "== $target, $c connections, ${seconds}s"
        wrk -t 2 -c "$c" -d "${seconds}s" --latency -s "$work/check.lua" "$url$target" |
            grep -E "Requests/sec|Latency  |50%|99%|Socket errors|Non-2xx|non-200|requests in"
        echo "RSS: $(rss)"
    done
done
