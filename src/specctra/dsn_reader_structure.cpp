// The document, its unit and resolution, and the structure section: layers,
// boundary, keep-outs, rule and via record.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "specctra/dsn_reading.h"

namespace router::specctra::reading {

namespace {

// One admitted layer on its way from record to layer map. The ordinal is the record's place among
// all layer records, refused ones included, while index is the stackup position the file states
// and stays empty when none is stated or the stated one was refused.
struct SignalLayer {
  const Node* record = nullptr;
  std::string name;
  std::int64_t ordinal = 0;
  std::optional<std::int64_t> index;
};

// A layer's (property (index N)), when it has one.
const Node* IndexRecord(const Node& layer) {
  const Node* property = layer.Find("property");
  return property == nullptr ? nullptr : property->Find("index");
}

// Maps the signal layers in stackup order, which later steps lean on: BuildFootprints takes the
// first entry of layer_map as the front and the last as the back, and keep-outs are checked
// against its names. Errors are recorded and reading goes on with the layers that could be taken,
// so one pass can report several problems.
void ReadLayers(Reading& reading, const Node& structure) {
  const std::vector<const Node*> records = structure.FindAll("layer");
  if (records.size() < 2) {
    reading.Block("pcb.structure.layer", "DSN_CAP_LAYER_COUNT_UNSUPPORTED", "at least two signal layers are required",
                  structure.location);
    // A single layer is still mapped after the block, so that keep-outs lying on it do not draw
    // errors of their own.
    if (records.empty()) return;
  }
  std::vector<SignalLayer> layers;
  std::size_t with_index = 0;
  for (std::size_t p = 0; p < records.size(); ++p) {
    const Node& record = *records[p];
    CheckLists(reading, record, "pcb.structure.layer", {"type", "property"}, {"type", "property"});
    SignalLayer layer{&record, AtomValue(&record, 1), static_cast<std::int64_t>(p), std::nullopt};
    // A record with no type yields empty text here and is refused too. A refused layer has no say
    // in whether all layers are indexed.
    if (AtomValue(record.Find("type"), 1) != "signal") {
      reading.Block("pcb.structure.layer", "DSN_CAP_LAYER_TYPE_UNSUPPORTED", "layer " + layer.name + " is not a signal layer",
                    record.location);
      continue;
    }
    if (const Node* index = IndexRecord(record)) {
      // Counted before the value is parsed: a layer with a bad index still counts as having stated
      // one, so the error below is not followed by a second complaint that some layers state no
      // index.
      ++with_index;
      const std::variant<Number, NumberError> parsed = ParseNumber(AtomValue(index, 1));
      const Number* number = std::get_if<Number>(&parsed);
      if (number != nullptr && number->fraction_digits == 0 && number->mantissa >= 0) {
        layer.index = number->mantissa;
      } else {
        reading.Block("pcb.structure.layer.property.index", "DSN_CAP_LAYER_ORDER_AMBIGUOUS",
                      "layer " + layer.name + " states an index that is not a whole number", index->location);
      }
    }
    layers.push_back(std::move(layer));
  }
  const bool all_indexed = !layers.empty() && with_index == layers.size();
  if (all_indexed) {
    // For layers A, B, C with indexes 2, 0, 1 the order becomes B, C, A. The stable sort leaves
    // equal indexes in declaration order, and a layer whose index was refused sorts first as -1,
    // since admitted indexes are zero or more.
    std::stable_sort(layers.begin(), layers.end(), [](const SignalLayer& a, const SignalLayer& b) {
      return a.index.value_or(-1) < b.index.value_or(-1);
    });
    // Sorting has put equal indexes side by side, so comparing neighbours finds them all; three
    // layers at the same index give two reports.
    for (std::size_t i = 1; i < layers.size(); ++i) {
      const SignalLayer& first = layers[i - 1];
      const SignalLayer& second = layers[i];
      if (first.index && second.index && *first.index == *second.index) {
        reading.Block("pcb.structure.layer.property.index", "DSN_CAP_LAYER_ORDER_AMBIGUOUS",
                      "layers " + first.name + " and " + second.name + " state the same index " +
                          std::to_string(*second.index),
                      second.record->location);
      }
    }
  } else if (with_index > 0) {
    reading.Block("pcb.structure.layer.property.index", "DSN_CAP_LAYER_ORDER_AMBIGUOUS",
                  "some signal layers state (property (index N)) and others do not, so the file states no stackup order",
                  structure.location);
  }
  // The position after sorting becomes the board's layer number, while the ordinal still points
  // back to the declaration. With A, B, C sorted to B, C, A, board layers 0, 1, 2 carry the
  // ordinals 1, 2, 0.
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const SignalLayer& layer = layers[i];
    reading.context.layer_map.push_back(
        LayerMapEntry{layer.name, layer.ordinal, static_cast<std::int32_t>(i), layer.name, true});
    reading.board.layers.push_back(Layer{static_cast<std::int32_t>(i), layer.name, true});
    const std::string detail = all_indexed && layer.index
                                   ? "mapped signal layer, ordered by its (property (index " +
                                         std::to_string(*layer.index) + "))"
                                   : std::string("mapped signal layer, in declaration order (the file states no index)");
    reading.Record("pcb.structure.layer", Disposition::Supported, "", detail, layer.record->location);
  }
}

// Turns the one boundary path into a zero-width outline on Edge.Cuts. The graphic is added only
// after the points have converted and been counted, so a refused boundary leaves no partial
// outline on the board.
void ReadBoundary(Reading& reading, const Node& structure) {
  const Node* boundary = structure.Find("boundary");
  if (boundary == nullptr) {
    reading.Block("pcb.structure.boundary", "DSN_CAP_NO_BOUNDARY", "the board boundary is missing", structure.location);
    return;
  }
  const std::vector<const Node*> paths = boundary->FindAll("path");
  if (paths.size() != 1) {
    reading.Block("pcb.structure.boundary", "DSN_CAP_BOUNDARY_UNSUPPORTED",
                  "exactly one simple closed boundary path is admitted", boundary->location);
    return;
  }
  const Node& path = *paths.front();
  const Converter convert = reading.Convert();
  std::vector<Point> points;
  // Coordinates start at element 3, after the head and two leading elements that are not read
  // here, and are taken in pairs.
  for (std::size_t i = 3; i + 1 < path.children.size(); i += 2) {
    Point point;
    if (!convert.X(path.At(i), point.x) || !convert.Y(path.At(i + 1), point.y)) {
      reading.Block("pcb.structure.boundary.path", "DSN_NUM_INEXACT", "a boundary coordinate does not convert exactly",
                    path.children[i].location);
      return;
    }
    points.push_back(point);
  }
  // A path that ends where it began repeats its first corner: a rectangle given as five points is
  // kept as four. The size test keeps back() and front() off an empty list. Dropping the point
  // before the count below means that A, B, A is left with two points and refused.
  if (points.size() > 1 && points.back() == points.front()) points.pop_back();
  if (points.size() < 3) {
    reading.Block("pcb.structure.boundary.path", "DSN_CAP_BOUNDARY_UNSUPPORTED",
                  "the boundary path has fewer than three points", path.location);
    return;
  }
  Graphic outline;
  outline.kind = GraphicKind::poly;
  outline.points = std::move(points);
  outline.width = 0;
  outline.layer = "Edge.Cuts";
  reading.board.graphics.push_back(std::move(outline));
  reading.Record("pcb.structure.boundary", Disposition::Supported, "", "single closed outer boundary",
                 boundary->location);
}

// Has to run after ReadLayers, since ReadAdmittedKeepout refuses a layer that is not in layer_map.
// A refused keep-out is skipped and the others are still read.
void ReadStructureKeepouts(Reading& reading, const Node& structure) {
  for (const Node* record : structure.FindAll("keepout")) {
    KeepoutShape shape;
    if (!ReadAdmittedKeepout(reading, *record, "pcb.structure.keepout", shape)) continue;
    // With no footprint given, KeepoutPolygon takes the points as board coordinates and neither
    // mirrors nor moves them.
    reading.board.keepouts.push_back(
        RoutingKeepout(shape.layer, KeepoutPolygon(shape, reading.board, nullptr, true), "structure " + shape.layer));
    if (shape.circle) {
      reading.Record("pcb.structure.keepout", Disposition::ConservativeApproximation, "DSN_CAP_KEEPOUT_AS_OBSTACLE",
                     "structure keepout circle blocked by the square that circumscribes it", record->location);
    } else {
      reading.Record("pcb.structure.keepout", Disposition::Supported, "", "structure polygon keepout blocked by its polygon",
                     record->location);
    }
  }
}

void ReadRule(Reading& reading, const Node& structure) {
  const Node* rule = structure.Find("rule");
  if (rule == nullptr) {
    reading.Block("pcb.structure.rule", "DSN_CAP_NO_RULE", "no explicit width and clearance rule is present",
                  structure.location);
    return;
  }
  CheckLists(reading, *rule, "pcb.structure.rule", {"width", "clearance"}, {"width"});
  const Converter convert = reading.Convert();
  if (const Node* width = rule->Find("width"); width != nullptr && width->At(1) != nullptr) {
    if (!convert.X(width->At(1), reading.context.track_width_nm)) {
      reading.Block("pcb.structure.rule.width", "DSN_NUM_INEXACT", "track width does not convert exactly",
                    width->location);
    }
  }
  // The general clearance first, wherever it stands: the typed ones are
  // judged against it. Two general clearances hold at the wider.
  bool general = false;
  for (const Node* clearance : rule->FindAll("clearance")) {
    if (clearance->Find("type") != nullptr || clearance->At(1) == nullptr) continue;
    std::int64_t value = 0;
    if (!convert.X(clearance->At(1), value)) {
      reading.Block("pcb.structure.rule.clearance", "DSN_NUM_INEXACT", "clearance does not convert exactly",
                    clearance->location);
      continue;
    }
    // The first value replaces whatever the context held and later ones can only raise it, so
    // 150000 and 200000 give 200000 in either order.
    reading.context.clearance_nm = general ? std::max(reading.context.clearance_nm, value) : value;
    general = true;
  }
  if (!general) {
    // Routing at no clearance at all is never what a design means.
    reading.Block("pcb.structure.rule.clearance", "DSN_CAP_NO_GENERAL_CLEARANCE",
                  "the rule states no general clearance (one without a type)", rule->location);
  }
  for (const Node* clearance : rule->FindAll("clearance")) {
    if (clearance->Find("type") == nullptr) continue;
    // By now clearance_nm is final. Against a general clearance of 200000 nm, a typed 150000 is
    // recorded as ignored and a typed 250000 blocks; with no general clearance, every typed one
    // blocks.
    CheckTypedClearance(reading, *clearance, "pcb.structure.rule.clearance.type", general,
                        reading.context.clearance_nm, "the general clearance",
                        "typed clearance ignored in favour of the wider general clearance");
  }
  reading.Record("pcb.structure.rule", Disposition::Supported, "", "explicit width and clearance", rule->location);
}

void ReadViaRecord(Reading& reading, const Node& structure) {
  const std::vector<const Node*> vias = structure.FindAll("via");
  if (vias.size() != 1) {
    reading.Block("pcb.structure.via", "DSN_CAP_VIA_UNSUPPORTED", "exactly one through-via padstack is admitted",
                  structure.location);
    return;
  }
  reading.context.via.name = AtomValue(vias.front(), 1);
  if (vias.front()->children.size() > 2) {
    reading.Block("pcb.structure.via", "DSN_CAP_VIA_UNSUPPORTED", "more than one via padstack is referenced",
                  vias.front()->location);
  }
}

}  // namespace

