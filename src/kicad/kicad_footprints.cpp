// Footprints and their pads, read in the footprint frame as the file writes
// them; the board model places them on the board.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "geometry/polygon_offset.h"
#include "geometry/polygon_union.h"
#include "geometry/triangulation.h"
#include "kicad/kicad_reader.h"

namespace router::kicad {

namespace {

// An offset counts as none only when both coordinates are spelled as zero.
bool IsZeroText(const SExpression* item) {
  if (item == nullptr || !item->is_atom) {
    return false;
  }
  for (char byte : item->text) {
    if (byte != '0' && byte != '+' && byte != '-' && byte != '.') {
      return false;
    }
  }
  return true;
}

std::optional<std::uint32_t> RatioOfChild(const SExpression& pad, std::string_view name) {
  const SExpression* list = pad.Find(name);
  if (list == nullptr) {
    return std::nullopt;
  }
  const SExpression* value = list->At(1);
  if (value == nullptr || !value->is_atom) {
    return std::nullopt;
  }
  return RatioPartsPerMillion(*value);
}

// How far a custom pad's drawn outline may stray beyond its stroke's round
// corners: well inside the 10 um by which a point must lie within copper to
// join it, so nothing joins copper that is not there.
constexpr std::int64_t kStrokeCornerToleranceNm = 1000;

// Whether a primitive's "fill" token fills its inside.
bool PrimitiveFilled(const SExpression& primitive) {
  const SExpression* fill = primitive.Find("fill");
  if (fill == nullptr) return false;
  const std::string& filled = Atom(*fill, 1);
  return filled == "yes" || filled == "solid";
}

// A polygon round the disc of `radius_nm` about `centre`: a 2 nm square
// grown by the rest of the radius. None below a radius of 2 nm.
std::vector<Point> DiscOutline(Point centre, std::int64_t radius_nm) {
  if (radius_nm < 2) return {};
  const std::vector<Point> square = {Point{centre.x - 1, centre.y - 1}, Point{centre.x + 1, centre.y - 1},
                                     Point{centre.x + 1, centre.y + 1}, Point{centre.x - 1, centre.y + 1}};
  std::optional<std::vector<Point>> disc = geometry::GrownPolygon(square, radius_nm - 1, kStrokeCornerToleranceNm);
  return disc ? std::move(*disc) : std::vector<Point>{};
}

// The polygon grown by half a stroke's width, or as it is without a stroke.
std::vector<Point> Stroked(std::vector<Point> outline, std::int64_t stroke) {
  if (stroke <= 0 || outline.empty()) return outline;
  std::optional<std::vector<Point>> grown =
      geometry::GrownPolygon(outline, stroke / 2 + stroke % 2, kStrokeCornerToleranceNm);
  return grown ? std::move(*grown) : std::vector<Point>{};
}

// A line of `stroke` width with round ends: its two end discs and the band
// between them, the band's sides laid 2 nm out so that their rounding to
// whole nanometres never brings them inside the line's copper.
std::vector<Point> LineOutline(Point from, Point to, std::int64_t stroke) {
  const std::int64_t half = stroke / 2 + stroke % 2;
  if (half < 2) return {};
  if (from == to) return DiscOutline(from, half);
  const long double dx = static_cast<long double>(to.x) - static_cast<long double>(from.x);
  const long double dy = static_cast<long double>(to.y) - static_cast<long double>(from.y);
  const long double length = std::hypot(dx, dy);
  const long double reach = static_cast<long double>(half) + 2.0L;
  const Point side{static_cast<std::int64_t>(std::llroundl(-dy / length * reach)),
                   static_cast<std::int64_t>(std::llroundl(dx / length * reach))};
  const std::vector<Point> band = {Point{from.x + side.x, from.y + side.y}, Point{to.x + side.x, to.y + side.y},
                                   Point{to.x - side.x, to.y - side.y}, Point{from.x - side.x, from.y - side.y}};
  std::optional<std::vector<Point>> line =
      geometry::UnitedPolygon({DiscOutline(from, half), DiscOutline(to, half), band});
  return line ? std::move(*line) : std::vector<Point>{};
}

// The copper of one primitive of a custom pad, as one polygon. A stroke
// draws a line of its width along the primitive's edges, so a filled polygon
// or rectangle is grown by half the width with round corners, a filled
// circle widened by it. An outline drawn without its inside (a frame, a
// ring) is copper only where its stroke fills it, so it counts only when the
// stroke covers the inside. Anything else gives none (arcs, curves, a
// polygon that cannot be grown into one polygon): routing refuses a custom
// pad without a polygon rather than take it smaller than its copper.
std::vector<Point> PrimitiveOutline(const SExpression& primitive) {
  if (primitive.is_atom) return {};
  const std::string_view head = primitive.Head();
  if (head == "gr_poly") {
    if (!PrimitiveFilled(primitive)) return {};
    const SExpression* pts = primitive.Find("pts");
    if (pts == nullptr) return {};
    std::vector<Point> outline;
    for (const SExpression* xy : pts->FindAll("xy")) outline.push_back(ParsePoint(*xy));
    if (outline.size() <= 2) return {};
    return Stroked(std::move(outline), ParseWidth(primitive));
  }
  const SExpression* start = primitive.Find(head == "gr_circle" ? "center" : "start");
  const SExpression* end = primitive.Find("end");
  if (start == nullptr || end == nullptr) return {};
  const Point a = ParsePoint(*start);
  const Point b = ParsePoint(*end);
  const std::int64_t stroke = ParseWidth(primitive);
  // Beyond the range the polygon builders take, and where sums could wrap.
  const auto in_range = [](std::int64_t value) { return std::llabs(value) <= geometry::kMaxPredicateCoordinate; };
  if (!in_range(a.x) || !in_range(a.y) || !in_range(b.x) || !in_range(b.y) || stroke < 0 || !in_range(stroke)) {
    return {};
  }
  if (head == "gr_line") return LineOutline(a, b, stroke);
  if (head == "gr_rect") {
    const std::int64_t smaller_side = std::min(std::llabs(b.x - a.x), std::llabs(b.y - a.y));
    if (smaller_side == 0 || (!PrimitiveFilled(primitive) && stroke < smaller_side)) return {};
    return Stroked({a, Point{b.x, a.y}, b, Point{a.x, b.y}}, stroke);
  }
  if (head == "gr_circle") {
    const auto radius = static_cast<std::int64_t>(
        std::ceil(std::hypot(static_cast<long double>(b.x - a.x), static_cast<long double>(b.y - a.y))));
    if (!PrimitiveFilled(primitive) && stroke < 2 * radius) return {};
    return DiscOutline(a, radius + stroke / 2 + stroke % 2);
  }
  return {};
}

// The anchor pad under a custom pad's primitives, in the pad frame: its size
// rectangle, or for a round anchor (the editor's default) a polygon round
// its disc.
std::vector<Point> AnchorOutline(const SExpression& pad, Point size) {
  const std::int64_t hw = size.x / 2;
  const std::int64_t hh = size.y / 2;
  const SExpression* options = pad.Find("options");
  const SExpression* anchor = options == nullptr ? nullptr : options->Find("anchor");
  if (anchor != nullptr && Atom(*anchor, 1) == "rect") {
    return {Point{-hw, -hh}, Point{hw, -hh}, Point{hw, hh}, Point{-hw, hh}};
  }
  return DiscOutline(Point{0, 0}, (size.x + 1) / 2);
}

// A custom pad's copper as one polygon in the pad frame. One primitive is
// taken alone, as drawn (the router adds the anchor where the primitive
// leaves it uncovered); several are taken with their anchor as the one
// polygon of their union. None where a primitive has no polygon or the union
// is not one polygon without holes: routing then refuses the pad.
std::vector<Point> CustomOutline(const SExpression& pad, Point size) {
  const SExpression* primitives = pad.Find("primitives");
  if (primitives == nullptr || primitives->children.size() < 2) {
    return {};
  }
  if (primitives->children.size() == 2) {
    return PrimitiveOutline(primitives->children[1]);
  }
  std::vector<std::vector<Point>> parts;
  for (std::size_t i = 1; i < primitives->children.size(); ++i) {
    parts.push_back(PrimitiveOutline(primitives->children[i]));
    if (parts.back().empty()) return {};
  }
  parts.push_back(AnchorOutline(pad, size));
  if (parts.back().empty()) return {};
  std::optional<std::vector<Point>> united = geometry::UnitedPolygon(parts);
  return united ? std::move(*united) : std::vector<Point>{};
}

Pad ParsePad(const SExpression& list, std::int64_t footprint_rotation) {
  Pad pad;
  pad.number = Atom(list, 1);
  pad.type = Atom(list, 2);
  pad.shape = Atom(list, 3);
  std::int64_t angle = 0;
  if (const SExpression* at = list.Find("at"); at != nullptr) {
    pad.position = ParsePoint(*at);
    if (at->At(3) != nullptr) {
      angle = ParseAngle(Atom(*at, 3), at->location);
    }
  }
  // Both angles are within one turn, so the difference cannot overflow.
  pad.rotation = angle - footprint_rotation;
  if (const SExpression* size = list.Find("size"); size != nullptr) {
    pad.size = ParsePoint(*size);
  }
  const SExpression* drill = list.Find("drill");
  if (drill != nullptr) {
    const SExpression* first = drill->At(1);
    const std::size_t index = first != nullptr && first->is_atom && first->text == "oval" ? 2 : 1;
    // A drill with only an offset, as the editor writes for a surface pad
    // whose copper lies off its anchor, has no hole: its size is 0.
    const SExpression* size = drill->At(index);
    if (size == nullptr || size->is_atom) pad.drill = ParseFixed(Atom(*drill, index), 6, drill->location);
    if (index == 2) {
      if (const SExpression* height = drill->At(3); height != nullptr && height->is_atom) {
        pad.drill_height = ParseFixed(height->text, 6, drill->location);
      }
    }
  }
  if (const SExpression* layers = list.Find("layers"); layers != nullptr) {
    for (std::size_t i = 1; i < layers->children.size(); ++i) {
      pad.layers.push_back(Atom(*layers, i));
    }
  }
  // A pad that lists layers but no copper one is an aperture (paste or mask
  // only): nothing joins to it, as KiCad's own connectivity has it, so it
  // carries no net and is no terminal of one.
  const bool aperture = !pad.layers.empty() && std::none_of(pad.layers.begin(), pad.layers.end(), [](const std::string& name) {
    return name.size() > 2 && name.ends_with(".Cu");
  });
  // A pad's lone net item is a name in every format, whatever it looks like.
  if (const SExpression* net = list.Find("net"); net != nullptr && !aperture) {
    if (net->At(2) != nullptr) {
      pad.net = ParseInteger32(Atom(*net, 1), net->location);
      pad.net_name = Atom(*net, 2);
    } else {
      pad.net_name = Atom(*net, 1);
    }
  }
  if (const SExpression* clearance = list.Find("clearance"); clearance != nullptr) {
    const SExpression* value = clearance->At(1);
    if (value != nullptr && value->is_atom && !value->text.empty() &&
        ((value->text[0] >= '0' && value->text[0] <= '9') || value->text[0] == '.')) {
      pad.clearance = ParseFixed(value->text, 6, clearance->location);
    }
  }
  if (pad.shape == "roundrect") {
    pad.roundrect_ratio = RatioOfChild(list, "roundrect_rratio");
  }
  if (const SExpression* chamfer = list.Find("chamfer"); chamfer != nullptr && chamfer->children.size() >= 2) {
    pad.chamfer_ratio = RatioOfChild(list, "chamfer_ratio").value_or(500000U);
  }
  if (drill != nullptr) {
    if (const SExpression* offset = drill->Find("offset"); offset != nullptr) {
      if (!IsZeroText(offset->At(1)) || !IsZeroText(offset->At(2))) {
        pad.unsupported = true;
        // A missing value is 0, as the editor reads it; one we cannot read
        // leaves the pad unsupported, as before, rather than the board unread.
        const auto value = [&](std::size_t index) {
          const SExpression* item = offset->At(index);
          if (item == nullptr || !item->is_atom) return std::int64_t{0};
          try {
            return ParseFixed(item->text, 6, offset->location);
          } catch (const ParseError&) {
            return std::int64_t{0};
          }
        };
        pad.copper_offset = {value(1), value(2)};
      }
    }
  }
  if (list.Find("padstack") != nullptr) {
    pad.unsupported = true;
  }
  if (pad.shape == "custom") {
    pad.polygon = CustomOutline(list, pad.size);
  }
  return pad;
}

void AddCourtyardPoints(const SExpression& drawing, Footprint& footprint) {
  const std::string_view head = drawing.Head();
  if (head == "fp_text" || head == "fp_text_box" || !head.starts_with("fp_")) {
    return;
  }
  std::vector<Point>& points = footprint.courtyard;
  if (head == "fp_line") {
    footprint.has_courtyard = true;
    for (std::string_view name : {"start", "end"}) {
      if (const SExpression* point = drawing.Find(name); point != nullptr) {
        points.push_back(ParsePoint(*point));
      }
    }
  } else if (head == "fp_rect") {
    footprint.has_courtyard = true;
    const SExpression* start = drawing.Find("start");
    const SExpression* end = drawing.Find("end");
    if (start != nullptr && end != nullptr) {
      const Point a = ParsePoint(*start);
      const Point b = ParsePoint(*end);
      points.insert(points.end(), {a, Point{b.x, a.y}, b, Point{a.x, b.y}});
    }
  } else if (head == "fp_poly") {
    footprint.has_courtyard = true;
    if (const SExpression* pts = drawing.Find("pts"); pts != nullptr) {
      for (const SExpression* xy : pts->FindAll("xy")) {
        points.push_back(ParsePoint(*xy));
      }
    }
  } else if (head == "fp_circle") {
    footprint.has_courtyard = true;
    const SExpression* centre_list = drawing.Find("center");
    const SExpression* end_list = drawing.Find("end");
    if (centre_list != nullptr && end_list != nullptr) {
      const Point c = ParsePoint(*centre_list);
      const Point e = ParsePoint(*end_list);
      const auto r = static_cast<std::int64_t>(
          std::ceil(std::hypot(static_cast<double>(e.x - c.x), static_cast<double>(e.y - c.y))));
      points.insert(points.end(),
                    {Point{c.x - r, c.y - r}, Point{c.x + r, c.y - r}, Point{c.x + r, c.y + r}, Point{c.x - r, c.y + r}});
    }
  } else {
    // Arcs and curves: a courtyard the router cannot take as a point set.
    footprint.has_courtyard = true;
    footprint.courtyard_usable = false;
  }
}

}  // namespace

Footprint ParseFootprint(const SExpression& list) {
  Footprint footprint;
  footprint.name = Atom(list, 1);
  footprint.layer = ParseLayer(list);
  if (const SExpression* at = list.Find("at"); at != nullptr) {
    footprint.position = ParsePoint(*at);
    if (at->At(3) != nullptr) {
      footprint.rotation = ParseAngle(Atom(*at, 3), at->location);
    }
  }
  if (const SExpression* locked = list.Find("locked"); locked != nullptr) {
    footprint.locked = locked->At(1) == nullptr || Atom(*locked, 1) == "yes";
  }
  if (const SExpression* jumpers = list.Find("duplicate_pad_numbers_are_jumpers"); jumpers != nullptr) {
    const SExpression* value = jumpers->At(1);
    footprint.duplicate_pad_numbers_are_jumpers = value != nullptr && value->is_atom && value->text == "yes";
  }
  if (const SExpression* groups = list.Find("jumper_pad_groups"); groups != nullptr) {
    for (std::size_t i = 1; i < groups->children.size(); ++i) {
      const SExpression& group = groups->children[i];
      if (group.is_atom) {
        continue;
      }
      std::vector<std::string> numbers;
      for (const SExpression& item : group.children) {
        if (item.is_atom) {
          numbers.push_back(item.text);
        }
      }
      if (numbers.size() >= 2) {
        footprint.jumper_pad_groups.push_back(std::move(numbers));
      }
    }
  }
  for (const SExpression* property : list.FindAll("property")) {
    if (Atom(*property, 1) == "Reference") {
      footprint.reference = Atom(*property, 2);
      break;
    }
  }
  if (footprint.reference.empty()) {
    for (const SExpression* text : list.FindAll("fp_text")) {
      if (Atom(*text, 1) == "reference") {
        footprint.reference = Atom(*text, 2);
        break;
      }
    }
  }
  for (const SExpression* pad : list.FindAll("pad")) {
    footprint.pads.push_back(ParsePad(*pad, footprint.rotation));
  }
  for (const SExpression& child : list.children) {
    if (child.is_atom) {
      continue;
    }
    const std::string layer = ParseLayer(child);
    if (layer == "F.CrtYd" || layer == "B.CrtYd") {
      AddCourtyardPoints(child, footprint);
    }
  }
  if (footprint.has_courtyard && footprint.courtyard.empty()) {
    footprint.courtyard_usable = false;
  }
  return footprint;
}

}  // namespace router::kicad
