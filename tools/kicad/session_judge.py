#!/usr/bin/python3
# Lays a Specctra session's wires and vias on a KiCad board through pcbnew
# and runs KiCad's DRC on the result, since KiCad 6 imports a session only
# from its window. The board's zones are deleted first, as they were before
# the DSN was exported. Prints drc.py's JSON line with what was laid added:
#   {"board": ..., "unconnected": N, "copper_violations": N, ...,
#    "session_wires": N, "session_arcs": N, "session_vias": N, "session_skipped": N}
# usage: session_judge.py BOARD.kicad_pcb SESSION.ses VIA_DRILL_NM [OUT.kicad_pcb]
# (the project file beside BOARD is used; the judged board is kept when OUT is named)
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

import pcbnew

UNITS_NM = {"inch": 25400000, "mil": 25400, "cm": 10000000, "mm": 1000000, "um": 1000}


def parse(text):
    """The session as nested lists of atoms; quoted atoms keep their blanks."""
    stack, current, i = [], [], 0
    while i < len(text):
        c = text[i]
        if c == "(":
            stack.append(current)
            current = []
            i += 1
        elif c == ")":
            done = current
            current = stack.pop()
            current.append(done)
            i += 1
        elif c.isspace():
            i += 1
        elif c == '"':
            end = text.index('"', i + 1)
            current.append(text[i + 1:end])
            i = end + 1
        else:
            j = i
            while j < len(text) and not text[j].isspace() and text[j] not in "()":
                j += 1
            current.append(text[i:j])
            i = j
    return current[0]


def lists(node, head):
    return [child for child in node if isinstance(child, list) and child and child[0] == head]


def first(node, head):
    found = lists(node, head)
    return found[0] if found else None


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit("usage: session_judge.py BOARD.kicad_pcb SESSION.ses VIA_DRILL_NM [OUT.kicad_pcb]")
    board_path, session_path, drill = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(session_path, encoding="utf-8") as handle:
        session = parse(handle.read())
    if session[0] != "session":
        sys.exit(session_path + " is not a Specctra session")
    routes = first(session, "routes")
    resolution = first(routes, "resolution")
    step = UNITS_NM[resolution[1]] / int(resolution[2])  # nanometres per session step

    def nm(value):
        return int(round(float(value) * step))

    def point(x, y):
        return pcbnew.wxPoint(nm(x), -nm(y))  # the session's y points up

    diameters = {}
    library = first(routes, "library_out")
    for padstack in lists(library or [], "padstack"):
        for shape in lists(padstack, "shape"):
            circle = first(shape, "circle") or first(shape, "circ")
            if circle:
                diameters[padstack[1]] = nm(circle[2])
                break

    board = pcbnew.LoadBoard(board_path)
    # The copper layers are read before the zones go, and the removed zones
    # stay referenced to the end: removed through board.Zones(), or once
    # their Python proxies went, later calls on a board of several zones got
    # bare SWIG objects back (export_specctra.py keeps them the same way).
    layers = {board.GetLayerName(layer): layer for layer in board.GetEnabledLayers().CuStack()}
    removed_zones = [board.GetArea(i) for i in range(board.GetAreaCount())]
    for zone in removed_zones:
        board.Remove(zone)
    counts = {"session_wires": 0, "session_arcs": 0, "session_vias": 0, "session_skipped": 0}
    for net_list in lists(first(routes, "network_out") or [], "net"):
        net = board.FindNet(net_list[1])
        if net is None:
            counts["session_skipped"] += len(lists(net_list, "wire")) + len(lists(net_list, "via"))
            continue
        for wire in lists(net_list, "wire"):
            path, qarc = first(wire, "path"), first(wire, "qarc")
            shape = qarc or path
            if shape is None or shape[1] not in layers:
                counts["session_skipped"] += 1
                continue
            layer, width = layers[shape[1]], nm(shape[2])
            if qarc:
                start, end, centre = point(*qarc[3:5]), point(*qarc[5:7]), point(*qarc[7:9])
                radius = math.hypot(start.x - centre.x, start.y - centre.y)
                a = math.atan2(start.y - centre.y, start.x - centre.x)
                b = math.atan2(end.y - centre.y, end.x - centre.x)
                sweep = (b - a + math.pi) % (2 * math.pi) - math.pi  # the minor arc
                mid = pcbnew.wxPoint(int(round(centre.x + radius * math.cos(a + sweep / 2))),
                                     int(round(centre.y + radius * math.sin(a + sweep / 2))))
                arc = pcbnew.PCB_ARC(board)
                arc.SetStart(start)
                arc.SetMid(mid)
                arc.SetEnd(end)
                arc.SetWidth(width)
                arc.SetLayer(layer)
                arc.SetNet(net)
                board.Add(arc)
                counts["session_arcs"] += 1
                continue
            points = [point(path[i], path[i + 1]) for i in range(3, len(path) - 1, 2)]
            for a, b in zip(points, points[1:]):
                track = pcbnew.PCB_TRACK(board)
                track.SetStart(a)
                track.SetEnd(b)
                track.SetWidth(width)
                track.SetLayer(layer)
                track.SetNet(net)
                board.Add(track)
            counts["session_wires"] += 1
        for via_list in lists(net_list, "via"):
            via = pcbnew.PCB_VIA(board)
            via.SetPosition(point(via_list[2], via_list[3]))
            via.SetWidth(diameters.get(via_list[1], 0))
            via.SetDrill(drill)
            via.SetNet(net)
            board.Add(via)
            counts["session_vias"] += 1

    name = os.path.splitext(os.path.basename(board_path))[0]
    with tempfile.TemporaryDirectory() as scratch:
        judged = os.path.join(scratch, name + ".kicad_pcb")
        project = os.path.splitext(board_path)[0] + ".kicad_pro"
        if os.path.exists(project):
            shutil.copy(project, os.path.join(scratch, name + ".kicad_pro"))
        pcbnew.SaveBoard(judged, board)
        if len(sys.argv) == 5:
            shutil.copy(judged, sys.argv[4])
        drc = subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "drc.py"),
                              judged], capture_output=True, text=True)
        if drc.returncode != 0:
            sys.exit("KiCad's DRC failed: " + drc.stderr.strip().splitlines()[-1] if drc.stderr.strip() else "")
        line = [text for text in drc.stdout.splitlines() if text.startswith("{")][-1]
    summary = json.loads(line)
    summary.update(counts)
    print(json.dumps(summary, ensure_ascii=False))


main()