// Sets the scale that turns the file's numbers into nanometres, so it has to succeed before
// coordinates and lengths are read. On false, neither the scale nor the unit fields have been
// written, and the reason is in the report.
bool ReadUnits(Reading& reading) {
  const Node& root = *reading.root;
  const Node* unit = root.Find("unit");
  const Node* resolution = root.Find("resolution");
  if (unit == nullptr || resolution == nullptr) {
    reading.Block("pcb.resolution", "DSN_NUM_MISSING_UNIT_TRANSFORM", "unit or resolution record is missing",
                  root.location);
    return false;
  }
  const std::optional<EngineeringUnit> engineering = ParseEngineeringUnit(AtomValue(resolution, 1));
  if (!engineering) {
    reading.Block("pcb.resolution", "DSN_NUM_UNKNOWN_UNIT", "resolution names an unadmitted engineering unit",
                  resolution->location);
    return false;
  }
  if (AtomValue(unit, 1) != AtomValue(resolution, 1)) {
    reading.Block("pcb.unit", "DSN_NUM_CONFLICTING_UNIT", "unit and resolution name different engineering units",
                  unit->location);
    return false;
  }
  const std::variant<Number, NumberError> parsed = ParseNumber(AtomValue(resolution, 2));
  const Number* number = std::get_if<Number>(&parsed);
  if (number == nullptr || number->fraction_digits != 0) {
    reading.Block("pcb.resolution", "DSN_NUM_BAD_RESOLUTION", "resolution is not a whole number", resolution->location);
    return false;
  }
  // Only wholeness is tested above; a resolution that Create refuses comes back as a UnitError and
  // is reported under that error's own code.
  std::variant<UnitScale, UnitError> scale = UnitScale::Create(*engineering, number->mantissa);
  if (const UnitError* error = std::get_if<UnitError>(&scale)) {
    reading.Block("pcb.resolution", std::string(UnitErrorCode(*error)), UnitErrorMessage(*error), resolution->location);
    return false;
  }
  reading.scale = std::get<UnitScale>(scale);
  reading.context.unit = *engineering;
  reading.context.resolution = number->mantissa;
  reading.context.nanometres_per_unit = reading.scale->Numerator();
  reading.Record("pcb.resolution", Disposition::Supported, "", "coordinates are expressed directly in the declared unit",
                 resolution->location);
  return true;
}

// Returns false only when the section is missing. Other problems are left in the report and true
// is returned, so true does not mean that the structure was accepted. Layers come first because
// the keep-outs look their layer names up in the map.
bool ReadStructure(Reading& reading) {
  const Node* structure = reading.root->Find("structure");
  if (structure == nullptr) {
    reading.Block("pcb.structure", "DSN_CAP_NO_STRUCTURE", "the structure section is missing", reading.root->location);
    return false;
  }
  CheckLists(reading, *structure, "pcb.structure", {"layer", "boundary", "keepout", "via", "rule", "plane"},
             {"boundary", "rule"});
  ReadLayers(reading, *structure);
  ReadBoundary(reading, *structure);
  ReadStructureKeepouts(reading, *structure);
  ReadRule(reading, *structure);
  ReadViaRecord(reading, *structure);
  return true;
}

}  // namespace router::specctra::reading
