# Sourced by the server benchmarks: starts "$bin/vdy-server" with the arguments given, on a free
# loop-back port, its standard output in "$work/out" and errors in "$work/log"; sets $pid and
# $port, and ends it (and removes $work) when the script exits. $name names the caller in
# messages. Run it under nice by putting "nice -n 19" in $server_prefix.
start_server() {
    $server_prefix "$bin/vdy-server" "$@" >"$work/out" 2>"$work/log" &
    pid=$!
    trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
    trap 'exit 1' INT TERM HUP PIPE
    port=""
    for _ in $(seq 100); do
        port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/out")
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || { echo "$name: the server did not start" >&2; cat "$work/log" >&2; exit 1; }
}
