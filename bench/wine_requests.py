#!/usr/bin/env python3
"""Counts the requests that one process of a run made to wineserver, from the log of
a server started with `wineserver -f -d1` (each request is logged as
`TID: name( args )`, its reply as `TID: name() = STATUS ...`).

The process is the one that opened a file whose name contains MARKER (its first
create_file of it): threads are mapped to processes through the replies of
init_first_thread (pid and tid) and new_thread (the new tid, in its creator's
process).

Usage: wine_requests.py LOG MARKER   prints `COUNT NAME` lines, most frequent first,
and a last line `total COUNT`.
"""
import collections
import re
import sys

LINE = re.compile(r"^([0-9a-f]{4}): ([a-z_0-9]+)\((.*)$")
FIELD = re.compile(r"\b(pid|tid)=([0-9a-f]{4})")


def main():
    log, marker = sys.argv[1], sys.argv[2].lower()
    process_of = {}
    counts = collections.defaultdict(collections.Counter)
    chosen = None
    with open(log, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            match = LINE.match(line)
            if not match:
                continue
            tid, name, rest = match.groups()
            if rest.startswith(") = "):
                fields = dict(FIELD.findall(rest))
                if name == "init_first_thread" and "pid" in fields:
                    process_of[fields["tid"]] = fields["pid"]
                elif name == "new_thread" and "tid" in fields and tid in process_of:
                    process_of[fields["tid"]] = process_of[tid]
                continue
            pid = process_of.get(tid)
            if pid is None:
                continue
            counts[pid][name] += 1
            if chosen is None and name == "create_file" and marker in rest.lower():
                chosen = pid
    if chosen is None:
        sys.exit(f"wine_requests.py: no process opened a file named like {marker!r}")
    for name, count in counts[chosen].most_common():
        print(count, name)
    print("total", sum(counts[chosen].values()))


if __name__ == "__main__":
    main()
