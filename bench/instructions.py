#!/usr/bin/env python3
"""Instructions per request of the server program's session thread, from
callgrind's output, split into the database driver's part and the server's
own.

    instructions.py SESSION.out [label]

The file is the session thread's part after the benchmark's set-up
(callgrind's --separate-threads=yes and --dump-after at the key request that
ends it): the requests of one bench_e2e row. The driver's part is the inclusive cost of
every call from outside the driver's libraries into them (ODBC, libpq, TLS);
the rest, the frame handling and the C library called by the server's own
code among it, is the server's own.
"""
import os
import re
import sys
from collections import Counter

DRIVER = re.compile(r"odbc|libpq|libssl|libcrypto|libmaria|libsqlite", re.I)


def in_driver(path):
    # By file name: a checkout's folder may carry any of these words.
    return bool(DRIVER.search(os.path.basename(path)))
NAME = re.compile(r"^(ob|cob|fn|cfn)=\((\d+)\)(?: (.*))?$")


def read(path):
    """Total instructions, the driver's part, and calls per request handler."""
    objects, functions = {}, {}
    ob = cob = cfn = None
    total = driver = 0
    requests = Counter()
    with open(path) as f:
        lines = f.read().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        m = NAME.match(line)
        if m:
            kind, ident, name = m.groups()
            table = objects if kind in ("ob", "cob") else functions
            if name:
                table[ident] = name
            if kind == "ob":
                ob, cob = ident, None
            elif kind == "fn":
                cob = None
            elif kind == "cob":
                cob = ident
            else:
                cfn = ident
        elif line.startswith("calls="):
            count = int(line.split("=")[1].split()[0])
            cost = int(lines[i + 1].split()[1])
            callee = functions.get(cfn, "")
            if callee.startswith("tDBServer::ROP_"):
                requests[callee.split("::")[1].split("(")[0]] += count
            target = objects.get(cob if cob is not None else ob, "")
            if in_driver(target) and not in_driver(objects.get(ob, "")):
                driver += cost
            cob = None
            i += 1
        elif line.startswith("totals:") or line.startswith("summary:"):
            total = int(line.split()[1])
        i += 1
    return total, driver, requests


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    total, driver, requests = read(sys.argv[1])
    label = sys.argv[2] if len(sys.argv) > 2 else sys.argv[1]
    n = sum(requests.values())
    if n <= 0:
        sys.exit(f"{label}: no requests")
    kinds = ", ".join(f"{k} {v}" for k, v in requests.most_common() if v > 0)
    print(f"{label:<18} {n:>8} {total / n:>10.0f} {driver / n:>8.0f} {(total - driver) / n:>8.0f}   {kinds}")


if __name__ == "__main__":
    main()
