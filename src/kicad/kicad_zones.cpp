// Copper zones are kept as inert records; rule areas become keepouts.

#include <utility>

#include "kicad/kicad_reader.h"

namespace router::kicad {

namespace {

// Collects the direct "xy" children in file order. A child with any other head is skipped, so the
// result may be short or empty. ParseZone checks for three points on holes and fills, but stores
// the outline at whatever length it has.
std::vector<Point> PointsOf(const SExpression& pts) {
  std::vector<Point> points;
  for (const SExpression* xy : pts.FindAll("xy")) {
    points.push_back(ParsePoint(*xy));
  }
  return points;
}

// Appends copper layer names in board order, where outer means exactly "F.Cu" or "B.Cu" and every
// other copper layer counts as inner. With F.Cu, In1.Cu and B.Cu on the board, outer alone gives
// F.Cu and B.Cu, and inner alone gives In1.Cu. Names already in out are not looked at.
void AppendCopperLayers(const Board& board, std::vector<std::string>& out, bool outer, bool inner) {
  for (const Layer& layer : board.layers) {
    if (!layer.copper) {
      continue;
    }
    const bool is_outer = layer.name == "F.Cu" || layer.name == "B.Cu";
    if ((is_outer && outer) || (!is_outer && inner)) {
      out.push_back(layer.name);
    }
  }
}

}  // namespace

// Serves copper zones and rule areas alike and does not look at "keepout"; the caller decides with
// ParseRuleArea what the record becomes. An absent element leaves its field as constructed.
Zone ParseZone(const SExpression& list) {
  Zone zone;
  // A zone's lone net item is a name, whatever it looks like; old files
  // give the number there and the name in "net_name", which replaces it.
  if (const SExpression* net = list.Find("net"); net != nullptr) {
    // Child 0 is the head, so a child 2 means both number and name are present: (net 5 "GND")
    // gives net 5 and name GND. With (net "5") the name is "5" and zone.net is left untouched.
    if (net->At(2) != nullptr) {
      zone.net = ParseInteger32(Atom(*net, 1), net->location);
      zone.net_name = Atom(*net, 2);
    } else {
      zone.net_name = Atom(*net, 1);
    }
  }
  if (const SExpression* net_name = list.Find("net_name"); net_name != nullptr) {
    zone.net_name = Atom(*net_name, 1);
  }
  if (const SExpression* layer = list.Find("layer"); layer != nullptr) {
    zone.layers.push_back(Atom(*layer, 1));
  }
  if (const SExpression* layers = list.Find("layers"); layers != nullptr) {
    // Starts at 1 to pass over the head. Wildcards such as "*.Cu" are stored as written; only
    // MakeKeepout expands them.
    for (std::size_t i = 1; i < layers->children.size(); ++i) {
      zone.layers.push_back(Atom(*layers, i));
    }
  }
  // The first polygon is the outline; every further one is a hole in it, as
  // the editor writes a keepout drawn as a frame around the board.
  const std::vector<const SExpression*> polygons = list.FindAll("polygon");
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const SExpression* pts = polygons[i]->Find("pts");
    // The position decides, not the content: a first polygon without "pts" leaves the outline
    // empty, and the second is still read as a hole.
    if (i == 0) {
      if (pts != nullptr) zone.outline = PointsOf(*pts);
    } else if (pts != nullptr) {
      std::vector<Point> hole = PointsOf(*pts);
      // Fewer than three points enclose no area.
      if (hole.size() >= 3) zone.holes.push_back(std::move(hole));
    }
  }
  for (const SExpression* filled : list.FindAll("filled_polygon")) {
    const SExpression* pts = filled->Find("pts");
    if (pts == nullptr) {
      continue;
    }
    std::vector<Point> fill = PointsOf(*pts);
    if (fill.size() < 3) {
      continue;
    }
    // Both vectors grow together, after the skips above, so fills[i] lies on fill_layers[i].
    // ZoneBody pairs them by that index.
    zone.fills.push_back(std::move(fill));
    zone.fill_layers.push_back(ParseLayer(*filled));
  }
  if (const SExpression* name = list.Find("name"); name != nullptr) {
    zone.name = Atom(*name, 1);
  }
  return zone;
}

// Only the exact word "not_allowed" forbids. A missing entry, an entry without a value and any
// other word all read as permitted.
bool Forbids(const SExpression& list, std::string_view entry) {
  const SExpression* found = list.Find(entry);
  if (found == nullptr || found->At(1) == nullptr) {
    return false;
  }
  return Atom(*found, 1) == "not_allowed";
}

