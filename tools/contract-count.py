#!/usr/bin/env python3
"""Counts the driver contract's virtual entries.

For each interface class it prints the virtual entries, how many of them sit
in no comment block that says what they do, and how many no class of the
source tree overrides. A virtual counts as commented when the run of
non-blank lines it belongs to starts with a comment other than a
"// ---- section ----" heading, or a comment stands right above it; as overridden when a class of the tree that
derives from the interface (drivers and test doubles alike) declares the
name with `override`.

  tools/contract-count.py            # the figures per class
  tools/contract-count.py --list     # and the entries that fail a count
  tools/contract-count.py --check    # exit 1 when a count is not 0 (a test)
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (header, class) of every interface a driver meets.
INTERFACES = [
    ("lib_velmorix/db/driver.h", "tDriverSession"),
    ("lib_velmorix/db/driver.h", "tDriverCatalogue"),
    ("lib_velmorix/db/driver.h", "tDriverSql"),
    ("lib_velmorix/db/dbconnection.h", "tDBConnection"),
    ("lib_velmorix/db/statement.h", "tStatement"),
    ("lib_velmorix/isam/isamfile.h", "tISAMFile"),
    ("lib_velmorix/isam/filter/filterhost.h", "tFilterHost"),
]

SOURCE_DIRS = ["lib_velmorix", "lib_base", "lib_common", "server", "client", "fatclient",
               "tests", "bench", "fuzz", "examples", "velmorixcfg"]


def class_body(text, name):
    """Lines of the class body (between its braces), with their numbers."""
    m = re.search(r"^(class|struct)\s+" + name + r"\b[^;{]*\{", text, re.M)
    if not m:
        sys.exit("class %s not found" % name)
    start = m.end()
    depth = 1
    i = start
    while depth:
        c = text[i]
        depth += c == "{"
        depth -= c == "}"
        i += 1
    first_line = text.count("\n", 0, start) + 1
    return first_line, text[start:i - 1].split("\n")


def virtuals(path, name):
    """(line number, member name, commented) of each virtual of the class."""
    with open(os.path.join(ROOT, path)) as f:
        text = f.read()
    first, lines = class_body(text, name)
    out = []
    depth = 0
    block_commented = False
    in_head = False
    after_comment = False
    prev_blank = True
    for n, line in enumerate(lines):
        s = line.strip()
        if depth == 0:
            if not s or re.match(r"(public|protected|private)\s*:", s):
                prev_blank = True
            else:
                if prev_blank:
                    block_commented = False
                    in_head = True
                if in_head:
                    # A "// ---- section ----" heading states no duty.
                    if s.startswith("//") and not s.startswith("// ----"):
                        block_commented = True
                    elif not s.startswith("//"):
                        in_head = False
                prev_blank = False
            if s.startswith("virtual") and "~" not in s.split("(")[0]:
                m = re.match(r"virtual\s+[^(]*?\b(\w+)\s*\(", s)
                if m:
                    out.append((first + n, m.group(1), block_commented or after_comment))
            after_comment = s.startswith("//") and not s.startswith("// ----")
        depth += line.count("{") - line.count("}")
    return out


def source_classes():
    """{class: (bases, names it declares with `override`)} over the tree."""
    classes = {}
    head = re.compile(r"\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?(?::([^;{]*))?\{")
    for d in SOURCE_DIRS:
        for dirpath, _, files in os.walk(os.path.join(ROOT, d)):
            for fn in files:
                if not fn.endswith((".h", ".cpp", ".hpp", ".cc")):
                    continue
                with open(os.path.join(dirpath, fn), errors="replace") as f:
                    text = re.sub(r"//[^\n]*", "", f.read())
                for m in head.finditer(text):
                    # A mixin's argument is a base too (tNoFeatures<tODBCConnection>).
                    bases = re.findall(r"[A-Za-z_][\w:]*", re.sub(
                        r"\b(public|protected|private|virtual)\b", "", m.group(2) or ""))
                    depth, i = 1, m.end()
                    while depth and i < len(text):
                        depth += (text[i] == "{") - (text[i] == "}")
                        i += 1
                    body = text[m.end():i]
                    names = set()
                    for d2 in re.finditer(r"\b(\w+)\s*\(", body):
                        stops = [p for p in (body.find(";", d2.end()), body.find("{", d2.end()))
                                 if p >= 0]
                        tail = body[d2.end():min(stops) if stops else len(body)]
                        if re.search(r"\)\s*(const\s*)?(noexcept\s*)?(override|final)\b", tail):
                            names.add(d2.group(1))
                    entry = classes.setdefault(m.group(1), (set(), set()))
                    entry[0].update(b.split("::")[-1] for b in bases)
                    entry[1].update(names)
    return classes


def overridden_in(classes, base):
    """Names some class deriving from base (at any depth) overrides."""
    derived, grew = {base}, True
    while grew:
        grew = False
        for name, (bases, _) in classes.items():
            if name not in derived and bases & derived:
                derived.add(name)
                grew = True
    names = set()
    for name in derived - {base}:
        names |= classes[name][1]
    return names


def main():
    listing = "--list" in sys.argv or "--check" in sys.argv
    classes = source_classes()
    totals = [0, 0, 0]
    print("%-18s %8s %12s %14s" % ("class", "virtuals", "uncommented", "not overridden"))
    for path, name in INTERFACES:
        v = virtuals(path, name)
        over = overridden_in(classes, name)
        bare = [x for x in v if not x[2]]
        # Pure entries are the contract itself: someone must override them.
        lonely = [x for x in v if x[1] not in over]
        print("%-18s %8d %12d %14d" % (name, len(v), len(bare), len(lonely)))
        for i, k in enumerate((v, bare, lonely)):
            totals[i] += len(k)
        if listing:
            for ln, member, _ in bare:
                print("    uncommented     %s:%d %s" % (path, ln, member))
            for ln, member, _ in lonely:
                print("    not overridden  %s:%d %s" % (path, ln, member))
    print("%-18s %8d %12d %14d" % ("total", *totals))
    if "--check" in sys.argv and (totals[1] or totals[2]):
        sys.exit("every virtual entry states its duty and is replaced by some class: "
                 "see tools/contract-count.py --list")


if __name__ == "__main__":
    main()
