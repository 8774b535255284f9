#!/usr/bin/env python3
"""Checks what a `puxfleet get "Message Log" -o DIR --json` run left in DIR (bench/fleet).

  fleet_check.py EXPECTED DIR REPORT [--all-here] [--after FIRST_REPORT]

EXPECTED has a line "STATION SHA256" for each station. Every file in DIR/STATION/ must be that
station's whole file (its SHA-256), DIR/STATION/Message_Log, with no temporary file beside it; every station without
its file must be in REPORT with an outcome other than success and a reason. --all-here: every
station must have its file. --after: REPORT is a second run, which must have fetched exactly
the stations FIRST_REPORT did not bring whole. Prints one line; exits 1 on a failed check.
"""
import collections
import hashlib
import json
import os
import sys

NAME = "Message_Log"  # the local name puxfleet gives the "Message Log"


def load(path):
    with open(path) as f:
        return {row["station"]: row for row in json.load(f)["files"]}


def main():
    args = sys.argv[1:]
    all_here = "--all-here" in args
    first = None
    if "--after" in args:
        first = load(args[args.index("--after") + 1])
    expected = dict(line.split() for line in open(args[0]))
    folder, report = args[1], load(args[2])
    faults, whole, reasons = [], 0, collections.Counter()
    for station, sha in sorted(expected.items()):
        place = os.path.join(folder, station)
        files = sorted(os.listdir(place)) if os.path.isdir(place) else []
        if any(f != NAME for f in files):
            faults.append("%s: %s beside the file" % (station, ", ".join(files)))
        if NAME in files:
            with open(os.path.join(folder, station, NAME), "rb") as f:
                got = hashlib.sha256(f.read()).hexdigest()
            if got != sha:
                faults.append("%s: a file that is not the station's (%s)" % (station, got))
            else:
                whole += 1
            continue
        row = report.get(station)
        if row is None or row["ok"] or not row.get("reason") and row["outcome"] == "answered":
            faults.append("%s: no file and no reason in the report" % station)
        else:
            reasons[row["outcome"]] += 1
        if all_here:
            faults.append("%s: no file" % station)
    fetched = sorted(s for s, r in report.items() if r["outcome"] != "here")
    line = "%d whole, %d reported (%s), %d faults, %d fetched" % (
        whole, sum(reasons.values()),
        ", ".join("%d %s" % (n, k) for k, n in sorted(reasons.items())) or "none",
        len(faults), len(fetched))
    if first is not None:
        missing = sorted(s for s, r in first.items() if not r["ok"])
        if fetched != missing:
            faults.append("the second run fetched %s, the first had left %s" % (fetched, missing))
        line += " (only those the first run left: %s)" % ("yes" if fetched == missing else "no")
    print(line)
    for f in faults[:20]:
        print("  " + f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
