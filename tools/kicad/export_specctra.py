#!/usr/bin/python3
# Writes KiCad's own Specctra export of a board and prints its pads as
# pcbnew places them, one line a pad:
#   pad REFERENCE NUMBER X_NM Y_NM NET LAYER...   (copper layers only)
# With --zone a copper zone is added first (on F.Cu, net of the first pad),
# with --track a track (on F.Cu, from the first pad's centre 1 mm to the
# right), so the export shows how KiCad writes each of them. With
# --no-zones every zone is deleted first: the DSN reader refuses planes, so a
# board is routed through a DSN only without them.
# usage: export_specctra.py BOARD.kicad_pcb OUT.dsn [--zone] [--track] [--no-zones]
import sys

import pcbnew

args = [a for a in sys.argv[1:] if not a.startswith("--")]
flags = set(a for a in sys.argv[1:] if a.startswith("--"))
if len(args) != 2 or not flags <= {"--zone", "--track", "--no-zones"}:
    sys.exit("usage: export_specctra.py BOARD.kicad_pcb OUT.dsn [--zone] [--track] [--no-zones]")
board = pcbnew.LoadBoard(args[0])
if "--no-zones" in flags:
    # The removed zones stay referenced to the end: once their Python
    # proxies went, the board's footprint list no longer read on larger
    # boards.
    removed_zones = [board.GetArea(i) for i in range(board.GetAreaCount())]
    for zone in removed_zones:
        board.Remove(zone)
footprints = sorted(board.GetFootprints(), key=lambda f: f.GetReference())
first = next(iter(footprints[0].Pads()))
if "--zone" in flags:
    zone = pcbnew.ZONE(board)
    zone.SetLayer(pcbnew.F_Cu)
    zone.SetNetCode(first.GetNetCode())
    outline = zone.Outline()
    outline.NewOutline()
    for x, y in ((101, 101), (108, 101), (108, 108), (101, 108)):
        outline.Append(pcbnew.FromMM(x), pcbnew.FromMM(y))
    board.Add(zone)
if "--track" in flags:
    track = pcbnew.PCB_TRACK(board)
    start = first.GetPosition()
    track.SetStart(start)
    track.SetEnd(pcbnew.wxPoint(start.x + pcbnew.FromMM(1), start.y))
    track.SetWidth(pcbnew.FromMM(0.25))
    track.SetLayer(pcbnew.F_Cu)
    track.SetNetCode(first.GetNetCode())
    board.Add(track)
if not pcbnew.ExportSpecctraDSN(board, args[1]):
    sys.exit("KiCad's Specctra export failed")
for footprint in footprints:
    for pad in sorted(footprint.Pads(), key=lambda p: p.GetNumber()):
        position = pad.GetPosition()
        layers = [board.GetLayerName(layer) for layer in pad.GetLayerSet().CuStack() if board.IsLayerEnabled(layer)]
        print("pad", footprint.GetReference(), pad.GetNumber(), position.x, position.y, pad.GetNetname(), *layers)
