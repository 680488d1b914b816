#!/usr/bin/env python3
"""Prints what an LCOV file (llvm-cov export -format=lcov) says was reached.

    coverage_report.py ROOT LCOV_FILE [PREFIX...]

One row per source file under ROOT whose path (relative to ROOT) starts
with a PREFIX (all of ROOT without one) and that ran at least one line:
lines reached / lines, branches reached / branches, then the lines never
reached, as ranges. A last row adds up the rows. Reached means run at least
once; a branch is reached when its direction was taken.
"""
import os
import sys


def ranges(lines):
    """[3, 4, 5, 9] -> "3-5 9"."""
    out = []
    for line in sorted(lines):
        if out and out[-1][1] == line - 1:
            out[-1][1] = line
        else:
            out.append([line, line])
    return " ".join(str(a) if a == b else "%d-%d" % (a, b) for a, b in out)


def read_lcov(path):
    """{file: (line -> count, [branch counts])}"""
    files = {}
    current = None
    with open(path) as lcov:
        for row in lcov:
            row = row.strip()
            if row.startswith("SF:"):
                current = files.setdefault(row[3:], ({}, []))
            elif row.startswith("DA:") and current is not None:
                line, count = row[3:].split(",")[:2]
                current[0][int(line)] = current[0].get(int(line), 0) + int(count)
            elif row.startswith("BRDA:") and current is not None:
                taken = row[5:].split(",")[3]
                current[1].append(0 if taken == "-" else int(taken))
    return files


def percent(part, whole):
    return "%5.1f%%" % (100.0 * part / whole) if whole else "    -"


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    root, lcov, prefixes = os.path.realpath(argv[1]), argv[2], argv[3:]
    rows = []
    for path, (lines, branches) in sorted(read_lcov(lcov).items()):
        relative = os.path.relpath(os.path.realpath(path), root)
        if relative.startswith("..") or (
                prefixes and not any(relative.startswith(p) for p in prefixes)):
            continue
        reached = sum(1 for count in lines.values() if count > 0)
        if reached == 0:
            continue
        missed = [line for line, count in lines.items() if count == 0]
        taken = sum(1 for count in branches if count > 0)
        rows.append((relative, reached, len(lines), taken, len(branches),
                     missed))
    print("%-48s %13s %7s %13s %7s  %s" % ("file", "lines", "", "branches", "",
                                           "lines not reached"))
    for relative, reached, lines, taken, branches, missed in rows:
        print("%-48s %6d/%-6d %7s %6d/%-6d %7s  %s" %
              (relative, reached, lines, percent(reached, lines), taken,
               branches, percent(taken, branches), ranges(missed)))
    totals = [sum(row[i] for row in rows) for i in (1, 2, 3, 4)]
    print("%-48s %6d/%-6d %7s %6d/%-6d %7s" %
          ("all", totals[0], totals[1], percent(totals[0], totals[1]),
           totals[2], totals[3], percent(totals[2], totals[3])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