// The presence of a "keepout" list makes a rule area, even one that forbids nothing, so nullopt
// differs from an area with all flags false.
std::optional<RuleArea> ParseRuleArea(const SExpression& list) {
  const SExpression* keepout = list.Find("keepout");
  if (keepout == nullptr) {
    return std::nullopt;
  }
  RuleArea area;
  area.no_tracks = Forbids(*keepout, "tracks");
  area.no_vias = Forbids(*keepout, "vias");
  area.no_pads = Forbids(*keepout, "pads");
  area.no_copperpour = Forbids(*keepout, "copperpour");
  area.no_footprints = Forbids(*keepout, "footprints");
  return area;
}

// Carries over the track, via and footprint flags. The pad and pour flags have no counterpart set
// here and only enter the count in ReadZonesAndRuleAreas.
Keepout MakeKeepout(const Board& board, const Zone& zone, const RuleArea& area, std::vector<Point> outline,
                    const std::string& fallback_label) {
  Keepout keepout;
  for (const std::string& name : zone.layers) {
    // Three wildcards expand against the board's own layers; any other name passes through without
    // a check that the board has it.
    if (name == "*.Cu") {
      AppendCopperLayers(board, keepout.layers, true, true);
    } else if (name == "F&B.Cu") {
      AppendCopperLayers(board, keepout.layers, true, false);
    } else if (name == "*.In.Cu") {
      AppendCopperLayers(board, keepout.layers, false, true);
    } else {
      keepout.layers.push_back(name);
    }
  }
  keepout.outline = std::move(outline);
  keepout.holes = zone.holes;
  keepout.label = zone.name.empty() ? fallback_label : "rule area " + zone.name;
  keepout.name = zone.name;
  keepout.no_tracks = area.no_tracks;
  keepout.no_vias = area.no_vias;
  keepout.no_footprints = area.no_footprints;
  return keepout;
}

// The board's layers and footprints must be filled in before this runs, because wildcard expansion
// and footprint references read them. Keepouts and zones are appended to what the board already
// holds.
void ReadZonesAndRuleAreas(const SExpression& root, Board& board) {
  std::int64_t rule_areas = 0;
  std::int64_t unenforced = 0;
  const auto count_unenforced = [&unenforced](const RuleArea& area) {
    // An area counts once, however many of the three it forbids.
    if (area.no_pads || area.no_copperpour || area.no_footprints) {
      ++unenforced;
    }
  };

  for (const SExpression* list : root.FindAll("zone")) {
    Zone zone = ParseZone(*list);
    if (const std::optional<RuleArea> area = ParseRuleArea(*list); area.has_value()) {
      count_unenforced(*area);
      // The number comes from all keepouts so far, named ones included: with two on the board, the
      // next unnamed area is "rule area 3".
      const std::string fallback = "rule area " + std::to_string(board.keepouts.size() + 1);
      board.keepouts.push_back(MakeKeepout(board, zone, *area, zone.outline, fallback));
      ++rule_areas;
      continue;
    }
    zone.label = zone.net_name.empty() ? "unnamed zone" : zone.net_name;
    board.zones.push_back(std::move(zone));
  }

  const std::vector<const SExpression*> footprint_lists = root.FindAll("footprint");
  // The lists and board.footprints are matched by index alone, so both must be in document order.
  // The second bound stops the walk if the board holds fewer footprints than the file lists.
  for (std::size_t j = 0; j < footprint_lists.size() && j < board.footprints.size(); ++j) {
    const std::string& reference = board.footprints[j].reference;
    for (const SExpression* list : footprint_lists[j]->FindAll("zone")) {
      const std::optional<RuleArea> area = ParseRuleArea(*list);
      if (!area.has_value()) {
        continue;  // a copper zone inside a footprint is not read at all
      }
      count_unenforced(*area);
      const Zone zone = ParseZone(*list);
      Keepout keepout = MakeKeepout(board, zone, *area, zone.outline, "rule area in " + reference);
      // Only keepouts from inside a footprint get a reference; root-level ones keep the default.
      keepout.reference = reference;
      board.keepouts.push_back(std::move(keepout));
      ++rule_areas;
    }
  }

  if (!board.zones.empty()) {
    board.issues.push_back(CapabilityIssue{
        0, "KICAD_ZONE_READ",
        std::to_string(board.zones.size()) +
            " root-level zone(s) read; a zone does not block routing, and a net a pour carries is only left "
            "unrouted when a poured-net rule says so"});
  }
  if (rule_areas > 0) {
    board.issues.push_back(CapabilityIssue{
        0, "KICAD_RULE_AREA_READ",
        std::to_string(rule_areas) + " rule area(s) read as keepouts, honouring their track and via prohibitions; " +
            std::to_string(unenforced) + " also forbid pads, pours or footprints, which this router does not place"});
  }
}

}  // namespace router::kicad
