#!/usr/bin/python3
# Writes a copy of a KiCad board with every zone filled again by KiCad's own
# filler, under the rules of the project file beside the input, so that a DRC
# afterwards judges the connections the zones make.
# usage: refill_zones.py IN.kicad_pcb OUT.kicad_pcb
import sys

import pcbnew

if len(sys.argv) != 3:
    sys.exit("usage: refill_zones.py IN.kicad_pcb OUT.kicad_pcb")
board = pcbnew.LoadBoard(sys.argv[1])
zones = board.Zones()
pcbnew.ZONE_FILLER(board).Fill(zones)
pcbnew.SaveBoard(sys.argv[2], board)
print("refilled: %d zones" % board.GetAreaCount())
