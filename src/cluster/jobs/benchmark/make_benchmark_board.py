#!/usr/bin/python3
"""Writes the agent benchmark's board and project beside this script.

The board is unrouted: two copper layers, a 25 mm by 45 mm outline with
1.5 mm round corners (four lines and four arcs), 14 footprints with 41 pads
on nine nets, four texts. The files are committed; run this only to change
them, and know that every agent's score moves with the board.
"""

import os
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
NAMESPACE = uuid.UUID("6d1f2b0e-8d54-4c35-9a0e-3b7f6c2a9e11")
counter = [0]


def uid():
    counter[0] += 1
    return str(uuid.uuid5(NAMESPACE, str(counter[0])))


def num(v):
    text = f"{v:.6f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def text_property(name, value, at, layer, hide=False):
    hidden = " (hide yes)" if hide else ""
    return (f'\t\t(property "{name}" "{value}"\r\n\t\t\t(at {num(at[0])} {num(at[1])} 0)\r\n'
            f'\t\t\t(layer "{layer}"){hidden}\r\n\t\t\t(uuid "{uid()}")\r\n'
            f'\t\t\t(effects (font (size 1 1) (thickness 0.15)))\r\n\t\t)\r\n')


def footprint(lib, ref, value, at, attr, pads, rotation=0, courtyard=(1.5, 1.0)):
    cx, cy = courtyard
    rot = f" {rotation}" if rotation else ""
    out = [f'\t(footprint "{lib}"\r\n\t\t(layer "F.Cu")\r\n\t\t(uuid "{uid()}")\r\n'
           f'\t\t(at {num(at[0])} {num(at[1])}{rot})\r\n']
    out.append(text_property("Reference", ref, (0, -cy - 0.6), "F.SilkS"))
    out.append(text_property("Value", value, (0, cy + 0.6), "F.Fab"))
    out.append(f'\t\t(attr {attr})\r\n')
    corners = [(-cx, -cy), (cx, -cy), (cx, cy), (-cx, cy)]
    for i in range(4):
        (x1, y1), (x2, y2) = corners[i], corners[(i + 1) % 4]
        out.append(f'\t\t(fp_line\r\n\t\t\t(start {num(x1)} {num(y1)})\r\n\t\t\t(end {num(x2)} {num(y2)})\r\n'
                   f'\t\t\t(stroke (width 0.05) (type solid))\r\n\t\t\t(layer "F.CrtYd")\r\n'
                   f'\t\t\t(uuid "{uid()}")\r\n\t\t)\r\n')
    for pad in pads:
        out.append(pad)
    out.append('\t)\r\n')
    return "".join(out)


def smd(number, at, size, net, shape="roundrect", layers='"F.Cu" "F.Mask" "F.Paste"'):
    extra = " (roundrect_rratio 0.25)" if shape == "roundrect" else ""
    net_text = f'\r\n\t\t\t(net "{net}")' if net else ""
    return (f'\t\t(pad "{number}" smd {shape}\r\n\t\t\t(at {num(at[0])} {num(at[1])})\r\n'
            f'\t\t\t(size {num(size[0])} {num(size[1])})\r\n\t\t\t(layers {layers}){extra}{net_text}\r\n'
            f'\t\t\t(uuid "{uid()}")\r\n\t\t)\r\n')


def tht(number, at, size, drill, net, shape="circle", kind="thru_hole", layers='"*.Cu" "*.Mask"'):
    net_text = f'\r\n\t\t\t(net "{net}")' if net else ""
    return (f'\t\t(pad "{number}" {kind} {shape}\r\n\t\t\t(at {num(at[0])} {num(at[1])})\r\n'
            f'\t\t\t(size {num(size)} {num(size)})\r\n\t\t\t(drill {num(drill)})\r\n'
            f'\t\t\t(layers {layers}){net_text}\r\n\t\t\t(uuid "{uid()}")\r\n\t\t)\r\n')


def resistor(ref, value, at, a, b, lib="Resistor_SMD:R_0603_1608Metric"):
    return footprint(lib, ref, value, at, "smd",
                     [smd("1", (-0.825, 0), (0.8, 0.95), a), smd("2", (0.825, 0), (0.8, 0.95), b)],
                     courtyard=(1.48, 0.73))


def button(ref, at, signal):
    # A 6 mm tact switch stood on end: pads 1 and 2 on the signal, 3 and 4 on ground.
    pads = [tht("1", (0, 0), 1.7, 1.0, signal), tht("2", (4.5, 0), 1.7, 1.0, signal),
            tht("3", (0, 6.5), 1.7, 1.0, "GND"), tht("4", (4.5, 6.5), 1.7, 1.0, "GND")]
    return footprint("Button_Switch_THT:SW_PUSH_6mm", ref, "SW_Push", at, "through_hole", pads,
                     courtyard=(5.8, 7.6))


