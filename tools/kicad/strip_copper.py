#!/usr/bin/python3
# Writes a copy of a KiCad board with its routing taken away: every track,
# arc and via removed and every zone's fill emptied, while parts, nets, zone
# outlines and design rules stay. The board's project file goes beside the
# copy, so the copy keeps the board's net classes and rules.
# usage: strip_copper.py IN.kicad_pcb OUT.kicad_pcb
import os
import shutil
import sys

import pcbnew

if len(sys.argv) != 3:
    sys.exit("usage: strip_copper.py IN.kicad_pcb OUT.kicad_pcb")
board = pcbnew.LoadBoard(sys.argv[1])
# Zones first: in KiCad 6's bindings a zone fetched after the track list has
# been walked can come back without its methods.
zones = [board.GetArea(i) for i in range(board.GetAreaCount())]
for zone in zones:
    zone.UnFill()
items = list(board.GetTracks())
for item in items:
    board.Remove(item)
    # Removed, the item belongs to its Python object, whose type has no
    # destructor in KiCad 6's bindings: each would print a "memory leak"
    # line on standard output as the interpreter ends. The process ends
    # anyway; the item is left to it.
    item.thisown = False
pcbnew.SaveBoard(sys.argv[2], board)
# KiCad saves the project beside the copy only when it holds the project's
# lock: while another KiCad process has the same board open, the copy would
# go without its rules. The board's own project file is copied instead.
project = os.path.splitext(sys.argv[1])[0] + ".kicad_pro"
if os.path.exists(project):
    shutil.copyfile(project, os.path.splitext(sys.argv[2])[0] + ".kicad_pro")
print("stripped: %d items removed, %d zone fills emptied" % (len(items), len(zones)))
