#!/usr/bin/env python3
"""Instructions per request of the server program's session thread, from
callgrind's output, split into the database driver's part and the server's
own.

    instructions.py SESSION.out [label] [--longer SESSION2.out] [--pgbouncer SHORT LONG]

The file is the session thread's part after the benchmark's set-up
(callgrind's --separate-threads=yes and --dump-after at the key request that
ends it): the requests of one bench_e2e row. The driver's part is the inclusive cost of
every call from outside the driver's libraries into them (ODBC, libpq, TLS);
the rest, the frame handling and the C library called by the server's own
code among it, is the server's own.

With --longer, SESSION2.out is the same row's session thread in a longer run:
the figures are then the differences of the two runs over the difference of
their requests, so that what a run does once (the session's end, the first
statements' preparing, its share of the set-up) cancels out, and a slower
machine, fitting fewer requests into the run, counts the same.

With --pgbouncer, SHORT and LONG name two runs of PgBouncer under callgrind
behind the same row: SHORT.PID.out (the count of the process that served,
PID in SHORT.pid) and SHORT.statements (the statements it passed on, from
its statistics); the
differences of the two give its instructions per statement passed on, with
its start, the logins and the prepares cancelled out.
"""
import glob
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


def pgbouncer_run(prefix):
    """All instructions of a PgBouncer run, and the statements it passed on."""
    # The process that served: the others are starts retried on another
    # port, and the daemon's parents before it detached.
    with open(prefix + ".pid") as f:
        pid = f.read().strip()
    total = 0
    for path in glob.glob(f"{prefix}.{pid}.out"):
        with open(path) as f:
            for line in f:
                if line.startswith("totals:") or line.startswith("summary:"):
                    total = int(line.split()[1])
    with open(prefix + ".statements") as f:
        text = f.read().strip()
    return total, int(text or 0)


def pgbouncer_per_statement(short, long):
    (i1, s1), (i2, s2) = pgbouncer_run(short), pgbouncer_run(long)
    return (i2 - i1) / (s2 - s1) if s2 > s1 else None


def main():
    args = sys.argv[1:]
    pgb = None
    if "--pgbouncer" in args:
        k = args.index("--pgbouncer")
        if len(args) < k + 3:
            sys.exit(__doc__)
        pgb = pgbouncer_per_statement(args[k + 1], args[k + 2])
        args = args[:k] + args[k + 3:]
    longer = None
    if "--longer" in args:
        k = args.index("--longer")
        if len(args) < k + 2:
            sys.exit(__doc__)
        longer = read(args[k + 1])
        args = args[:k] + args[k + 2:]
    if not args:
        sys.exit(__doc__)
    total, driver, requests = read(args[0])
    label = args[1] if len(args) > 1 else args[0]
    n = sum(requests.values())
    if longer is not None:
        total2, driver2, requests2 = longer
        n2 = sum(requests2.values())
        if n2 <= n:
            sys.exit(f"{label}: the longer run served {n2} requests, the shorter {n}")
        total, driver, n = total2 - total, driver2 - driver, n2 - n
        requests = requests2 - requests
    if n <= 0:
        sys.exit(f"{label}: no requests")
    kinds = ", ".join(f"{k} {v}" for k, v in requests.most_common() if v > 0)
    pgb_text = f"{pgb:>9.0f}" if pgb is not None else f"{'-':>9}"
    print(f"{label:<18} {n:>8} {total / n:>10.0f} {driver / n:>8.0f} {(total - driver) / n:>8.0f} {pgb_text}   {kinds}")


if __name__ == "__main__":
    main()