def mounting_hole(ref, at):
    # Plated, with a pad of copper on either side: three pads of one number, no net.
    pads = [tht("1", (0, 0), 3.5, 2.0, None),
            smd("1", (0, 0), (3.5, 3.5), None, shape="circle", layers='"F.Cu" "F.Mask"'),
            smd("1", (0, 0), (3.5, 3.5), None, shape="circle", layers='"B.Cu" "B.Mask"')]
    return footprint("MountingHole:MountingHole_2mm_Pad_TopBottom", ref, "MountingHole", at, "exclude_from_bom",
                     pads, courtyard=(2.0, 2.0))


def edge_line(a, b):
    return (f'\t(gr_line\r\n\t\t(start {num(a[0])} {num(a[1])})\r\n\t\t(end {num(b[0])} {num(b[1])})\r\n'
            f'\t\t(stroke (width 0.05) (type default))\r\n\t\t(layer "Edge.Cuts")\r\n\t\t(uuid "{uid()}")\r\n\t)\r\n')


def edge_arc(a, m, b):
    return (f'\t(gr_arc\r\n\t\t(start {num(a[0])} {num(a[1])})\r\n\t\t(mid {num(m[0])} {num(m[1])})\r\n'
            f'\t\t(end {num(b[0])} {num(b[1])})\r\n\t\t(stroke (width 0.05) (type default))\r\n'
            f'\t\t(layer "Edge.Cuts")\r\n\t\t(uuid "{uid()}")\r\n\t)\r\n')


def gr_text(text, at, layer, size=1.0):
    return (f'\t(gr_text "{text}"\r\n\t\t(at {num(at[0])} {num(at[1])} 0)\r\n\t\t(layer "{layer}")\r\n'
            f'\t\t(uuid "{uid()}")\r\n\t\t(effects (font (size {num(size)} {num(size)}) (thickness 0.15)))\r\n\t)\r\n')


LAYERS = [(0, "F.Cu", "signal"), (2, "B.Cu", "signal"), (9, "F.Adhes", "user", "F.Adhesive"),
          (11, "B.Adhes", "user", "B.Adhesive"), (13, "F.Paste", "user"), (15, "B.Paste", "user"),
          (5, "F.SilkS", "user", "F.Silkscreen"), (7, "B.SilkS", "user", "B.Silkscreen"),
          (1, "F.Mask", "user"), (3, "B.Mask", "user"), (17, "Dwgs.User", "user", "User.Drawings"),
          (19, "Cmts.User", "user", "User.Comments"), (25, "Edge.Cuts", "user"), (27, "Margin", "user"),
          (31, "F.CrtYd", "user", "F.Courtyard"), (29, "B.CrtYd", "user", "B.Courtyard"),
          (35, "F.Fab", "user"), (33, "B.Fab", "user")]


