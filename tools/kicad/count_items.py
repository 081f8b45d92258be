#!/usr/bin/python3
# Prints KiCad's own item counts of a board, one "key: value" a line, under
# the names quorvel_cli's board summary uses: nets, footprints, pads, tracks,
# track_arcs, vias, copper_layers.
# usage: count_items.py BOARD.kicad_pcb
import sys

import pcbnew

if len(sys.argv) != 2:
    sys.exit("usage: count_items.py BOARD.kicad_pcb")
board = pcbnew.LoadBoard(sys.argv[1])
footprints = list(board.GetFootprints())
classes = [item.GetClass() for item in board.GetTracks()]
print("nets:", board.GetNetCount())
print("footprints:", len(footprints))
print("pads:", sum(len(list(footprint.Pads())) for footprint in footprints))
print("tracks:", classes.count("PCB_TRACK"))
print("track_arcs:", classes.count("PCB_ARC"))
print("vias:", classes.count("PCB_VIA"))
print("copper_layers:", board.GetCopperLayerCount())
