#!/usr/bin/env python3
"""Runs clang-tidy over the sources the dev build compiles; called by tools/tidy.sh.

Arguments: the sources to check (paths from the top of the tree); none means every tracked
source in build/compile_commands.json, so per-OS files that this build does not compile and the
libFuzzer targets of the clang build are left out. TIDY_JOBS sets the number of parallel runs
(default: the number of cores). TIDY_ALL=1 checks every file, whatever is remembered.

A clean result is remembered in two places. The tree records the keys of its clean sources in
tools/tidy-clean.txt (written by a clean run over every source, so a fresh clone on a new
machine knows what was checked when the list was committed), and each check that comes out
clean leaves its key in the user's cache folder ($XDG_CACHE_HOME/vdy/tidy, else
~/.cache/vdy/tidy) under a key made of everything clang-tidy reads: its version, every
.clang-tidy, the compile command and the contents of the source and of each header the compiler
reported for it in the build's dependency log. Paths inside the tree enter the key relative to
its top, so another clone of the same code (CI's fresh clone) finds the results of this one. A file whose key is
remembered in either place is not checked again; findings are never remembered. A source without
a dependency record is always checked. A changed source or header changes the key, so the list
never hides a change.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

TIDY = "clang-tidy-14"
BUILD = "build"
CLEAN_LIST = os.path.join("tools", "tidy-clean.txt")
CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"),
                     "vdy", "tidy")


def git_files(*patterns):
    out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard",
                          *patterns], check=True,
                         capture_output=True, text=True).stdout
    return [f for f in out.split("\0") if f]


def compile_entries(root):
    """Source path (relative to the top) -> (absolute object path, compile command)."""
    with open(os.path.join(BUILD, "compile_commands.json"), encoding="utf-8") as f:
        db = json.load(f)
    entries = {}
    for e in db:
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        src = os.path.relpath(os.path.join(e["directory"], e["file"]), root)
        obj = args[args.index("-o") + 1] if "-o" in args else None
        if obj:
            obj = os.path.normpath(os.path.join(e["directory"], obj))
        entries[src] = (obj, " ".join(args))
    return entries


def dependency_log():
    """Absolute object path -> absolute paths of what its compile read, from ninja's log.

    Only records ninja marks VALID are taken: a stale record may miss a header."""
    out = subprocess.run(["ninja", "-C", BUILD, "-t", "deps"], capture_output=True,
                         text=True, check=False).stdout
    build = os.path.abspath(BUILD)
    deps, current = {}, None
    for line in out.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            target, _, state = line.partition(": ")
            current = None
            if state.endswith("(VALID)"):
                current = deps.setdefault(os.path.normpath(os.path.join(build, target)), [])
        elif current is not None:
            current.append(os.path.normpath(os.path.join(build, line.strip())))
    return deps


class Hasher:
    def __init__(self):
        self.memo = {}

    def file(self, path):
        if path not in self.memo:
            h = hashlib.sha256()
            try:
                with open(path, "rb") as f:
                    h.update(f.read())
            except OSError:
                h.update(b"\0missing")
            self.memo[path] = h.hexdigest()
        return self.memo[path]


def read_clean_list():
    """Keys of the committed list; a line is "<key> <source>"."""
    try:
        with open(CLEAN_LIST, encoding="utf-8") as f:
            return {line.split()[0] for line in f if line.strip() and not line.startswith("#")}
    except OSError:
        return set()


def write_clean_list(keys):
    tmp = CLEAN_LIST + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("# Sources clang-tidy found clean, by the key tools/tidy.py makes of what it read.\n"
                "# Written by a clean run of tools/tidy.sh over every source; commit it with the code.\n")
        for src in sorted(keys):
            f.write(f"{keys[src]} {src}\n")
    os.replace(tmp, CLEAN_LIST)


def main():
    root = os.getcwd()
    entries = compile_entries(root)
    if len(sys.argv) > 1:
        files = [os.path.relpath(os.path.abspath(f), root) for f in sys.argv[1:]]
        unknown = [f for f in files if f not in entries]
        if unknown:
            print("tidy: not compiled by the dev build: " + " ".join(unknown), file=sys.stderr)
            return 2
    else:
        files = sorted(set(git_files("*.cpp", "*.c")) & set(entries))

    version = subprocess.run([TIDY, "--version"], capture_output=True, text=True,
                             check=True).stdout
    hasher = Hasher()
    common = hashlib.sha256(version.encode())
    for cfg in sorted(set(git_files("*.clang-tidy"))):
        common.update(cfg.encode() + b"\0" + hasher.file(cfg).encode())
    deps = dependency_log()

    top = root.rstrip("/") + "/"

    # The top also stands alone in the test programs' definitions (-DVDY_SOURCE_DIR="<top>").
    top_alone = re.compile(re.escape(root.rstrip("/")) + r'(?=[\\"\'\s]|$)')

    def inside(text):
        return top_alone.sub("@TOP@", text.replace(top, "@TOP@/"))

    def key(src):
        obj, command = entries[src]
        if obj not in deps:
            return None
        h = common.copy()
        h.update(inside(command).encode())
        for path in sorted(set(deps[obj]) | {os.path.abspath(src)}, key=inside):
            h.update(b"\0" + inside(path).encode() + b"\0" + hasher.file(path).encode())
        return h.hexdigest()

    os.makedirs(CACHE, exist_ok=True)
    check_all = os.environ.get("TIDY_ALL") == "1"
    committed = set() if check_all else read_clean_list()
    keys = {}
    todo = []
    for src in files:
        k = key(src)
        keys[src] = k
        if k is None or check_all or (k not in committed
                                      and not os.path.exists(os.path.join(CACHE, k))):
            todo.append((src, k))
    print(f"tidy: {len(files)} files, {len(files) - len(todo)} unchanged since a clean run",
          flush=True)

    noise = ("warnings generated", "warning generated", "Suppressed ", "Use -header-filter")

    def run(item):
        src, k = item
        p = subprocess.run([TIDY, "-p", BUILD, "--quiet", src], capture_output=True, text=True,
                           check=False)
        lines = [l for l in (p.stdout + p.stderr).splitlines()
                 if l.strip() and not any(n in l for n in noise)]
        clean = p.returncode == 0 and not lines
        if clean and k:
            open(os.path.join(CACHE, k), "w", encoding="utf-8").close()
        return src, clean, lines

    jobs = int(os.environ.get("TIDY_JOBS") or os.cpu_count() or 1)
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for src, clean, lines in pool.map(run, todo):
            if not clean:
                failed.append(src)
                print("\n".join(lines or [f"{src}: {TIDY} failed"]), flush=True)
    if failed:
        print(f"tidy: findings in {len(failed)} files: " + " ".join(failed))
        return 1
    print("tidy: no findings")
    whole = len(sys.argv) == 1
    recorded = {src: k for src, k in keys.items() if k}
    if whole and {k for k in recorded.values()} != committed:
        write_clean_list(recorded)
        print(f"tidy: {CLEAN_LIST} now records {len(recorded)} clean sources")
    return 0


if __name__ == "__main__":
    sys.exit(main())
