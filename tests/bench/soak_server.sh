#!/bin/sh
# Memory of vdy-server under a long, modest load: one connection (at the lowest priority, so
# the machine stays usable), about a hundred requests per second over select, explain, a
# catalogue row and a chart, with the resident memory printed every minute. Not a test.
#   sh tests/bench/soak_server.sh [BUILD_DIR] [MINUTES]
set -eu
build=${1:-build}
minutes=${2:-30}
bin=$build/bin
command -v wrk >/dev/null 2>&1 || { echo "soak_server: wrk is not installed" >&2; exit 77; }
work=$(mktemp -d)
name=soak_server server_prefix="nice -n 19"
. "$(dirname "$0")/server_start.sh"
start_server --db "$bin/vdy.mdb" --listen 127.0.0.1:0 --workers 2
cat >"$work/mix.lua" <<'LUA'
local paths = {
  "/v1/select?series=0&flow=25000&pressure=1700",
  "/v1/select?series=1&flow=8000&pressure=600&criterion=2&deviation=20",
  "/v1/explain?series=0&flow=25000&pressure=1700",
  "/v1/fans/0/12",
  "/v1/select?series=2&flow=12000&pressure=800&deviation=10",
  "/v1/fans/0/12/chart.png?kind=aero&flow=25000&pressure=1700",
}
local i = 0
request = function()
  i = i + 1
  return wrk.format("GET", paths[(i % #paths) + 1])
end
delay = function() return 10 end
done = function(summary) io.write(string.format("non-200 answers: %d\n", summary.errors.status)) end
LUA
rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$pid/status"; }
echo "$(date +%T) RSS $(rss)"
nice -n 19 wrk -t1 -c1 -d"${minutes}m" -s "$work/mix.lua" "http://127.0.0.1:$port" \
    >"$work/wrk" 2>&1 &
load=$!
while kill -0 $load 2>/dev/null; do
    sleep 60
    echo "$(date +%T) RSS $(rss)"
done
grep -E "requests in|Requests/sec|non-200|Socket errors" "$work/wrk"
