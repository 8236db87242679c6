#!/usr/bin/env python3
"""Malformed requests against a running vdy-server: any bytes, pieces of requests in any
order, and request lines that parse with mangled queries and headers; every tenth client goes
away before its answer. Each client closes its side after sending, which the server takes as
gone (status 0 below). Prints the statuses answered, the time taken and the server's memory
before and after, and checks that a selection is answered as before. Measures; asserts nothing
beyond the server still answering.

    python3 tests/bench/bench_malformed.py PORT [COUNT] [PID]
"""
import random
import socket
import sys
import time
from collections import Counter

PIECES = [b"GET", b"POST", b"get", b"G\0T", b"/v1/select", b"/v1/fans/", b"/../", b"%",
          b"%zz", b"%00", b"?", b"&", b"=", b"series=", b"flow=", b"HTTP/1.1", b"HTTP/9.9",
          b"HTTP/1.", b" ", b"\r\n", b"\n", b":", b"Host: t", b"\xff\xfe", b"\xd0",
          b"Content-Length: -1", b"Transfer-Encoding: chunked", "№".encode()]


def rss(pid):
    if not pid:
        return "?"
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS"):
                return line.split(":")[1].strip()
    return "?"


def request(rnd, i):
    kind = i % 3
    if kind == 0:
        return bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 300)))
    if kind == 1:
        return b"".join(rnd.choice(PIECES) for _ in range(rnd.randrange(1, 12)))
    query = bytes(rnd.randrange(32, 127) for _ in range(rnd.randrange(0, 200))).replace(b" ", b"+")
    header = bytes(rnd.randrange(256) for _ in range(rnd.randrange(0, 100)))
    return b"GET /v1/select?" + query + b" HTTP/1.1\r\n" + header + b"\r\n"


def exchange(port, data, wait, half_close=True):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    try:
        s.sendall(data + b"\r\n\r\n")
        # Without more bytes from us the server reads to the end instead of to its time-out
        # (and, seeing the end, does not answer).
        if half_close:
            s.shutdown(socket.SHUT_WR)
        if not wait:
            return None
        reply = b""
        while True:
            d = s.recv(65536)
            if not d:
                break
            reply += d
        parts = reply.split(b" ", 2)
        return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
    finally:
        s.close()


def main():
    port = int(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    pid = sys.argv[3] if len(sys.argv) > 3 else None
    rnd = random.Random(28)
    statuses = Counter()
    print(f"RSS before: {rss(pid)}")
    start = time.monotonic()
    for i in range(count):
        st = exchange(port, request(rnd, i), i % 10 != 9)
        if st is not None:
            statuses[st] += 1
    took = time.monotonic() - start
    print(f"{count} malformed requests in {took:.1f} s ({count / took:.0f}/s); answered: "
          + ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items())))
    ok = exchange(port, b"GET /v1/select?series=0&flow=25000&pressure=1700 HTTP/1.1\r\n"
                        b"Host: t\r\nConnection: close", True, half_close=False)
    print(f"a selection afterwards: {ok}; RSS after: {rss(pid)}")
    return 0 if ok == 200 else 1


if __name__ == "__main__":
    sys.exit(main())