def board():
    out = ['(kicad_pcb\r\n\t(version 20260206)\r\n\t(generator "pcbnew")\r\n\t(generator_version "10.0")\r\n'
           '\t(general\r\n\t\t(thickness 1.6)\r\n\t\t(legacy_teardrops no)\r\n\t)\r\n\t(paper "A4")\r\n'
           '\t(title_block\r\n\t\t(title "quorvel agent benchmark")\r\n\t)\r\n\t(layers\r\n']
    for layer in LAYERS:
        user_name = f' "{layer[3]}"' if len(layer) > 3 else ""
        out.append(f'\t\t({layer[0]} "{layer[1]}" {layer[2]}{user_name})\r\n')
    out.append('\t)\r\n\t(setup\r\n\t\t(pad_to_mask_clearance 0)\r\n\t\t(allow_soldermask_bridges_in_footprints no)\r\n'
               '\t)\r\n')
    # The outline: 25 mm by 45 mm from (100, 100), corners of 1.5 mm radius.
    r, d = 1.5, 1.06066
    x0, y0, x1, y1 = 100.0, 100.0, 125.0, 145.0
    out.append(edge_line((x0 + r, y0), (x1 - r, y0)))
    out.append(edge_arc((x1 - r, y0), (x1 - r + d, y0 + r - d), (x1, y0 + r)))
    out.append(edge_line((x1, y0 + r), (x1, y1 - r)))
    out.append(edge_arc((x1, y1 - r), (x1 - r + d, y1 - r + d), (x1 - r, y1)))
    out.append(edge_line((x1 - r, y1), (x0 + r, y1)))
    out.append(edge_arc((x0 + r, y1), (x0 + r - d, y1 - r + d), (x0, y1 - r)))
    out.append(edge_line((x0, y1 - r), (x0, y0 + r)))
    out.append(edge_arc((x0, y0 + r), (x0 + r - d, y0 + r - d), (x0 + r, y0)))

    out.append(gr_text("quorvel", (112.5, 144.0 - 16.5), "F.SilkS"))
    out.append(gr_text("benchmark", (112.5, 129.5), "F.SilkS", 0.8))
    out.append(gr_text("rev 1", (112.5, 143.0), "B.SilkS", 0.8))
    out.append(gr_text("25 x 45 mm", (112.5, 110.0), "Cmts.User", 0.8))

    # The connector at the top edge: four wires and two mechanical pads.
    j1 = [smd("1", (-3, 0), (1.0, 2.0), "VCC", shape="rect"), smd("2", (-1, 0), (1.0, 2.0), "GND", shape="rect"),
          smd("3", (1, 0), (1.0, 2.0), "/DRV_R", shape="rect"), smd("4", (3, 0), (1.0, 2.0), "/DRV_G", shape="rect"),
          smd("MP", (-5.4, 2.6), (1.2, 1.8), None, shape="rect"), smd("MP", (5.4, 2.6), (1.2, 1.8), None, shape="rect")]
    out.append(footprint("Connector_JST:JST_SH_SM04B-SRSS-TB_1x04-1MP_P1.00mm_Horizontal", "J1", "Conn_01x04",
                         (112.5, 103.0), "smd", j1, courtyard=(6.3, 2.0)))
    out.append(mounting_hole("H1", (103.5, 141.5)))
    out.append(mounting_hole("H2", (121.5, 141.5)))
    # A bi-colour LED, anode in the middle.
    d1 = [tht("1", (-2.54, 0), 1.5, 0.8, "/LED_R", shape="rect"), tht("2", (0, 0), 1.5, 0.8, "VCC"),
          tht("3", (2.54, 0), 1.5, 0.8, "/LED_G")]
    out.append(footprint("LED_THT:LED_D3.0mm-3", "D1", "LED_Dual", (112.5, 112.0), "through_hole", d1,
                         courtyard=(3.8, 2.0)))
    out.append(resistor("R1", "10k", (104.5, 117.0), "VCC", "/BTN1"))
    out.append(resistor("R2", "10k", (104.5, 120.0), "VCC", "/BTN2"))
    out.append(resistor("R3", "10k", (104.5, 123.0), "VCC", "/BTN3"))
    out.append(resistor("R4", "330", (120.5, 117.0), "/DRV_R", "/LED_R"))
    out.append(resistor("R5", "330", (120.5, 120.0), "/DRV_G", "/LED_G"))
    out.append(resistor("R6", "1k", (120.5, 123.0), "/BTN3", "/DRV_G"))
    out.append(footprint("Capacitor_SMD:C_0603_1608Metric", "C1", "100n", (112.5, 118.5), "smd",
                         [smd("1", (-0.825, 0), (0.8, 0.95), "VCC"), smd("2", (0.825, 0), (0.8, 0.95), "GND")],
                         courtyard=(1.48, 0.73)))
    out.append(button("SW1", (102.8, 130.5), "/BTN1"))
    out.append(button("SW2", (110.25, 130.5), "/BTN2"))
    out.append(button("SW3", (117.7, 130.5), "/BTN3"))
    out.append('\t(embedded_fonts no)\r\n)\r\n')
    return "".join(out)


PROJECT = """{
  "board": {
    "design_settings": {
      "defaults": {
        "board_outline_line_width": 0.05,
        "copper_line_width": 0.2
      },
      "rules": {
        "min_copper_edge_clearance": 0.5,
        "min_hole_clearance": 0.25,
        "min_hole_to_hole": 0.25,
        "min_through_hole_diameter": 0.3,
        "min_track_width": 0.2,
        "min_via_annular_width": 0.1,
        "min_via_diameter": 0.5
      },
      "track_widths": [],
      "via_dimensions": []
    }
  },
  "meta": {
    "filename": "benchmark.kicad_pro",
    "version": 3
  },
  "net_settings": {
    "classes": [
      {
        "clearance": 0.2,
        "name": "Default",
        "track_width": 0.2,
        "via_diameter": 0.6,
        "via_drill": 0.3,
        "wire_width": 6
      }
    ],
    "meta": {
      "version": 4
    },
    "net_colors": null,
    "netclass_assignments": null,
    "netclass_patterns": []
  },
  "pcbnew": {
    "last_paths": {}
  }
}
"""

if __name__ == "__main__":
    with open(os.path.join(HERE, "benchmark.kicad_pcb"), "w", newline="") as f:
        f.write(board())
    with open(os.path.join(HERE, "benchmark.kicad_pro"), "w", newline="") as f:
        f.write(PROJECT)
