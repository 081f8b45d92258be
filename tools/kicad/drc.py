#!/usr/bin/python3
# Runs KiCad's DRC on a board, under the project file beside it, and prints
# one JSON line of integers: unconnected items, copper violations (every
# violation but silkscreen, courtyard, footprint and text ones), the
# count of each violation kind, vias, tracks and arcs, and the copper length
# laid in nanometres.
# usage: drc.py BOARD.kicad_pcb [REPORT.rpt]   (the report is kept when named)
import json
import os
import re
import sys
import tempfile

import pcbnew

# Words in the names of the violation kinds that are not about copper.
NOT_COPPER = ("silk", "courtyard", "footprint", "text")

if len(sys.argv) not in (2, 3):
    sys.exit("usage: drc.py BOARD.kicad_pcb [REPORT.rpt]")
board = pcbnew.LoadBoard(sys.argv[1])
with tempfile.TemporaryDirectory() as scratch:
    report = sys.argv[2] if len(sys.argv) == 3 else os.path.join(scratch, "drc.rpt")
    if not pcbnew.WriteDRCReport(board, report, pcbnew.EDA_UNITS_MILLIMETRES, True):
        sys.exit("KiCad wrote no DRC report for " + sys.argv[1])
    with open(report) as text:
        lines = text.read().splitlines()

by_kind = {}
found = {}  # the count each section's heading announces
listed = {}  # the entries each section lists
section = None
for line in lines:
    heading = re.match(r"\*\* Found (\d+) (DRC violations|unconnected pads|Footprint errors)", line)
    if heading:
        section = heading.group(2)
        found[section] = int(heading.group(1))
        listed.setdefault(section, 0)
        continue
    kind = re.match(r"\[(\w+)\]", line)
    if kind and section is not None:
        listed[section] += 1
        if section == "DRC violations":
            by_kind[kind.group(1)] = by_kind.get(kind.group(1), 0) + 1

# A report in another form than the one read above would otherwise read as
# a clean board: every check of "no violations" would pass unseen.
for section in ("DRC violations", "unconnected pads"):
    if section not in found:
        sys.exit("KiCad's DRC report of " + sys.argv[1] + " has no '** Found N " + section + "' heading")
    if listed[section] != found[section]:
        sys.exit("KiCad's DRC report of %s announces %d %s but lists %d" %
                 (sys.argv[1], found[section], section, listed[section]))
unconnected = found["unconnected pads"]

items = list(board.GetTracks())
copper = sum(count for kind, count in by_kind.items() if not any(word in kind for word in NOT_COPPER))
print(json.dumps({
    "board": os.path.basename(sys.argv[1]),
    "unconnected": unconnected,
    "copper_violations": copper,
    "by_kind": dict(sorted(by_kind.items())),
    "vias": sum(1 for item in items if item.GetClass() == "PCB_VIA"),
    "tracks": sum(1 for item in items if item.GetClass() == "PCB_TRACK"),
    "arcs": sum(1 for item in items if item.GetClass() == "PCB_ARC"),
    "length_nm": int(sum(item.GetLength() for item in items if item.GetClass() != "PCB_VIA")),
}, ensure_ascii=False))
